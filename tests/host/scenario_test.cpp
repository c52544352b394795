// The scenario format: errors name the file and line; commands drive the
// panel; expectations fail with what was found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scenario.h"

namespace {

struct BadScenario {
  const char* id;
  const char* text;
  const char* message;
};

class ParseErrors : public testing::TestWithParam<BadScenario> {};

TEST_P(ParseErrors, NameFileAndLine) {
  try {
    host::Scenario::Parse(GetParam().text, "t.scn");
    FAIL() << "parsed";
  } catch (const host::ScenarioError& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenario, ParseErrors,
    testing::Values(BadScenario{"unknown", "# a comment\n\ncyle 3\n", "t.scn:3: unknown command 'cyle'"},
                    BadScenario{"too_few", "set 74\n", "t.scn:1: expected 'set VAR VALUE [UNIT] [over SECONDS]'"},
                    BadScenario{"too_many", "cycle 1 2\n", "t.scn:1: expected 'cycle [N]'"},
                    BadScenario{"quote", "print \"open\n", "t.scn:1: unterminated quoted text"},
                    // Control bytes are shown, not sent to the terminal.
                    BadScenario{"control", "lo\x1b[2Jad x\n", "t.scn:1: unknown command 'lo\\x1b[2Jad'"},
                    // A byte-order mark is skipped only at the very start.
                    BadScenario{"late_bom", "print a\n\xEF\xBB\xBFload x\n",
                                "t.scn:2: unknown command '\xEF\xBB\xBFload'"},
                    // An `expect` line's words are read as the kind asks:
                    // the message names what is wrong with them.
                    BadScenario{"expect_module_and_path", "expect value Qx.Morvane.Rpm root/0 14895\n",
                                "t.scn:1: 'Qx.Morvane.Rpm root/0': an element of a named module is one word, "
                                "MODULE:PATH ('Qx.Morvane.Rpm:root/0'); the ':' is missing"},
                    BadScenario{"expect_text_module_and_path", "expect text VAZO_DUAL_DME root/3 \"12.5\"\n",
                                "t.scn:1: 'VAZO_DUAL_DME root/3': an element of a named module is one word, "
                                "MODULE:PATH ('VAZO_DUAL_DME:root/3'); the ':' is missing"},
                    BadScenario{"expect_too_few", "expect events\n",
                                "t.scn:1: 'expect events' takes 1 word, not 0: expect events N"},
                    BadScenario{"expect_too_many", "expect var altitude 1 2\n",
                                "t.scn:1: 'expect var' takes 2 words, not 3: expect var VAR NUMBER"},
                    BadScenario{"expect_kind", "expect colour root 1\n",
                                "t.scn:1: cannot expect 'colour' (text, value, var, named, event, events, faults, "
                                "receiver, hidden)"}),
    [](const testing::TestParamInfo<BadScenario>& info) { return std::string(info.param.id); });

// With a list for them, the parser goes on: every wrong line is listed,
// with its line, and the good ones are kept.
TEST(ScenarioParse, ListsEveryWrongLineWhenAsked) {
  std::vector<host::ScenarioProblem> problems;
  const host::Scenario s = host::Scenario::Parse(
      "load ZT.KV-001\ncyle 3\nstart\nprint \"open\nexpect value ZT.KV-001 root/0 1\ncycle\n", "t.scn", &problems);
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0].line, 2);
  EXPECT_EQ(problems[0].message, "unknown command 'cyle'");
  EXPECT_EQ(problems[1].line, 4);
  EXPECT_EQ(problems[1].message, "unterminated quoted text");
  EXPECT_EQ(problems[2].line, 5);
  EXPECT_NE(problems[2].message.find("'ZT.KV-001:root/0'"), std::string::npos) << problems[2].message;
  std::vector<int> kept;
  for (const auto& c : s.commands) kept.push_back(c.line);
  EXPECT_EQ(kept, (std::vector<int>{1, 3, 6}));
}

const std::string MODULE_DIR = GAUGE_MODULE_DIR;

std::string RunError(const std::string& text) {
  host::PanelHost panel;
  host::ScenarioOptions options;
  options.module_dir = MODULE_DIR;
  host::ScenarioRunner runner(panel, host::Scenario::Parse(text, "t.scn"), options);
  try {
    runner.RunUntil();
  } catch (const host::ScenarioError& e) {
    return e.what();
  }
  return "";
}

