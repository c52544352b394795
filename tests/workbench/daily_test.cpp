// The workbench for daily work, without a browser: scenarios checked name
// by name when they load, expectations checked as the flight runs, time-0
// settings shown at once, the flight's end, and recordings of what the
// user does that replay to the same key events.
//
// The modules run in-process; the loop is driven by the test (Tick, Seek),
// and every wait is for a state with a deadline only a hang can miss.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "host_facts.h"
#include "recording.h"
#include "server.h"
#include "workbench.h"

using nlohmann::json;

namespace {

const std::string kModules = GAUGE_MODULE_DIR;
constexpr auto kHang = std::chrono::seconds(300);

std::unique_ptr<workbench::Workbench> Open(std::vector<std::string> modules, bool playing = false) {
  workbench::Options o;
  o.module_dir = kModules;
  o.modules = std::move(modules);
  o.playing = playing;
  o.watch_modules = false;
  return std::make_unique<workbench::Workbench>(o);
}

void SeekAndWait(workbench::Workbench& wb, double time) {
  wb.Seek(time);
  const auto deadline = std::chrono::steady_clock::now() + kHang;
  while (wb.seeking()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the seek to " << time << " s hangs";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::vector<std::pair<int, std::string>> Problems(workbench::Workbench& wb, const std::string& text) {
  try {
    wb.LoadScenario("names.scn", text);
  } catch (const workbench::ScenarioRejected& e) {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& p : e.problems) out.emplace_back(p.line, p.message);
    return out;
  }
  return {};
}

TEST(WorkbenchScenarioNames, EveryWrongNameIsReportedWithItsLineBeforeAnythingRuns) {
  auto wb = Open({"Qx.Morvane.Radalt", "pyr.bkv-3"});
  const std::string text =
      "set altitude 100\n"                            // 1 fine
      "set altitud 5\n"                               // 2 variable
      "click Qx.Nope 1 2\n"                           // 3 module
      "expect text Qx.Morvane.Radalt:root/9 \"x\"\n"  // 4 element
      "write VOR1_FREQX 113.45\n"                     // 5 named variable
      "fail 2 maybe\n"                                // 6 switch word
      "expect colour root 1\n"                        // 7 kind
      "expect receiver vor3 1\n"                      // 8 receiver
      "at soon\n"                                     // 9 number
      "expect value Qx.Morvane.Radalt:root/0 0\n"     // 10 fine
      "expect value root/0 0\n"                       // 11 which module?
      "fail 2 on\n"                                   // 12 no instrument here lists it
      "set altitude 5 kg\n"                           // 13 unit
      "set altitude_m 300 ft over 2\n";               // 14 fine
  const auto problems = Problems(*wb, text);
  std::vector<int> lines;
  for (const auto& [line, message] : problems) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13}));
  const std::vector<std::pair<int, std::string>> words = {{2, "'altitud'"},
                                                          {3, "'Qx.Nope'"},
                                                          {4, "'root/9'"},
                                                          {5, "'VOR1_FREQX'"},
                                                          {6, "'maybe'"},
                                                          {7, "'colour'"},
                                                          {8, "'vor3'"},
                                                          {9, "'soon'"},
                                                          {11, "name one"},
                                                          {12, "(they list 1)"},
                                                          {13, "'kg' is not a unit of altitude (ft, m or raw"}};
  for (const auto& [line, word] : words) {
    for (const auto& [l, message] : problems) {
      if (l == line) {
        EXPECT_NE(message.find(word), std::string::npos) << line << ": " << message;
      }
    }
  }
  // Nothing of it ran: the built-in flight is still on.
  EXPECT_EQ(wb->State()["scenario"]["name"], "flight.scn");

  // A scenario that loads a module of its own may name it and its elements.
  EXPECT_TRUE(Problems(*wb, "load Qx.Morvane.Rpm\nstart\nclick Qx.Morvane.Rpm 1 1\nexpect value root/0 0\n").empty());
  EXPECT_TRUE(Problems(*wb, "write VOR1_FREQ 113.45\nexpect named VOR1_FREQ 113.45\n").empty());
}

