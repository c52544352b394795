// The plots: every panel cycle sampled (a seek too), the ring's cap, the
// keys refused, removal, a fresh panel's new epoch, and the stream that
// carries each sample once or says which it left out.
//
// Counts are checked against the scenario's stated rate, values against its
// ramp. Waits are for a state or a message, with a deadline only a hang can
// miss.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <httplib.h>

#include "event_stream.h"
#include "panel_host.h"
#include "plots.h"
#include "server.h"
#include "workbench.h"

using nlohmann::json;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kHang = std::chrono::seconds(600);
#else
constexpr auto kHang = std::chrono::seconds(180);
#endif

int Status(const std::function<void()>& f) {
  try {
    f();
  } catch (const workbench::RequestError& e) {
    return e.status;
  }
  return 200;
}

json Samples(workbench::Plots& plots, const std::string& key, uint64_t from = 0, size_t count = 1u << 30) {
  auto text = plots.Samples(key, from, count);
  return text ? json::parse(*text) : json();
}

TEST(Plots, KeysOfNeitherFormAndPlotsBeyondTheCapAreRefused) {
  workbench::Plots plots;
  struct Case {
    std::string key;
    int status;
  };
  const Case cases[] = {
      {"v:74", 200},
      {"e:Qx.Morvane.Rpm:root/0/1", 200},
      {"e:VAZO_DUAL_DME:root", 200},
      {"v:74", 200},  // there already: nothing happens
      {"", 400},
      {"x:74", 400},
      {"v:", 400},
      {"v:7x", 400},
      {"v:-74", 400},
      {"v:9999", 400},  // no such simulation value
      {"e:G:", 400},
      {"e::root", 400},
      {"e:G:roo", 400},
      {"e:G:root/", 400},
      {"e:G:root/a", 400},
      {"e:G:root//1", 400},
      {"e:G:" + std::string(400, 'r'), 400},
  };
  for (const Case& c : cases) EXPECT_EQ(Status([&] { plots.Add(c.key); }), c.status) << c.key;
  EXPECT_EQ(plots.Keys(), (std::vector<std::string>{"v:74", "e:Qx.Morvane.Rpm:root/0/1", "e:VAZO_DUAL_DME:root"}));

  for (size_t i = plots.Keys().size(); i < workbench::Plots::kMaxPlots; ++i)
    EXPECT_EQ(Status([&] { plots.Add("e:G:root/" + std::to_string(i)); }), 200) << i;
  EXPECT_EQ(Status([&] { plots.Add("v:81"); }), 400);
  EXPECT_EQ(plots.Keys().size(), workbench::Plots::kMaxPlots);
  EXPECT_EQ(Status([&] { plots.Remove("v:81"); }), 404);
  EXPECT_EQ(Status([&] { plots.Remove("v:74"); }), 200);
  EXPECT_EQ(Status([&] { plots.Add("v:81"); }), 200);
}

// A panel without modules: its simulation values and clock are enough.
TEST(Plots, TheRingKeepsTheNewestAndNumbersEverySample) {
  workbench::Plots plots(50);
  host::PanelHost panel;
  plots.Add("v:74");
  for (int i = 0; i < 120; ++i) {
    panel.SetVar(74, i);
    panel.AdvanceTime(0.1);
    plots.Sample(panel, 1);
  }
  json all = Samples(plots, "v:74");
  EXPECT_EQ(all["oldest"], 70);
  EXPECT_EQ(all["first"], 70);
  EXPECT_EQ(all["next"], 120);
  EXPECT_EQ(all["total"], 120);
  ASSERT_EQ(all["v"].size(), 50u);
  for (int k = 0; k < 50; ++k) {
    EXPECT_EQ(all["v"][k], 70 + k);
    EXPECT_NEAR(all["t"][k].get<double>(), 0.1 * (71 + k), 1e-6);
  }
  // A range of them; one before the oldest starts at the oldest.
  json some = Samples(plots, "v:74", 100, 5);
  EXPECT_EQ(some["first"], 100);
  EXPECT_EQ(some["next"], 105);
  EXPECT_EQ(some["v"], json({100, 101, 102, 103, 104}));
  EXPECT_EQ(Samples(plots, "v:74", 3, 2)["v"], json({70, 71}));
  EXPECT_TRUE(Samples(plots, "v:81").is_null());
}