TEST(Scenario, RunsAndChecksExpectations) {
  EXPECT_EQ(RunError("load ZT.KV-001\nstart\nset altitude 1000\ncycle\nexpect value root/0/0 20\n"
                     "expect value root/0 -79\nkill\n"),
            "");
}

TEST(Scenario, RunTimeErrorsNameTheLine) {
  EXPECT_EQ(RunError("load ZT.KV-001\nstart\ncycle\nexpect value root/0/0 21\n"),
            "t.scn:4: value of root/0/0 is -90, expected 21");
  std::string missing = RunError("load NO_SUCH\n");
  EXPECT_EQ(missing.rfind("t.scn:1: ", 0), 0u) << missing;
  EXPECT_NE(missing.find("NO_SUCH.so: cannot load"), std::string::npos) << missing;
  EXPECT_EQ(RunError("set nothing 1\n"), "t.scn:1: 'nothing' is not a variable (a token number or a known name)");
  EXPECT_EQ(RunError("load ZT.KV-001\nexpect value root/9 1\n"), "t.scn:2: no element 'root/9'");
  EXPECT_EQ(RunError("load ZT.KV-001\nstart\nclick 1.5 2\n"), "t.scn:3: a click needs whole pixel coordinates");
  EXPECT_EQ(RunError("at 5\nat 2\n"), "t.scn:2: 'at 2' lies before the current time 5");
}

TEST(Scenario, ByteOrderMarkIsSkipped) {
  const host::Scenario s = host::Scenario::Parse("\xEF\xBB\xBFload ZT.KV-001\r\nstart\r\n", "t.scn");
  ASSERT_EQ(s.commands.size(), 2u);
  EXPECT_EQ(s.commands[0].words[0], "load");
}

// Counts no one types on purpose are refused before anything runs; the
// limits are the ones --help states.
TEST(Scenario, RunawayCountsAreRefused) {
  EXPECT_EQ(RunError("cycle 10000001\n"), "t.scn:1: the count must be a whole number from 0 to 10000000");
  EXPECT_EQ(RunError("rate 1001\n"), "t.scn:1: the rate must lie between 0.1 and 1000 cycles per second");
  EXPECT_EQ(RunError("rate 1000\nat 1e14\n"),
            "t.scn:2: 'at 1e14' lies too far ahead: at 1000 cycles per second that is more than the 10000000 "
            "cycles one command may run");
  // At the limit itself, with nothing loaded, the cycles run (and cost nothing).
  EXPECT_EQ(RunError("rate 1000\nat 10000\n"), "");
}

TEST(Scenario, SecondLoadOfAModuleSaysSo) {
  EXPECT_EQ(RunError("load ZT.KV-001\nload ZT.KV-001\n"),
            "t.scn:2: ZT.KV-001: already loaded (from " + MODULE_DIR + "/ZT.KV-001.so)");
}

TEST(Scenario, LongCommandsReportProgress) {
  host::PanelHost panel;
  panel.trace().enabled = false;
  host::ScenarioOptions options;
  options.module_dir = MODULE_DIR;
  // The run stops at its first report: the test waits for an event, and a
  // hang is what would miss it. Reports are asked for at every chance, so
  // that a fast machine, which flies the whole command within the usual
  // interval, reports too.
  options.progress_seconds = 0;
  std::vector<std::string> reports;
  struct Stop {};
  options.progress = [&](const std::string& text) {
    reports.push_back(text);
    throw Stop{};
  };
  host::ScenarioRunner runner(panel, host::Scenario::Parse("load ZT.KV-001\nstart\ncycle 10000000\n", "t.scn"),
                              options);
  EXPECT_THROW(runner.RunUntil(), Stop);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind("t.scn:3: ", 0), 0u) << reports[0];
  EXPECT_NE(reports[0].find(" of 10000000 cycles"), std::string::npos) << reports[0];
}