// Every kind of refusal comes the same way, with its line, all at once:
// lines that do not parse, words a command cannot take, the workbench's
// limits and names that do not fit the panel.
TEST(WorkbenchScenarioNames, EveryRefusalComesWithItsLine) {
  auto wb = Open({"Qx.Morvane.Radalt"});
  const std::string text =
      "print ok\n"                                        // 1 fine
      "cyle 3\n"                                          // 2 syntax
      "expect value Qx.Morvane.Radalt root/0 0\n"         // 3 syntax: MODULE:PATH
      "cycle 5000\n"                                      // 4 the workbench's limit
      "set altitud 5\n"                                   // 5 name
      "cycle -1\n"                                        // 6 words
      "expect hidden Qx.Morvane.Radalt:root/0/0/0 yes\n"  // 7 fine
      "print \"open\n";                                   // 8 syntax
  const auto problems = Problems(*wb, text);
  const std::vector<std::pair<int, std::string>> want = {
      {2, "unknown command 'cyle'"}, {3, "'Qx.Morvane.Radalt:root/0'"},
      {4, "at most 1000 cycles"},    {5, "'altitud'"},
      {6, "whole number from 0"},    {8, "unterminated"}};
  ASSERT_EQ(problems.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(problems[i].first, want[i].first) << problems[i].second;
    EXPECT_NE(problems[i].second.find(want[i].second), std::string::npos) << problems[i].second;
  }
  EXPECT_EQ(wb->State()["scenario"]["name"], "flight.scn");
  // One problem of the whole file has no line.
  std::string many;
  for (int i = 0; i < 50001; ++i) many += "print x\n";
  const auto whole = Problems(*wb, many);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].first, 0);
  EXPECT_NE(whole[0].second.find("at most 50000"), std::string::npos) << whole[0].second;
}

TEST(WorkbenchScenarioNames, TheServerAnswersWithTheProblemsAndTheirLines) {
  auto wb = Open({"Qx.Morvane.Radalt"});
  workbench::Server server(*wb);
  const int port = server.Bind(workbench::kDefaultListenAddress, 0);
  server.Start();
  httplib::Client client("127.0.0.1", port);
  client.set_default_headers({{"X-Workbench-Secret", server.secret()}});
  auto r =
      client.Post("/api/scenario", R"({"name": "bad.scn", "text": "print ok\nset heading_x 1\n"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  json j = json::parse(r->body);
  ASSERT_EQ(j["problems"].size(), 1u) << r->body;
  EXPECT_EQ(j["problems"][0]["line"], 2);
  EXPECT_NE(j["error"].get<std::string>().find("bad.scn:2"), std::string::npos) << r->body;
  server.Stop();
}

TEST(WorkbenchExpectations, AreCheckedAsTheFlightRunsAndAFailedOneDoesNotStopIt) {
  auto wb = Open({"Qx.Morvane.Rpm", "Qx.Morvane.Radalt"});
  wb->LoadScenario("expect.scn",
                   "load Qx.Morvane.Rpm\nstart\n"
                   "set engine_left 14895\n"
                   "at 1\n"
                   "expect var engine_left 14895\n"  // line 5: passes
                   "expect var engine_left 1\n"      // line 6: fails
                   "expect value root/0 -12345\n"    // line 7: the Rpm's element, fails
                   "at 2\n"
                   "set engine_left 100\n"
                   "expect var engine_left 100\n");  // line 10: passes
  json before = wb->Expectations();
  ASSERT_EQ(before["expect"].size(), 4u);
  EXPECT_EQ(before["expect"][0]["line"], 5);
  EXPECT_EQ(before["expect"][0]["time"], 1.0);
  EXPECT_EQ(before["expect"][3]["time"], 2.0);
  EXPECT_TRUE(before["results"].empty());

  SeekAndWait(*wb, 3);
  json e = wb->Expectations();
  ASSERT_EQ(e["results"].size(), 4u) << e.dump();
  const bool passed[] = {true, false, false, true};
  const double at[] = {1, 1, 1, 2};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(e["results"][i]["passed"], passed[i]) << e["results"][i].dump();
    EXPECT_DOUBLE_EQ(e["results"][i]["time"].get<double>(), at[i]);
  }
  EXPECT_NE(e["results"][1]["message"].get<std::string>().find("expected 1"), std::string::npos);
  EXPECT_NE(e["results"][2]["message"].get<std::string>().find("Qx.Morvane.Rpm:root/0"), std::string::npos)
      << e["results"][2]["message"];
  json s = wb->State();
  EXPECT_EQ(s["scenario"]["error"], "");
  EXPECT_EQ(s["scenario"]["expect_failed"], 2);
  EXPECT_EQ(s["vars"]["170"], 100.0);  // it went on past the failures
}