TEST(Plots, WhileTimeStandsOnlyAChangeIsASampleAndAFreshPanelBeginsANewEpoch) {
  workbench::Plots plots;
  host::PanelHost panel;
  plots.Add("v:81");
  panel.SetVar(81, 90);
  for (int i = 0; i < 5; ++i) plots.Sample(panel, 1);  // paused: one sample
  panel.SetVar(81, 95);
  plots.Sample(panel, 1);  // a step at the same time
  plots.Sample(panel, 1);
  json s = Samples(plots, "v:81");
  EXPECT_EQ(s["v"], json({90, 95}));
  EXPECT_EQ(s["t"], json({0, 0}));
  const uint64_t epoch = s["epoch"];

  // The panel starts afresh: what was sampled goes, numbers start again.
  plots.Sample(panel, 2);
  s = Samples(plots, "v:81");
  EXPECT_NE(s["epoch"], epoch);
  EXPECT_EQ(s["first"], 0);
  EXPECT_EQ(s["v"], json({95}));
}

TEST(Plots, AStreamGetsEachSampleOnceAndTheNewestWhenItFellBehind) {
  workbench::Plots plots;
  host::PanelHost panel;
  plots.Add("v:74");
  workbench::Plots::Sent sent;
  json m = json::parse(plots.Message(sent, 10));
  EXPECT_EQ(m["keys"], json({"v:74"}));
  EXPECT_TRUE(m["plots"]["v:74"]["t"].empty());  // its epoch, no sample yet
  EXPECT_EQ(plots.Message(sent, 10), "");

  for (int i = 0; i < 25; ++i) {
    panel.SetVar(74, i);
    panel.AdvanceTime(1);
    plots.Sample(panel, 1);
  }
  // Fallen behind by 25 with room for 10: the newest 10, numbered so that
  // the page knows it missed 15 (and that the workbench still has them).
  m = json::parse(plots.Message(sent, 10));
  json p = m["plots"]["v:74"];
  EXPECT_EQ(p["first"], 15);
  EXPECT_EQ(p["oldest"], 0);
  EXPECT_EQ(p["next"], 25);
  EXPECT_EQ(p["v"].size(), 10u);
  EXPECT_EQ(p["v"][0], 15);
  EXPECT_EQ(plots.Message(sent, 10), "");
  panel.SetVar(74, 99);
  panel.AdvanceTime(1);
  plots.Sample(panel, 1);
  p = json::parse(plots.Message(sent, 10))["plots"]["v:74"];
  EXPECT_EQ(p["first"], 25);
  EXPECT_EQ(p["v"], json({99}));

  // Removed: the message lists no plot, and nothing of it comes again.
  plots.Remove("v:74");
  m = json::parse(plots.Message(sent, 10));
  EXPECT_TRUE(m["keys"].empty());
  EXPECT_TRUE(m["plots"].empty());
  panel.AdvanceTime(1);
  plots.Sample(panel, 1);
  EXPECT_EQ(plots.Message(sent, 10), "");
}

// ------------------------------------------------------------ on the server

class PlotServerTest : public ::testing::Test {
 protected:
  // The flight of these tests states its rate: 25 cycles a second, the
  // altitude climbing 100 ft a second for a minute.
  static constexpr int kRate = 25;
  static constexpr const char* kFlight = "rate 25\nset altitude 0\nset altitude 6000 over 60\n";

  void Open(workbench::ServerLimits limits = {}) {
    workbench::Options o;
    o.module_dir = GAUGE_MODULE_DIR;
    o.playing = false;  // the test drives the loop itself
    o.watch_modules = false;
    wb = std::make_unique<workbench::Workbench>(o);
    wb->LoadScenario("climb.scn", kFlight);
    server = std::make_unique<workbench::Server>(*wb, limits);
    port = server->Bind(workbench::kDefaultListenAddress, 0);
    server->Start();
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_default_headers({{"X-Workbench-Secret", server->secret()}});
    client->set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(kHang).count());
  }
  void TearDown() override {
    if (server) server->Stop();
  }
  int Post(const std::string& path, const json& body) {
    auto r = client->Post(path.c_str(), body.dump(), "application/json");
    return r ? r->status : 0;
  }
  json Samples(const std::string& key, int* status = nullptr) {
    auto r = client->Get(("/api/plots/samples?key=" + httplib::detail::encode_query_param(key)).c_str());
    if (status) *status = r ? r->status : 0;
    return r && r->status == 200 ? json::parse(r->body) : json();
  }
  void SeekAndWait(double time) {
    ASSERT_EQ(Post("/api/seek", {{"time", time}}), 202);
    const auto until = std::chrono::steady_clock::now() + kHang;
    while (wb->seeking() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(wb->seeking()) << "the seek to " << time << " did not end";
  }

  std::unique_ptr<workbench::Workbench> wb;
  std::unique_ptr<workbench::Server> server;
  std::unique_ptr<httplib::Client> client;
  int port = 0;
};