// Many short commands report too: a run of thousands of lines, none long
// on its own, still says how far it has got.
TEST(Scenario, ManyShortCommandsReportProgress) {
  host::PanelHost panel;
  panel.trace().enabled = false;
  host::ScenarioOptions options;
  options.module_dir = MODULE_DIR;
  options.progress_seconds = 0;
  std::vector<std::string> reports;
  options.progress = [&](const std::string& text) { reports.push_back(text); };
  std::string text = "load ZT.KV-001\nstart\n";
  for (int i = 0; i < 1000; ++i) text += "set altitude " + std::to_string(i) + "\n";
  host::ScenarioRunner runner(panel, host::Scenario::Parse(text, "t.scn"), options);
  ASSERT_TRUE(runner.RunUntil());
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0], "t.scn:65: 64 of 1002 commands, simulated time 0 s");
}

// Each variable has its own ramp, whatever the others do: a new ramp or
// value replaces only its own variable's, and each ends at its value.
TEST(Scenario, RampsOfManyVariablesRunSideBySide) {
  host::PanelHost panel;
  panel.trace().enabled = false;
  host::ScenarioOptions options;
  options.module_dir = MODULE_DIR;
  std::string text = "load ZT.KV-001\nstart\n";
  for (int token = 1000; token < 3000; ++token) text += "set " + std::to_string(token) + " 100 over 10\n";
  text += "set 1500 -50 over 5\nset 1501 7\nat 2.5\n";
  host::ScenarioRunner runner(panel, host::Scenario::Parse(text, "t.scn"), options);
  ASSERT_TRUE(runner.RunUntil());
  EXPECT_DOUBLE_EQ(panel.Var(1000), 25.0);  // a quarter of the way
  EXPECT_DOUBLE_EQ(panel.Var(2999), 25.0);
  EXPECT_DOUBLE_EQ(panel.Var(1500), -25.0);  // half way on its new ramp
  EXPECT_DOUBLE_EQ(panel.Var(1501), 7.0);    // its ramp replaced by a value
  host::ScenarioRunner rest(panel, host::Scenario::Parse("at 12\n", "u.scn"), options);
  ASSERT_TRUE(rest.RunUntil());
  EXPECT_DOUBLE_EQ(panel.Var(2999), 25.0) << "a new runner has no ramps of the old one";
  EXPECT_DOUBLE_EQ(panel.Var(1501), 7.0);
}

// Where the Windows modules run, a native twin's path stands for the .gau
// beside it, or else in the module folder; without one, the message says
// what is needed.
TEST(Scenario, ANativeTwinStandsForItsWindowsModule) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("gauge_twin_test_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "native");
  fs::create_directories(dir / "windows");
  for (const char* file : {"native/A.so", "native/A.gau", "native/B.so", "windows/B.gau", "native/C.so"})
    std::ofstream(dir / file) << "x";
  host::ScenarioOptions gau;
  gau.module_suffix = ".gau";
  gau.module_dir = (dir / "windows").string();
  EXPECT_EQ(host::ScenarioRunner::WindowsTwin((dir / "native/A.so").string(), gau), (dir / "native/A.gau").string());
  EXPECT_EQ(host::ScenarioRunner::WindowsTwin((dir / "native/B.so").string(), gau), (dir / "windows/B.gau").string());
  EXPECT_EQ(host::ScenarioRunner::WindowsTwin((dir / "native/A.gau").string(), gau), std::nullopt);
  try {
    host::ScenarioRunner::WindowsTwin((dir / "native/C.so").string(), gau);
    ADD_FAILURE() << "no twin, yet accepted";
  } catch (const host::ScenarioError& e) {
    EXPECT_NE(std::string(e.what()).find("C.so: a native module; the Windows modules run here, and there is no C.gau "
                                         "beside it or in " +
                                         (dir / "windows").string()),
              std::string::npos)
        << e.what();
  }
  host::ScenarioOptions native = gau;
  native.module_suffix = ".so";
  EXPECT_EQ(host::ScenarioRunner::WindowsTwin((dir / "native/C.so").string(), native), std::nullopt);
  fs::remove_all(dir);
}