// A value set from the page in one of its units reaches the host raw; the
// altitude's units follow the host's unit setting.
TEST(WorkbenchUnits, ValuesSetInTheirUnitsArriveRaw) {
  auto wb = Open({"Qx.Morvane.Rpm"});
  wb->SetVariable(170, 55, "%");
  wb->SetVariable(74, 500, "m");
  EXPECT_EQ(wb->State()["vars"]["170"], 8192.0);
  EXPECT_NEAR(wb->State()["vars"]["74"].get<double>(), 500 / 0.3048, 1e-9);
  EXPECT_EQ(wb->State()["metric_units"], false);
  wb->SetVariable(335, 2);
  wb->SetVariable(74, 500, "m");
  EXPECT_EQ(wb->State()["vars"]["74"], 500.0);
  EXPECT_EQ(wb->State()["metric_units"], true);
  try {
    wb->SetVariable(81, 5, "m");
    ADD_FAILURE() << "a heading set in metres";
  } catch (const workbench::RequestError& e) {
    EXPECT_EQ(e.status, 400);
    EXPECT_STREQ(e.what(), "heading is not given in 'm' (° or raw)");
  }
  // The page's table: each value's units, raw first.
  const json info = wb->Info();
  for (const auto& v : info["variables"])
    if (v["name"] == "altitude") {
      EXPECT_EQ(v["forms"][0]["unit"], "ft");
      EXPECT_EQ(v["metric_forms"][0]["unit"], "m");
    }
}

// The page reads each instrument's profile (its readouts, dials and width)
// and the failures from /api/info, and what the faces show from the state:
// it keeps no table of its own about any instrument.
TEST(WorkbenchProfiles, ThePageGetsProfilesFailuresAndReadouts) {
  auto wb = Open({"Qx.Morvane.Rpm", "VAZO_HOEHE_FEIN", "pyr.bkv-3"});
  wb->SetVariable(170, 55, "%");
  wb->SetVariable(335, 2);
  wb->SetVariable(74, 1234, "m");
  wb->Tick(0.1);
  const json info = wb->Info();
  const json& rpm = info["gauges"][0];
  ASSERT_EQ(rpm["name"], "Qx.Morvane.Rpm");
  EXPECT_EQ(rpm["profile"]["title"], "tachometer");
  EXPECT_EQ(rpm["profile"]["layout_width"], 300);
  EXPECT_EQ(rpm["profile"]["readouts"][0]["element"], "root/0");
  EXPECT_EQ(rpm["profile"]["readouts"][0]["unit"], "%");
  EXPECT_EQ(rpm["profile"]["dials"][0]["marks"].size(), 6u);
  EXPECT_EQ(rpm["failures"][0], (json{{"element", "root/0"}, {"key", 2}, {"action", 2}}));
  EXPECT_EQ(info["failure_keys"], (json{1, 2}));
  EXPECT_EQ(info["failure_names"]["2"], "engine instruments");
  EXPECT_EQ(info["failure_effects"]["1"], "fine altimeter: digit card empty, setting window blank, pointer parked");
  EXPECT_EQ(info["named_units"],
            (json{{"ADF1_FREQ", "kHz"}, {"ADF2_FREQ", "kHz"}, {"VOR1_FREQ", "MHz"}, {"VOR2_FREQ", "MHz"}}));

  wb->SetFailure(1, true);
  wb->Tick(0.1);
  const json s = wb->State();
  EXPECT_EQ(s["gauges"][0]["readout"], "Left engine: 55.0 %, right engine: 0.0 %");
  EXPECT_EQ(s["gauges"][0]["readouts"][0]["value"], 55.0);
  const std::string fine = s["gauges"][1]["readout"];
  EXPECT_NE(fine.find("Pointer: parked (failure 1: electrical power)"), std::string::npos) << fine;
}