// A plot added while paused has its first sample at once; a 60 s seek then
// samples each of its cycles: rate x 60 more, each at its cycle's time and
// with the ramp's value there.
TEST_F(PlotServerTest, ASixtySecondSeekSamplesEveryCycle) {
  Open();
  ASSERT_EQ(Post("/api/plots", {{"add", "v:74"}}), 200);
  ASSERT_EQ(Post("/api/plots", {{"add", "e:VAZO_DUAL_DME:root/0"}}), 200);  // a text
  wb->Tick(0.0);
  json s = Samples("v:74");
  ASSERT_EQ(s["t"].size(), 1u);
  EXPECT_EQ(s["t"][0], 0);

  SeekAndWait(60);
  s = Samples("v:74");
  ASSERT_EQ(s["t"].size(), 1u + kRate * 60) << "one sample at 0 s and one for each cycle of the seek";
  EXPECT_EQ(s["first"], 0);
  for (size_t k = 0; k < s["t"].size(); ++k) {
    const double t = static_cast<double>(k) / kRate;
    ASSERT_NEAR(s["t"][k].get<double>(), t, 1e-6) << k;
    ASSERT_NEAR(s["v"][k].get<double>(), 100 * t, 1e-6) << k;
  }
  json text = Samples("e:VAZO_DUAL_DME:root/0");
  EXPECT_TRUE(text["text"].get<bool>());
  EXPECT_EQ(text["t"].size(), 1u + kRate * 60);
  EXPECT_TRUE(text["v"].back().is_string()) << text["v"].back();

  // Paused there, the loop's cycles add nothing while nothing changes.
  for (int i = 0; i < 5; ++i) wb->Tick(0.0);
  EXPECT_EQ(Samples("v:74")["t"].size(), 1u + kRate * 60);
}

// A removed plot is sampled no more; added again, it starts afresh.
TEST_F(PlotServerTest, ARemovedPlotStopsItsSamples) {
  Open();
  ASSERT_EQ(Post("/api/plots", {{"add", "v:74"}}), 200);
  ASSERT_EQ(Post("/api/plots", {{"add", "v:81"}}), 200);
  wb->Tick(0.0);
  ASSERT_EQ(Post("/api/plots", {{"remove", "v:74"}}), 200);
  EXPECT_EQ(Post("/api/plots", {{"remove", "v:74"}}), 404);
  SeekAndWait(10);
  int status = 0;
  Samples("v:74", &status);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(Samples("v:81")["t"].size(), 1u + kRate * 10);

  ASSERT_EQ(Post("/api/plots", {{"add", "v:74"}}), 200);
  wb->Tick(0.0);
  json s = Samples("v:74");
  EXPECT_EQ(s["first"], 0);
  ASSERT_EQ(s["t"].size(), 1u);
  EXPECT_NEAR(s["t"][0].get<double>(), 10, 1e-6);
  EXPECT_NEAR(s["v"][0].get<double>(), 1000, 1e-6);

  // Bad requests: the reason, and the plots as they were.
  for (const json& body : {json{{"add", 74}}, json{{"drop", "v:74"}}, json::array(), json{{"add", "v:9999"}}})
    EXPECT_EQ(Post("/api/plots", body), 400) << body;
  auto r = client->Get("/api/plots/samples?key=v:74&from=-1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
}

// The workbench keeps each plot's newest Plots::kKeep samples.
TEST_F(PlotServerTest, EachPlotKeepsItsNewestHundredThousandSamples) {
  Open();
  ASSERT_EQ(
      Post("/api/scenario", {{"name", "long.scn"}, {"text", "rate 100\nset heading 0\nat 1200\nset heading 1\n"}}),
      200);
  ASSERT_EQ(Post("/api/plots", {{"add", "v:81"}}), 200);
  wb->Tick(0.0);
  SeekAndWait(1010);  // 101000 cycles at 100 a second, and the one at 0 s
  json s = Samples("v:81");
  ASSERT_EQ(workbench::Plots::kKeep, 100000u);
  EXPECT_EQ(s["total"], 101001);
  EXPECT_EQ(s["oldest"], 1001);
  EXPECT_EQ(s["first"], 1001);
  ASSERT_EQ(s["t"].size(), workbench::Plots::kKeep);
  EXPECT_NEAR(s["t"][0].get<double>(), 10.01, 1e-6);
  EXPECT_NEAR(s["t"].back().get<double>(), 1010, 1e-6);
}

// The stream's typed messages until `enough` says stop.
void ReadStream(int port, const std::string& secret,
                const std::function<bool(const std::string&, const json&)>& enough) {
  httplib::Client c("127.0.0.1", port);
  c.set_default_headers({{"X-Workbench-Secret", secret}});
  c.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(kHang).count());
  std::string buffer;
  c.Get("/api/stream", [&](const char* data, size_t n) {
    buffer.append(data, n);
    return workbench_test::TakeEvents(buffer, enough);
  });
}