TEST(Scenario, RampsAndTimeStopWhereAsked) {
  host::PanelHost panel;
  host::ScenarioOptions options;
  options.module_dir = MODULE_DIR;
  host::ScenarioRunner runner(
      panel, host::Scenario::Parse("load ZT.KV-001\nstart\nset altitude 1000 over 10\nat 20\n", "t.scn"), options);
  EXPECT_FALSE(runner.RunUntil(5.0));
  EXPECT_NEAR(panel.time(), 5.0, 1.0 / 18);
  EXPECT_NEAR(panel.Var(74), 500.0, 10.0);
  EXPECT_TRUE(runner.RunUntil());
  EXPECT_EQ(panel.Var(74), 1000.0);
  EXPECT_NEAR(panel.Var(1), 20 * host::PanelHost::CLOCK_RATE, 1.0);
}

// `set` takes a value in the host's unit or in one of the variable's own
// (the host's catalogue), written after it or onto it; the altitude's
// follow the host's unit setting.
TEST(Scenario, ValuesInTheirUnits) {
  const struct {
    const char* text;
    int token;
    double raw;
  } cases[] = {
      {"set altitude 500 m\n", 74, 500 / 0.3048},
      {"set altitude 500m\n", 74, 500 / 0.3048},
      {"set altitude 1640 ft\n", 74, 1640},
      {"set units 2\nset altitude 500 m\n", 74, 500},
      {"set units 2\nset altitude 1000 ft\n", 74, 304.8},
      {"set altitude 12 raw\n", 74, 12},
      {"set engine_left 55 %\n", 170, 8192},
      {"set engine_right 110%\n", 135, 16384},
      {"set vor1_radial 90 deg\n", 25, 90 * 182.042},
      {"set vor1_radial -180 °\n", 25, -180 * 182.042},
      {"set ground_elevation 100 m\n", 2, 25600},
      {"set dme1_distance 18.52 km\n", 31, 10},
      {"set clock 2 s\n", 1, 2 * 18.2},
      {"set 170 50 %\n", 170, 50 * 16384 / 110.0},  // a token number names the same value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    host::PanelHost panel;
    host::ScenarioRunner runner(panel, host::Scenario::Parse(c.text, "t.scn"));
    ASSERT_TRUE(runner.RunUntil());
    EXPECT_NEAR(panel.Var(c.token), c.raw, 1e-9 * std::max(1.0, std::fabs(c.raw)));
  }
  // A ramp to a value in a unit ends at its raw value.
  host::PanelHost panel;
  host::ScenarioRunner ramp(panel, host::Scenario::Parse("set altitude_m 1000 ft over 2\nat 3\n", "t.scn"));
  EXPECT_EQ(ramp.scenario().Duration(), 3);
  ASSERT_TRUE(ramp.RunUntil());
  EXPECT_DOUBLE_EQ(panel.Var(73), 304.8);

  // What is no unit of the value is refused before anything runs.
  const host::Scenario bad = host::Scenario::Parse(
      "set altitude 5 kg\nset heading 5 m\nset units 2 m\nset altitude 5m ft\nset altitude 5 m over\n", "t.scn");
  EXPECT_EQ(bad.Check(), (std::vector<std::string>{
                             "t.scn:1: 'kg' is not a unit of altitude (ft, m or raw; with units 2: m, ft or raw)",
                             "t.scn:2: 'm' is not a unit of heading (° or raw)",
                             "t.scn:3: 'm' is not a unit of units (raw)",
                             "t.scn:4: two units for one value: '5m' and 'ft'",
                             "t.scn:5: expected 'set VAR VALUE [UNIT] [over SECONDS]'",
                         }));
  EXPECT_EQ(RunError("set heading 5 m\n"), "t.scn:1: 'm' is not a unit of heading (° or raw)");
}

}  // namespace

namespace {

// The host's records of key events, faults and trace lines are capped: the
// newest are kept, the rest counted.
TEST(HostRecords, KeepTheNewestAndCountAll) {
  host::Ring<int> ring(3);
  for (int i = 0; i < 10; ++i) ring.push_back(i);
  EXPECT_EQ(ring.size(), 3u);
  EXPECT_EQ(ring.total(), 10u);
  EXPECT_EQ(ring.dropped(), 7u);
  EXPECT_EQ(ring.front(), 7);
  EXPECT_EQ(ring.back(), 9);
  EXPECT_EQ(ring.Numbered(6), nullptr);
  ASSERT_NE(ring.Numbered(8), nullptr);
  EXPECT_EQ(*ring.Numbered(8), 8);
  EXPECT_EQ(ring.Numbered(10), nullptr);

  host::Trace trace;
  for (size_t i = 0; i <= host::Trace::MAX_LINES; ++i) trace.Add(std::to_string(i));
  EXPECT_LE(trace.lines().size(), host::Trace::MAX_LINES);
  EXPECT_EQ(trace.dropped() + trace.lines().size(), host::Trace::MAX_LINES + 1);
  EXPECT_EQ(trace.lines().back(), std::to_string(host::Trace::MAX_LINES));
}

}  // namespace