// Without a list of modules, the panel is the module folder's: those with
// a profile in its order, then the others by name.
TEST(WorkbenchProfiles, ThePanelIsTheFoldersModulesInProfileOrder) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("panel_modules_" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const char* file : {"zz.other.so", "VAZO_DUAL_DME.so", "ZT.KV-001.so", "aa.so", "ZT.KV-001.gau", "notes.txt"})
    std::ofstream(dir / file) << "x";
  EXPECT_EQ(workbench::PanelModules(dir.string(), ".so"),
            (std::vector<std::string>{"ZT.KV-001", "VAZO_DUAL_DME", "aa", "zz.other"}));
  EXPECT_EQ(workbench::PanelModules(dir.string(), ".gau"), (std::vector<std::string>{"ZT.KV-001"}));
  fs::remove_all(dir);
  const std::vector<std::string> six = workbench::DefaultModules();
  EXPECT_EQ(six, (std::vector<std::string>{"ZT.KV-001", "VAZO_HOEHE_FEIN", "pyr.bkv-3", "Qx.Morvane.Radalt",
                                           "Qx.Morvane.Rpm", "VAZO_DUAL_DME"}));
}

TEST(WorkbenchScenarioLoad, RunsTheTimeZeroCommandsAtOnceWhilePaused) {
  auto wb = Open({"Qx.Morvane.Radalt"});
  wb->LoadScenario("zero.scn", "set altitude_m 1234\nnight on\nfail 1 on\nat 10\nset altitude_m 5\n");
  json s = wb->State();
  EXPECT_EQ(s["playing"], false);
  EXPECT_EQ(s["time"], 0.0);
  EXPECT_EQ(s["vars"]["73"], 1234.0);
}

TEST(WorkbenchFlight, TimeStopsAtTheEndAndPlayFliesItAgain) {
  auto wb = Open({"Qx.Morvane.Radalt"}, true);
  wb->LoadScenario("short.scn", "set altitude_m 1\nat 1\nset altitude_m 2 over 1\n");  // ends at 2 s
  wb->Tick(1.5);
  EXPECT_DOUBLE_EQ(wb->State()["time"].get<double>(), 1.5);
  wb->Tick(1.5);
  json s = wb->State();
  EXPECT_DOUBLE_EQ(s["time"].get<double>(), 2.0);
  EXPECT_EQ(s["playing"], false);
  wb->Tick(1.0);
  EXPECT_DOUBLE_EQ(wb->State()["time"].get<double>(), 2.0);
  wb->SetPlaying(true);
  s = wb->State();
  EXPECT_EQ(s["time"], 0.0);
  EXPECT_EQ(s["playing"], true);
}