// A page that keeps up gets every sample of a seek once, in order, however
// the messages fall.
TEST_F(PlotServerTest, TheStreamCarriesEverySampleOfASeekOnce) {
  Open();
  ASSERT_EQ(Post("/api/plots", {{"add", "v:74"}}), 200);
  wb->Tick(0.0);
  std::vector<double> times;
  uint64_t next = 0;
  bool seeking = false, contiguous = true;
  const auto until = std::chrono::steady_clock::now() + kHang;
  ReadStream(port, server->secret(), [&](const std::string& type, const json& m) {
    if (type == "plots" && m["plots"].contains("v:74")) {
      const json& p = m["plots"]["v:74"];
      contiguous = contiguous && p["first"] == next;
      next = p["next"];
      for (const json& t : p["t"]) times.push_back(t);
      if (!seeking) {
        seeking = true;
        EXPECT_EQ(Post("/api/seek", {{"time", 60}}), 202);
      }
    }
    // Done when the seek has ended and the page has all the workbench has
    // (nothing cycles after it: the test runs no loop).
    const bool ended = seeking && !wb->seeking();
    return (ended && next == Samples("v:74")["total"]) || !contiguous || std::chrono::steady_clock::now() > until;
  });
  EXPECT_TRUE(contiguous);
  ASSERT_EQ(times.size(), 1u + kRate * 60);
  for (size_t k = 0; k < times.size(); ++k) ASSERT_NEAR(times[k], static_cast<double>(k) / kRate, 1e-6) << k;
}

// A page that fell behind gets the newest, told how many it missed, and
// fetches those from the workbench.
TEST_F(PlotServerTest, APageThatFellBehindIsToldWhatItMissed) {
  workbench::ServerLimits limits;
  limits.plot_samples = 100;
  Open(limits);
  ASSERT_EQ(Post("/api/plots", {{"add", "v:74"}}), 200);
  wb->Tick(0.0);
  SeekAndWait(60);
  json got;
  ReadStream(port, server->secret(), [&](const std::string& type, const json& m) {
    if (type != "plots" || !m["plots"].contains("v:74")) return false;
    got = m["plots"]["v:74"];
    return true;
  });
  const uint64_t total = 1 + kRate * 60;
  EXPECT_EQ(got["first"], total - 100);
  EXPECT_EQ(got["oldest"], 0);
  EXPECT_EQ(got["next"], total);
  EXPECT_EQ(got["t"].size(), 100u);
  // What it missed, from the workbench.
  auto r = client->Get(("/api/plots/samples?key=v:74&from=0&count=" + std::to_string(total - 100)).c_str());
  ASSERT_TRUE(r);
  json missed = json::parse(r->body);
  EXPECT_EQ(missed["first"], 0);
  EXPECT_EQ(missed["next"], got["first"]);
}

}  // namespace