namespace {

// What a live panel needs of the runner: every problem before anything
// runs, the scenario's span, the commands of now, steps by time, and each
// expectation kept as passed or failed while the run goes on.
TEST(ScenarioRunner, ChecksEveryLineBeforeRunning) {
  const host::Scenario s = host::Scenario::Parse(
      "set nothing 1\ncycle -1\nfail 2 maybe\nfail 1001 on\nexpect hidden root maybe\nrate 0\nclick 1.5 2\n"
      "expect receiver dme 1\nadvance -1\nat inf\nset altitude 1 over x\nload ZT.KV-001\n",
      "t.scn");
  EXPECT_EQ(s.Check(), (std::vector<std::string>{
                           "t.scn:1: 'nothing' is not a variable (a token number or a known name)",
                           "t.scn:2: the count must be a whole number from 0 to 10000000",
                           "t.scn:3: expected on or off, not 'maybe'",
                           "t.scn:4: a failure key is a whole number from 1 to 1000",
                           "t.scn:5: expected yes or no, not 'maybe'",
                           "t.scn:6: the rate must lie between 0.1 and 1000 cycles per second",
                           "t.scn:7: a click needs whole pixel coordinates",
                           "t.scn:8: no receiver 'dme'",
                           "t.scn:9: time cannot go backwards",
                           "t.scn:10: the time must be a finite number",
                           "t.scn:11: 'x' is not a number",
                       }));
  EXPECT_TRUE(
      host::Scenario::Parse("load ZT.KV-001\nstart\nset altitude 1000 over 5\nat 10\n", "t.scn").Check().empty());
}

TEST(ScenarioRunner, DurationIsTheLatestTimeOrRampEnd) {
  const struct {
    const char* text;
    double seconds;
  } cases[] = {
      {"load ZT.KV-001\nstart\ncycle 100\n", 0},
      {"at 5\nadvance 3\n", 8},
      {"at 5\nadvance 3\nset altitude 1 over 10\n", 18},  // the ramp ends after the last `at`
      {"at 30\nat 20\n", 30},                             // (the second `at` fails when it runs)
      {"set altitude 1 over 4\nat 2\n", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(host::Scenario::Parse(c.text, "t.scn").Duration(), c.seconds) << c.text;
}

TEST(ScenarioRunner, RunsNowThenStepsByTime) {
  host::PanelHost panel;
  host::ScenarioOptions options;
  options.module_dir = MODULE_DIR;
  host::ScenarioRunner runner(
      panel,
      host::Scenario::Parse("load ZT.KV-001\nstart\nset altitude 1000\nat 2\nset altitude 2000\nadvance 2\n", "t.scn"),
      options);
  EXPECT_EQ(runner.duration(), 4);
  EXPECT_FALSE(runner.RunNow());
  EXPECT_EQ(panel.gauges().size(), 1u);
  EXPECT_EQ(panel.Var(74), 1000);
  EXPECT_FALSE(runner.Step(1));
  EXPECT_EQ(panel.time(), 1);
  EXPECT_EQ(panel.Var(74), 1000);
  EXPECT_FALSE(runner.Step(2));  // past `at 2`, halfway through the advance
  EXPECT_EQ(panel.time(), 3);
  EXPECT_EQ(panel.Var(74), 2000);
  EXPECT_TRUE(runner.Step(5));
  EXPECT_EQ(panel.time(), 4);
}

TEST(ScenarioRunner, ExpectationsFailTheRunOrAreRecorded) {
  const std::string text =
      "load ZT.KV-001\nstart\nset altitude 1000\ncycle\nexpect value root/0/0 21\nexpect value root/0/0 20\n"
      "expect events 0\nprint after\n";
  {
    host::PanelHost panel;
    host::ScenarioOptions options;
    options.module_dir = MODULE_DIR;
    host::ScenarioRunner runner(panel, host::Scenario::Parse(text, "t.scn"), options);
    EXPECT_THROW(runner.RunUntil(), host::ExpectationFailed);
  }
  host::PanelHost panel;
  host::ScenarioOptions options;
  options.module_dir = MODULE_DIR;
  options.record_expectations = true;
  host::ScenarioRunner runner(panel, host::Scenario::Parse(text, "t.scn"), options);
  EXPECT_TRUE(runner.RunUntil());
  ASSERT_EQ(runner.expectations().size(), 3u);
  EXPECT_EQ(runner.expectations()[0].line, 5);
  EXPECT_FALSE(runner.expectations()[0].passed);
  EXPECT_EQ(runner.expectations()[0].message, "t.scn:5: value of root/0/0 is 20, expected 21");
  EXPECT_TRUE(runner.expectations()[1].passed);
  EXPECT_EQ(runner.expectations()[1].command, "expect value root/0/0 20");
  EXPECT_TRUE(runner.expectations()[2].passed);
  EXPECT_EQ(panel.trace().lines().back(), "note: after");
}

TEST(ScenarioRunner, HelpListsEveryCommandOfTheTable) {
  const std::string help = host::ScenarioCommandHelp();
  ASSERT_GE(host::ScenarioCommands().size(), 21u);
  for (const auto& c : host::ScenarioCommands()) {
    EXPECT_NE(help.find(std::string("  ") + c.name), std::string::npos) << c.name;
    // Every command of the table parses with its usage's shape.
    EXPECT_NE(std::string(c.usage).find(c.name), std::string::npos) << c.name;
  }
}

// Commands built from a tool's options: not echoed, messages name the
// option, `load` takes a path as given.
TEST(ScenarioRunner, CommandsFromOptionsNameTheOption) {
  host::Scenario s;
  s.name = "options";
  s.Add({"load", MODULE_DIR + "/ZT.KV-001.so"}, "ZT.KV-001.so");
  s.Add({"start"}, "start");
  s.Add({"cycle", "3"}, "--cycles 3");
  s.Add({"click", "1", "2"}, "--click 1,2");
  EXPECT_THROW(s.Add({"cycle", "1", "2"}, "--cycles"), host::ScenarioError);
  host::PanelHost panel;
  host::ScenarioRunner runner(panel, s);
  EXPECT_TRUE(runner.RunUntil());
  for (const std::string& line : panel.trace().lines()) EXPECT_NE(line.rfind("> ", 0), 0u) << line;
  host::Scenario bad;
  bad.Add({"write", "NOTHING", "1"}, "--write NOTHING=1");
  host::ScenarioRunner failing(panel, bad);
  try {
    failing.RunUntil();
    FAIL() << "ran";
  } catch (const host::ScenarioError& e) {
    EXPECT_EQ(std::string(e.what()), "--write NOTHING=1: no named variable 'NOTHING' is registered");
  }
}

}  // namespace

namespace {

// The names check of a live panel takes every kind of `expect` the runner
// takes, and looks up the element of each that names one.
TEST(ScenarioNames, EveryKindOfExpectationIsKnown) {
  host::PanelHost panel;
  panel.Load(MODULE_DIR + "/ZT.KV-001.so");
  // An unknown kind is refused as the line is read; the names are checked
  // on what was read.
  std::vector<host::ScenarioProblem> parsed;
  const host::Scenario s = host::Scenario::Parse(
      "expect hidden root/0 no\nexpect hidden root/9 yes\nexpect hidden root/0 maybe\nexpect colour root 1\n", "t.scn",
      &parsed);
  std::vector<std::pair<int, std::string>> problems;
  for (const host::ScenarioProblem& p : parsed) problems.emplace_back(p.line, p.message);
  for (const host::ScenarioProblem& p : host::CheckScenarioNames(s, panel)) problems.emplace_back(p.line, p.message);
  EXPECT_EQ(problems,
            (std::vector<std::pair<int, std::string>>{
                {4, "cannot expect 'colour' (text, value, var, named, event, events, faults, receiver, hidden)"},
                {2, "no element 'root/9' in ZT.KV-001"},
                {3, "expected yes or no, not 'maybe'"},
            }));
}

}  // namespace