TEST(WorkbenchRecording, WritesTheActionsAsAScenarioAfterThePanelAsItWas) {
  workbench::Recording r;
  EXPECT_EQ(r.Text(), "");
  r.Start(10, {"load A", "start"});
  r.Add(10, {"night", "on"});
  r.Add(10.5, {"click", "A", "3", "4"});
  r.Add(10.5, {"write", "VOR 1 \"x\"", "113.45"});
  r.Add(9, {"fail", "2", "on"});  // after a seek back: never before the last
  r.Stop();
  r.Add(12, {"night", "off"});  // not recording
  EXPECT_EQ(r.Text(),
            "# Recorded on the gauge workbench: the panel as it was, then what the user did.\n"
            "load A\nstart\n"
            "night on\n"
            "at 0.5\n"
            "click A 3 4\n"
            "write \"VOR 1 \\\"x\\\"\" 113.45\n"
            "fail 2 on\n");
  EXPECT_EQ(workbench::Recording::Quote(""), "\"\"");
  EXPECT_EQ(workbench::Recording::Quote("a#b"), "\"a#b\"");
}

// Recorded while paused, each action still has its time: the recording's
// clock runs with the ticks (a long pause counts as kMaxPausedGap), and
// every time is written in whole milliseconds.
TEST(WorkbenchRecording, ActionsWhilePausedHaveTimesInWholeMilliseconds) {
  auto wb = Open({"VAZO_HOEHE_FEIN"});
  wb->SetRecording(true);
  wb->Tick(0.1234567);
  wb->Click("VAZO_HOEHE_FEIN", 160, 300);
  wb->Tick(1.0 / 3);
  wb->Click("VAZO_HOEHE_FEIN", 120, 300);
  for (int i = 0; i < 600; ++i) wb->Tick(0.1);  // a minute away
  wb->SetNight(true);
  wb->SetPlaying(true);
  for (int i = 0; i < 3; ++i) wb->Tick(0.1);  // 0.30000000000000004 s of flight
  wb->SetPlaying(false);
  wb->SetNight(false);
  const std::string text = wb->RecordingText();
  const std::string actions = text.substr(text.find("click"));
  EXPECT_EQ(actions,
            "click VAZO_HOEHE_FEIN 160 300\n"
            "at 0.457\n"
            "click VAZO_HOEHE_FEIN 120 300\n"
            "at 5.457\n"
            "night on\n"
            "at 5.757\n"
            "night off\n")
      << text;
  EXPECT_NE(text.find("start\n"), std::string::npos);
  EXPECT_NE(text.find("\nat 0.123\nclick"), std::string::npos) << text;
}

// A recording says what the readouts said: times in whole milliseconds,
// the panel's values to the decimals of their readouts (a frequency to its
// receiver's), whatever floating noise the sums of wall-clock steps left.
TEST(WorkbenchRecording, WritesValuesAndTimesAsTheReadoutsShowThem) {
  struct Value {
    double value;
    int decimals;
    const char* written;
  };
  const Value values[] = {
      {1640.4199475065616, 4, "1640.4199"},  // 500 m in feet
      {0.1 + 0.2, 4, "0.3"},
      {2.99999999, 4, "3"},
      {-0.00004, 4, "0"},  // not "-0"
      {-12.34567, 4, "-12.3457"},
      {16384, 4, "16384"},
      {1e20, 4, "1e+20"},  // too large to have decimals
      {113.45000000000002, 2, "113.45"},
      {108.99999999999999, 2, "109"},
  };
  for (const Value& v : values) EXPECT_EQ(workbench::Recording::Rounded(v.value, v.decimals), v.written) << v.value;

  struct Time {
    double since_start;
    const char* at;  // the `at` line, or "" for none (still at the start)
  };
  const Time times[] = {
      {1.1184946929999953, "at 1.118\n"}, {0.1 + 0.2, "at 0.3\n"}, {59.9996, "at 60\n"}, {0.0004, ""},
      {2.0005001, "at 2.001\n"},          {7, "at 7\n"},
  };
  for (const Time& t : times) {
    workbench::Recording r;
    r.Start(100.1, {"start"});  // a start with noise of its own
    r.Add(100.1 + t.since_start, {"night", "on"});
    EXPECT_EQ(r.Text(), "# Recorded on the gauge workbench: the panel as it was, then what the user did.\nstart\n" +
                            std::string(t.at) + "night on\n")
        << t.since_start;
  }

  // On the panel: the values it holds when the recording starts, and those
  // the user sets in units, as the fields and readouts showed them.
  auto wb = Open({"VAZO_HOEHE_FEIN", "pyr.bkv-3"});
  wb->SetVariable(74, 500, "m");
  wb->SetVariable(host::TOKEN_BARO, 29.92, "inHg");
  wb->WriteNamed("VOR1_FREQ", 113.45000000000002);
  const json before = wb->State();
  ASSERT_NEAR(before["vars"]["74"].get<double>(), 1640.42, 0.01) << "altitude not in feet";
  wb->SetRecording(true);
  wb->Tick(0.1234567);
  wb->SetVariable(74, 300, "m");
  wb->SetVariable(170, 1.1);
  wb->Tick(1.0 / 3);
  wb->SetVariable(81, 359.5, "°");
  wb->SetVariable(host::TOKEN_BARO, 29.92, "inHg");
  const json recorded = wb->State()["vars"];
  const std::string text = wb->RecordingText();
  EXPECT_NE(text.find("\nset altitude 1640.4199\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nset baro 1013.2079\n"), std::string::npos) << text;  // 29.92 x 33.8639
  EXPECT_NE(text.find("\nwrite VOR1_FREQ 113.45\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.find("at 0.123")),
            "at 0.123\n"
            "set altitude 300 m\n"
            "set engine_left 1.1\n"
            "at 0.457\n"
            "set heading 359.5 °\n"
            "set baro 29.92 inHg\n")
      << text;
  // No number in the file has more decimals than a readout.
  const std::regex noise(R"(\d\.\d{5,})");
  EXPECT_FALSE(std::regex_search(text, noise)) << text;

  // Replayed, the values in units come to the same raw values, to the bit.
  wb->Replay();  // while still recording: that stops it
  EXPECT_EQ(wb->State()["recording"]["active"], false);
  for (int i = 0; i < 10; ++i) wb->Tick(0.1);
  const json replayed = wb->State();
  EXPECT_EQ(replayed["scenario"]["error"], "") << text;
  for (const char* token : {"74", "75", "81", "170"})
    EXPECT_EQ(replayed["vars"][token].get<double>(), recorded[token].get<double>()) << token << "\n" << text;
}

// Replay plays the recording from its start without a Play, with the
// failures and lighting it began with (not those the user switched since);
// with nothing recorded there is nothing to replay.
TEST(WorkbenchRecording, ReplayPlaysTheRecordingFromItsStart) {
  auto wb = Open({"VAZO_HOEHE_FEIN", "pyr.bkv-3"});
  try {
    wb->Replay();
    ADD_FAILURE() << "replayed a recording never made";
  } catch (const workbench::RequestError& e) {
    EXPECT_EQ(e.status, 409);
  }
  const size_t before = wb->State()["event_count"].get<size_t>();
  wb->SetRecording(true);
  wb->Tick(0.5);
  wb->Click("VAZO_HOEHE_FEIN", 160, 300);
  wb->Tick(0.5);
  wb->Click("VAZO_HOEHE_FEIN", 120, 300);
  const size_t clicked = wb->State()["event_count"].get<size_t>() - before;
  ASSERT_EQ(clicked, 2u);
  wb->SetRecording(false);
  wb->SetFailure(1, true);
  wb->SetNight(true);
  wb->Replay();
  json s = wb->State();
  EXPECT_EQ(s["recording"]["actions"], 2);
  EXPECT_EQ(s["scenario"]["name"], "recording.scn");
  EXPECT_EQ(s["playing"], true);
  EXPECT_EQ(s["time"], 0.0);
  EXPECT_EQ(s["failures"].value("1", false), false) << s["failures"].dump();
  EXPECT_EQ(s["night"], false);
  const size_t loaded = s["event_count"].get<size_t>();
  wb->Tick(0.75);  // past the first click only
  EXPECT_EQ(wb->State()["event_count"].get<size_t>(), loaded + 1);
  for (int i = 0; i < 10; ++i) wb->Tick(0.1);
  s = wb->State();
  EXPECT_EQ(s["event_count"].get<size_t>(), loaded + 2);
  EXPECT_EQ(s["time"], 1.0);  // the recording's end, where play stops
  EXPECT_EQ(s["playing"], false);
}

// The user's clicks, writes and switches, recorded and loaded back as a
// scenario on a fresh panel, send the same key events and leave the same
// settings.
TEST(WorkbenchRecording, ARecordingReplaysToTheSameKeyEvents) {
  auto wb = Open({"VAZO_HOEHE_FEIN", "pyr.bkv-3"});
  auto events = [&] {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    const json state = wb->State();
    for (const auto& e : state["events"]) out.emplace_back(e["event"].get<uint32_t>(), e["value"].get<uint32_t>());
    return out;
  };
  const size_t before = events().size();
  const uint64_t start = wb->State()["trace_seq"].get<uint64_t>();
  wb->SetRecording(true);
  wb->Click("VAZO_HOEHE_FEIN", 160, 300);  // the knob's right half: setting up
  wb->WriteNamed("VOR1_FREQ", 113.45);
  wb->SetPlaying(true);
  wb->Tick(0.25);
  wb->SetPlaying(false);
  wb->Click("VAZO_HOEHE_FEIN", 120, 300);  // left half: down
  wb->Click("VAZO_HOEHE_FEIN", 120, 300);
  wb->SetVariable(74, 3000);
  wb->SetFailure(1, true);
  // No instrument of this panel lists failure 2: its switch is refused.
  try {
    wb->SetFailure(2, true);
    ADD_FAILURE() << "failure 2 switched on";
  } catch (const workbench::RequestError& e) {
    EXPECT_EQ(e.status, 400);
    EXPECT_STREQ(e.what(), "failure key 2: no instrument on the panel lists it (they list 1)");
  }
  wb->SetNight(true);
  wb->SetRecording(false);
  auto all = events();
  const std::vector<std::pair<uint32_t, uint32_t>> recorded(all.begin() + static_cast<long>(before), all.end());
  ASSERT_GE(recorded.size(), 4u);
  const std::string text = wb->RecordingText();
  EXPECT_NE(text.find("at 0.25\nclick VAZO_HOEHE_FEIN 120 300\n"), std::string::npos) << text;

  // What the host traced of the actions (no cycles ran between them while
  // paused, but the 0.25 s of play did).
  auto traced = [&](uint64_t since) {
    std::vector<std::string> out;
    const json t = wb->TraceSince(since, 5000);
    for (const auto& line : t["lines"]) {
      const std::string l = line.get<std::string>();
      if (l.find(": click (") != std::string::npos || l.find("SendKeyEvent") != std::string::npos) out.push_back(l);
    }
    return out;
  };
  const std::vector<std::string> recorded_trace = traced(start);

  wb->SetFailure(1, false);
  wb->SetNight(false);
  const uint64_t mark = wb->State()["trace_seq"].get<uint64_t>();
  wb->LoadScenario("recorded.scn", text);
  wb->SetPlaying(true);  // played, not sought: a seek runs without the trace
  wb->Tick(0.5);
  EXPECT_EQ(wb->State()["time"], 0.25);  // where the recording ends
  json s = wb->State();
  EXPECT_EQ(s["scenario"]["error"], "") << text;
  all = events();
  ASSERT_GE(all.size(), recorded.size());
  const std::vector<std::pair<uint32_t, uint32_t>> replayed(all.end() - static_cast<long>(recorded.size()), all.end());
  EXPECT_EQ(replayed, recorded) << text;
  // The same clicks on the same areas and the same key events sent, line
  // for line, in the host's trace.
  std::vector<std::string> replayed_trace = traced(mark);
  ASSERT_EQ(recorded_trace.size(), 7u);  // three clicks, their three events and the tuning
  ASSERT_GE(replayed_trace.size(), recorded_trace.size());
  EXPECT_EQ(std::vector<std::string>(replayed_trace.end() - 7, replayed_trace.end()), recorded_trace);
  EXPECT_EQ(s["vars"]["74"], 3000.0);
  EXPECT_EQ(s["failures"]["1"], true);
  EXPECT_EQ(s["night"], true);
}

}  // namespace

namespace {

// A Shift+click on an instrument plots the part drawn there: the
// tachometer's hands turn about its centre; its corner is dial.
TEST(WorkbenchPick, FindsTheMovingPartDrawnAtAPixel) {
  auto wb = Open({"Qx.Morvane.Rpm"});
  wb->SetVariable(170, 8000);
  wb->Tick(0.1);
  json info = wb->Info();
  const int w = info["gauges"][0]["width"], h = info["gauges"][0]["height"];
  const json centre = wb->Pick("Qx.Morvane.Rpm", w / 2, h / 2);
  ASSERT_TRUE(centre["path"].is_string()) << centre.dump();
  EXPECT_EQ(centre["path"].get<std::string>().rfind("root/0", 0), 0u) << centre.dump();
  EXPECT_EQ(centre["kind"], "needle");
  EXPECT_TRUE(wb->Pick("Qx.Morvane.Rpm", 1, 1)["path"].is_null());
  EXPECT_THROW(wb->Pick("Qx.Nope", 1, 1), workbench::RequestError);
}

// The trace keeps its newest kTraceKeep lines, numbered from 1 for the
// life of the workbench: a reader asks from the last line it has, and is
// told where what it gets begins, past the lines that are no longer kept.
TEST(WorkbenchTrace, KeepsTheNewestLinesNumberedForLife) {
  auto wb = Open({"ZT.KV-001"});
  std::string text;
  for (size_t i = 0; i < workbench::kTraceKeep / 2 + 50; ++i) text += "print line" + std::to_string(i) + "\n";
  wb->LoadScenario("many.scn", text);  // each print is two lines: the command and its note
  const uint64_t next = wb->State()["trace_seq"].get<uint64_t>();
  ASSERT_GT(next, workbench::kTraceKeep);

  const nlohmann::json all = wb->TraceSince(0, workbench::kTraceKeep);
  EXPECT_EQ(all["next"], next);
  EXPECT_EQ(all["first"], next - workbench::kTraceKeep + 1);  // the oldest kept
  ASSERT_EQ(all["lines"].size(), workbench::kTraceKeep);
  EXPECT_EQ(all["lines"].back(), "note: line" + std::to_string(workbench::kTraceKeep / 2 + 49));

  const nlohmann::json tail = wb->TraceSince(next - 3, workbench::kTraceKeep);
  EXPECT_EQ(tail["first"], next - 2);
  ASSERT_EQ(tail["lines"].size(), 3u);
  EXPECT_EQ(tail["lines"][2], all["lines"].back());

  const nlohmann::json newest = wb->TraceSince(0, 10);  // the newest, when more came than asked for
  EXPECT_EQ(newest["first"], next - 9);
  ASSERT_EQ(newest["lines"].size(), 10u);
  EXPECT_EQ(newest["lines"][0], all["lines"][workbench::kTraceKeep - 10]);

  const nlohmann::json none = wb->TraceSince(next, 10);
  EXPECT_EQ(none["first"], next + 1);
  EXPECT_TRUE(none["lines"].empty());
}

}  // namespace
