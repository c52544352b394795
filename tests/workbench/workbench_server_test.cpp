// The workbench's server on an ephemeral loopback port: what it refuses,
// what it passes to the instruments, replay on seeking back, faults, and
// reloading a rebuilt module.
//
// Nothing here depends on the machine's speed: a test that waits for the
// workbench waits for a state, with a deadline only a hang can miss; a
// failed request is a failed assertion with the answer printed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <httplib.h>

#include "server.h"
#include "workbench.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kModules = GAUGE_MODULE_DIR;

// How long a wait may take before it counts as a hang: minutes, far beyond
// any loaded or sanitized run.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kHang = std::chrono::seconds(600);
#else
constexpr auto kHang = std::chrono::seconds(180);
#endif

// A number from a JSON answer, NaN when it is not there (no exception).
double Num(const json& j) { return j.is_number() ? j.get<double>() : std::nan(""); }
std::string Str(const json& j) { return j.is_string() ? j.get<std::string>() : ""; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A client that carries the page's secret, as the page does.
std::unique_ptr<httplib::Client> MakeClient(int port, const std::string& secret) {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
  c->set_default_headers({{"X-Workbench-Secret", secret}});
  c->set_connection_timeout(std::chrono::duration_cast<std::chrono::seconds>(kHang).count());
  c->set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(kHang).count());
  c->set_write_timeout(std::chrono::duration_cast<std::chrono::seconds>(kHang).count());
  return c;
}

// The secret as a program learns it: from the page the server serves.
std::string PageSecret(int port) {
  auto page = MakeClient(port, "")->Get("/");
  const std::string slot = "<meta name=\"workbench-secret\" content=\"";
  const size_t at = page ? page->body.find(slot) : std::string::npos;
  if (at == std::string::npos) return "";
  const size_t from = at + slot.size();
  return page->body.substr(from, page->body.find('"', from) - from);
}

class WorkbenchServerTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(kModules, workbench::DefaultModules()); }
  void TearDown() override { Close(); }

  void Open(const std::string& dir, const std::vector<std::string>& modules, workbench::ServerLimits limits = {}) {
    workbench::Options o;
    o.module_dir = dir;
    o.modules = modules;
    o.playing = false;  // the tests drive the loop themselves
    o.watch_modules = false;
    wb = std::make_unique<workbench::Workbench>(o);
    server = std::make_unique<workbench::Server>(*wb, limits);
    port = server->Bind(workbench::kDefaultListenAddress, 0);
    server->Start();
    client = MakeClient(port, server->secret());
  }
  void Close() {
    if (server) server->Stop();
    server.reset();
    wb.reset();
  }

  // The status and the JSON of an answer; a request that got no answer is
  // a failure naming the error, with status 0 and an empty object.
  std::pair<int, json> Answer(const httplib::Result& r, const std::string& what) {
    if (!r) {
      ADD_FAILURE() << what << ": no answer (" << httplib::to_string(r.error()) << ")";
      return {0, json::object()};
    }
    json j = json::parse(r->body, nullptr, false);
    if (j.is_discarded()) j = json::object();
    return {r->status, j};
  }
  std::pair<int, json> Get(const std::string& path) { return Answer(client->Get(path.c_str()), "GET " + path); }
  std::pair<int, json> Post(const std::string& path, const std::string& body) {
    return Answer(client->Post(path.c_str(), body, "application/json"), "POST " + path + " " + body.substr(0, 200));
  }
  json State() {
    auto [status, j] = Get("/api/state");
    EXPECT_EQ(status, 200) << j.dump();
    return j;
  }
  // Waits for a state the test names; fails (with the last state) if it
  // has not come before kHang.
  json WaitFor(const std::function<bool(const json&)>& ready, const std::string& what) {
    const auto until = std::chrono::steady_clock::now() + kHang;
    json s;
    do {
      s = State();
      if (ready(s)) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    ADD_FAILURE() << "waited in vain for " << what << "; last state: " << s.dump().substr(0, 2000);
    return s;
  }
  // Seeks and waits until the panel stands at that time.
  json SeekTo(double time) {
    auto [status, j] = Post("/api/seek", json{{"time", time}}.dump());
    EXPECT_EQ(status, 202) << j.dump();
    return WaitFor([&](const json& s) { return s["seek"]["active"] == false && Num(s["time"]) == time; },
                   "the seek to " + std::to_string(time));
  }
  void Cycles(int n = 2) {
    for (int i = 0; i < n; ++i) wb->Tick(1.0 / 30);
  }

  static json Gauge(const json& state, const std::string& name) {
    if (state.contains("gauges"))
      for (const auto& g : state["gauges"])
        if (g["name"] == name) return g;
    ADD_FAILURE() << "no gauge " << name;
    return json();
  }
  static json Element(const json& state, const std::string& name, const std::string& path) {
    const json g = Gauge(state, name);
    if (g.contains("elements"))
      for (const auto& e : g["elements"])
        if (e["path"] == path) return e;
    ADD_FAILURE() << "no element " << name << ":" << path;
    return json();
  }
  static bool HasEvent(const json& state, uint32_t event, uint32_t value) {
    if (state.contains("events"))
      for (const auto& e : state["events"])
        if (e["event"] == event && e["value"] == value) return true;
    return false;
  }

  std::unique_ptr<workbench::Workbench> wb;
  std::unique_ptr<workbench::Server> server;
  std::unique_ptr<httplib::Client> client;
  int port = 0;
};

TEST(WorkbenchCommandLine, ListensOnLoopbackPort8080UnlessToldOtherwise) {
  workbench::CommandLine c = workbench::ParseCommandLine({});
  EXPECT_EQ(c.host, "127.0.0.1");
  EXPECT_EQ(c.port, 8080);
  EXPECT_TRUE(workbench::IsLoopback(c.host));

  c = workbench::ParseCommandLine({"--host", "0.0.0.0", "--port", "0", "--modules", "m", "--scenario", "f.scn"});
  EXPECT_EQ(c.host, "0.0.0.0");
  EXPECT_EQ(c.port, 0);
  EXPECT_EQ(c.module_dir, "m");
  EXPECT_EQ(c.scenario_file, "f.scn");
}

TEST(WorkbenchCommandLine, RefusesBadOptions) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--port"}, {"--port", "65536"}, {"--port", "-1"}, {"--port", "80x"}, {"--host", ""}, {"--frobnicate"}})
    EXPECT_THROW(workbench::ParseCommandLine(args), std::invalid_argument) << args[0];
}

TEST(WorkbenchCommandLine, KnowsLoopbackAddresses) {
  struct Case {
    const char* address;
    bool loopback;
  };
  for (const Case& c : {Case{"127.0.0.1", true}, Case{"127.9.8.7", true}, Case{"localhost", true}, Case{"::1", true},
                        Case{"0.0.0.0", false}, Case{"192.168.1.10", false}, Case{"128.0.0.1", false},
                        Case{"::", false}, Case{"", false}})
    EXPECT_EQ(workbench::IsLoopback(c.address), c.loopback) << c.address;
}

TEST_F(WorkbenchServerTest, DefaultServerListensOnLoopback) {
  EXPECT_EQ(server->host(), "127.0.0.1");
  EXPECT_EQ(server->Url(), "http://127.0.0.1:" + std::to_string(port) + "/");
  auto r = client->Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("<script type=\"module\" src=\"app.js\">"), std::string::npos);
}

TEST_F(WorkbenchServerTest, APortInUseIsRefused) {
  workbench::Server second(*wb);
  EXPECT_THROW(second.Bind(workbench::kDefaultListenAddress, port), std::runtime_error);
}

TEST_F(WorkbenchServerTest, BadRequestsGetAJsonErrorAndTheServerKeepsServing) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int status;
  };
  const Case cases[] = {
      {"GET", "/no/such/path", "", 404},
      {"GET", "/api/gauges/NOPE/frame.png", "", 404},
      {"GET", "/api/gauges/ZT.KV-001/frame.png?scale=100", "", 400},
      {"GET", "/api/gauges/ZT.KV-001/frame.png?scale=abc", "", 400},
      {"GET", "/api/gauges/ZT.KV-001/hover?x=5", "", 400},
      {"GET", "/api/panel?have=garbage", "", 400},
      {"GET", "/api/trace?max=0", "", 400},
      {"POST", "/api/var", "{not json", 400},
      {"POST", "/api/var", "[1, 2]", 400},
      {"POST", "/api/var", R"({"token": 9999, "value": 1})", 400},
      {"POST", "/api/var", R"({"token": 74, "value": 1e300})", 400},
      {"POST", "/api/var", R"({"token": 74, "value": "high"})", 400},
      {"POST", "/api/var", R"({"name": "no_such_value", "value": 1})", 400},
      {"POST", "/api/gauges/NOPE/click", R"({"x": 1, "y": 1})", 404},
      {"POST", "/api/gauges/VAZO_HOEHE_FEIN/click", R"({"x": -1, "y": 300})", 400},
      {"POST", "/api/gauges/VAZO_HOEHE_FEIN/click", R"({"x": 160.5, "y": 300})", 400},
      {"POST", "/api/gauges/VAZO_HOEHE_FEIN/click", R"({"x": 160, "y": 100000})", 400},
      {"POST", "/api/named", R"({"name": "NAV3_FREQ", "value": 110})", 404},
      {"POST", "/api/named", R"({"name": "VOR1_FREQ"})", 400},
      // Frequencies the receivers cannot be tuned to.
      {"POST", "/api/named", R"({"name": "ADF1_FREQ", "value": 99999})", 400},
      {"POST", "/api/named", R"({"name": "ADF2_FREQ", "value": -0.1})", 400},
      {"POST", "/api/named", R"({"name": "ADF1_FREQ", "value": 10000})", 400},
      {"POST", "/api/named", R"({"name": "VOR1_FREQ", "value": 99.99})", 400},
      {"POST", "/api/named", R"({"name": "VOR2_FREQ", "value": 200})", 400},
      {"POST", "/api/failure", R"({"key": 3, "active": true})", 400},
      {"POST", "/api/failure", R"({"key": 1, "active": "yes"})", 400},
      {"POST", "/api/speed", R"({"speed": 0})", 400},
      {"POST", "/api/speed", R"({"speed": 1000})", 400},
      {"POST", "/api/seek", R"({"time": -5})", 400},
      {"POST", "/api/seek", R"({"time": 1e9})", 400},
      {"POST", "/api/scenario", R"({"text": "fly to the moon\n"})", 400},
      {"POST", "/api/scenario", R"({"builtin": false})", 400},
      {"POST", "/api/night", R"({})", 400},
  };
  for (const Case& c : cases) {
    auto r = std::string(c.method) == "GET" ? client->Get(c.path) : client->Post(c.path, c.body, "application/json");
    ASSERT_TRUE(r) << c.method << " " << c.path << " " << c.body;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path << " " << c.body;
    json j = json::parse(r->body, nullptr, false);
    EXPECT_TRUE(j.is_object() && j.contains("error") && j["error"].is_string() && j["error"] != "")
        << c.path << ": " << r->body;
  }
  // The refused scenario names the line and the word it stumbled on.
  auto [status, j] = Post("/api/scenario", R"({"name": "x.scn", "text": "print ok\nfly to the moon\n"})");
  EXPECT_EQ(status, 400);
  EXPECT_NE(Str(j["error"]).find("x.scn:2"), std::string::npos) << j.dump();

  // Nothing was changed by the refused requests, and the server still serves
  // (the altitude is the flight's own at time 0: 492 ft on the ground).
  json s = State();
  EXPECT_EQ(s["vars"]["74"], 492.0);
  EXPECT_EQ(s["speed"], 1.0);
  EXPECT_EQ(s["event_count"], 0);
  EXPECT_EQ(s["scenario"]["name"], "flight.scn");
  EXPECT_EQ(Get("/api/info").first, 200);
  for (const auto& n : s["named"]) EXPECT_EQ(n["value"], Str(n["name"]).starts_with("ADF") ? 200.0 : 108.0) << n.dump();

  // The refusal says why; the ends of each range are taken.
  auto [adf_status, adf] = Post("/api/named", R"({"name": "ADF1_FREQ", "value": 99999})");
  EXPECT_NE(Str(adf["error"]).find("99999 kHz is outside 0.0 to 9999.9 kHz"), std::string::npos) << adf.dump();
  for (const char* body : {R"({"name": "ADF1_FREQ", "value": 0})", R"({"name": "ADF2_FREQ", "value": 9999.9})",
                           R"({"name": "VOR1_FREQ", "value": 100})", R"({"name": "VOR2_FREQ", "value": 199.99})"})
    EXPECT_EQ(Post("/api/named", body).first, 200) << body;
}

TEST_F(WorkbenchServerTest, ClicksReachTheInstrumentAtThatPixel) {
  Cycles();
  EXPECT_EQ(Element(State(), "VAZO_HOEHE_FEIN", "root/0/0")["text"], "1013");

  // The right half of the knob raises the setting one step; the strip
  // between the halves takes no click.
  auto [status, hit] = Post("/api/gauges/VAZO_HOEHE_FEIN/click", R"({"x": 174, "y": 329})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(hit["hit"], true);
  EXPECT_EQ(Post("/api/gauges/VAZO_HOEHE_FEIN/click", R"({"x": 142, "y": 300})").second["hit"], false);
  Cycles();
  json s = State();
  EXPECT_EQ(Element(s, "VAZO_HOEHE_FEIN", "root/0/0")["text"], "1014");
  EXPECT_EQ(s["vars"]["75"], 1014.25);
  EXPECT_TRUE(HasEvent(s, 65883, 0));

  // Three clicks on the left columns of the indicator's first knob: РСБН.
  for (int i = 0; i < 3; ++i) Post("/api/gauges/pyr.bkv-3/click", R"({"x": 28, "y": 180})");
  Cycles();
  s = State();
  EXPECT_EQ(Element(s, "pyr.bkv-3", "root/1")["value"], 0.0);
  EXPECT_EQ(Element(s, "pyr.bkv-3", "root/2")["value"], 1.0);

  // Hover tells the kind of area and the help text.
  auto [hs, hover] = Get("/api/gauges/VAZO_HOEHE_FEIN/hover?x=120&y=300");
  EXPECT_EQ(hover["cursor_kind"], "lower");
  hover = Get("/api/gauges/pyr.bkv-3/hover?x=100&y=20").second;
  EXPECT_EQ(hover["cursor"], -1);
  EXPECT_EQ(hover["help_id"], 0xA426);
  EXPECT_FALSE(Str(hover["help_text"]).empty());
}

TEST_F(WorkbenchServerTest, NamedVariablesTuneTheReceivers) {
  Cycles();
  EXPECT_EQ(Post("/api/named", R"({"name": "VOR1_FREQ", "value": 113.45})").first, 200);
  Cycles();
  json s = State();
  ASSERT_EQ(s["events"].size(), 1u) << s["events"].dump();
  const json& e = s["events"][0];
  EXPECT_EQ(e["event_hex"], "0x100AC");
  EXPECT_EQ(e["value_hex"], "0x1345");
  EXPECT_EQ(e["text"], "VOR 1 tuned to 113.45");
  EXPECT_EQ(e["gauge"], "pyr.bkv-3");
  EXPECT_DOUBLE_EQ(Num(s["receivers"]["vor1"]), 113.45);
  for (const auto& n : s["named"]) {
    if (n["name"] == "VOR1_FREQ") {
      EXPECT_EQ(n["value"], 113.45);
    }
  }
  // The same value again sends nothing.
  Post("/api/named", R"({"name": "VOR1_FREQ", "value": 113.45})");
  Cycles();
  EXPECT_EQ(State()["event_count"], 1);
}

TEST_F(WorkbenchServerTest, FramesArePicturesOfTheInstrumentAtTheAskedScale) {
  Cycles();
  for (const char* format : {"png", "bmp"}) {
    auto r = client->Get((std::string("/api/gauges/Qx.Morvane.Radalt/frame.") + format + "?scale=2").c_str());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    const std::string& b = r->body;
    uint32_t w, h;
    if (std::string(format) == "png") {
      ASSERT_EQ(b.substr(1, 3), "PNG");
      w = (uint8_t(b[16]) << 24) | (uint8_t(b[17]) << 16) | (uint8_t(b[18]) << 8) | uint8_t(b[19]);
      h = (uint8_t(b[20]) << 24) | (uint8_t(b[21]) << 16) | (uint8_t(b[22]) << 8) | uint8_t(b[23]);
    } else {
      ASSERT_EQ(b.substr(0, 2), "BM");
      w = uint8_t(b[18]) | (uint8_t(b[19]) << 8);
      h = uint8_t(b[22]) | (uint8_t(b[23]) << 8);
      EXPECT_EQ(b.size(), 54 + ((w * 3 + 3) & ~3u) * h);
    }
    EXPECT_EQ(w, 2u * 302);  // the dial's 302 x 302 pixels, twice
    EXPECT_EQ(h, 2u * 302);
    // A caller that has this version gets no picture.
    std::string version = r->get_header_value("X-Picture-Version");
    auto again = client->Get(
        (std::string("/api/gauges/Qx.Morvane.Radalt/frame.") + format + "?scale=2&have=" + version).c_str());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 204);
  }
  // The whole panel in one answer: an index of six pictures.
  auto r = client->Get("/api/panel?state=1");
  ASSERT_TRUE(r);
  ASSERT_GE(r->body.size(), 4u);
  uint32_t n = uint8_t(r->body[0]) | (uint8_t(r->body[1]) << 8) | (uint8_t(r->body[2]) << 16) |
               (uint32_t(uint8_t(r->body[3])) << 24);
  json head = json::parse(r->body.substr(4, n), nullptr, false);
  ASSERT_TRUE(head.is_object()) << r->body.substr(0, 200);
  ASSERT_EQ(head["pictures"].size(), 6u);
  size_t total = 0;
  for (const auto& p : head["pictures"]) total += static_cast<size_t>(Num(p["length"]));
  EXPECT_EQ(r->body.size(), 4 + n + total);
  EXPECT_TRUE(head["state"].contains("gauges"));
}

TEST_F(WorkbenchServerTest, SeekingBackRestartsTheModulesAndReplaysTheFlight) {
  json s = SeekTo(100);
  // By 100 s the flight has turned both pointers to ADF and tuned VOR 1.
  EXPECT_EQ(Element(s, "pyr.bkv-3", "root/1")["value"], 2.0);
  EXPECT_EQ(Element(s, "pyr.bkv-3", "root/2")["value"], 2.0);
  EXPECT_TRUE(HasEvent(s, 0x100AC, 0x1345));
  EXPECT_TRUE(HasEvent(s, 0x100B2, 0x350));
  // Each event carries the simulated time it was sent at: the flight
  // writes VOR1_FREQ at 40 s, and the indicator tunes at its next cycle.
  for (const auto& e : s["events"])
    if (e["event"] == 0x100AC) {
      EXPECT_GT(Num(e["time"]), 40.0) << e.dump();
      EXPECT_LT(Num(e["time"]), 41.0) << e.dump();
    }
  const double run = Num(s["run"]);

  s = SeekTo(50);
  EXPECT_GT(Num(s["run"]), run);
  // Fresh modules: both selectors back on VOR; the log holds this run only.
  EXPECT_EQ(Element(s, "pyr.bkv-3", "root/1")["value"], 1.0);
  EXPECT_EQ(Element(s, "pyr.bkv-3", "root/2")["value"], 1.0);
  EXPECT_TRUE(HasEvent(s, 0x100AC, 0x1345));
  EXPECT_FALSE(HasEvent(s, 0x100B2, 0x350));
  for (const auto& g : s["gauges"]) EXPECT_EQ(g["status"], "running") << g["name"];
}

TEST_F(WorkbenchServerTest, AScenarioOfOneInstrumentRunsOnThePanel) {
  std::ifstream in(std::string(SCENARIO_DIR) + "/rmi/life_cycle_and_clicks.scn");
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  json body = {{"name", "life_cycle_and_clicks.scn"}, {"text", text.str()}};
  ASSERT_EQ(Post("/api/scenario", body.dump()).first, 200);
  json s = SeekTo(600);
  EXPECT_EQ(s["scenario"]["error"], "");
  EXPECT_EQ(s["scenario"]["done"], true);
  EXPECT_EQ(s["scenario"]["name"], "life_cycle_and_clicks.scn");
  // Its unnamed clicks went to the indicator, and its closing `kill` ended
  // the indicator alone: the rest of the panel runs on.
  EXPECT_EQ(Gauge(s, "pyr.bkv-3")["status"], "killed");
  for (const char* other : {"ZT.KV-001", "VAZO_HOEHE_FEIN", "Qx.Morvane.Radalt", "Qx.Morvane.Rpm", "VAZO_DUAL_DME"})
    EXPECT_EQ(Gauge(s, other)["status"], "running") << other;
  EXPECT_TRUE(s["faults"].empty()) << s["faults"].dump();
}

TEST_F(WorkbenchServerTest, AFaultOfOneModuleShowsAndTheOthersKeepRunning) {
  // Updating a module after its kill routine is a fault the host reports.
  ASSERT_EQ(Post("/api/scenario", R"({"text": "kill Qx.Morvane.Rpm\nupdate Qx.Morvane.Rpm\n"})").first, 200);
  Post("/api/play", R"({"playing": true})");
  const double before = Num(State()["cycles"]);
  Cycles(3);
  json s = State();
  ASSERT_FALSE(s["faults"].empty());
  EXPECT_EQ(s["faults"][0]["gauge"], "Qx.Morvane.Rpm");
  EXPECT_NE(Str(s["faults"][0]["text"]).find("kill"), std::string::npos) << s["faults"].dump();
  EXPECT_EQ(Gauge(s, "Qx.Morvane.Rpm")["status"], "killed");
  for (const char* other : {"ZT.KV-001", "VAZO_HOEHE_FEIN", "pyr.bkv-3", "Qx.Morvane.Radalt", "VAZO_DUAL_DME"})
    EXPECT_EQ(Gauge(s, other)["status"], "running") << other;
  EXPECT_GE(Num(s["cycles"]), before + 3);
  // A killed instrument takes no clicks, and says so.
  EXPECT_EQ(Post("/api/gauges/Qx.Morvane.Rpm/click", R"({"x": 10, "y": 10})").first, 409);
}

TEST_F(WorkbenchServerTest, ARebuiltModuleIsReloadedAndTheSimulationGoesOn) {
  Close();
  fs::path dir = fs::temp_directory_path() / ("workbench-reload-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "Qx.Morvane.Radalt.so";
  const fs::path original = fs::path(kModules) / "Qx.Morvane.Radalt.so";
  fs::copy_file(original, file, fs::copy_options::overwrite_existing);
  auto stamp = [&](int seconds_ago) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
  };
  stamp(20);
  Open(dir.string(), {"Qx.Morvane.Radalt"});

  SeekTo(5);
  Post("/api/gauges/Qx.Morvane.Radalt/click", R"({"x": 290, "y": 270})");  // decision height up 2 m
  Cycles();
  EXPECT_EQ(Element(State(), "Qx.Morvane.Radalt", "root/0/0")["value"], 32.0);
  EXPECT_EQ(wb->CheckReloads(), 0);  // nothing changed

  // A rebuild: new file, new time. The module starts afresh (its decision
  // height is the one it loads with), the host's time goes on.
  fs::copy_file(original, file, fs::copy_options::overwrite_existing);
  stamp(10);
  EXPECT_EQ(wb->CheckReloads(), 1);
  Cycles();
  json s = State();
  EXPECT_EQ(Element(s, "Qx.Morvane.Radalt", "root/0/0")["value"], 30.0);
  EXPECT_EQ(Gauge(s, "Qx.Morvane.Radalt")["status"], "running");
  EXPECT_EQ(Gauge(s, "Qx.Morvane.Radalt")["reloads"], 1);
  EXPECT_DOUBLE_EQ(Num(s["time"]), 5.0);

  // A file that is no module: the instrument is off the panel with the
  // reason, the server goes on, and the next good build comes back.
  { std::ofstream(file, std::ios::trunc) << "not a library"; }
  stamp(5);
  EXPECT_EQ(wb->CheckReloads(), 1);
  s = State();
  EXPECT_EQ(Gauge(s, "Qx.Morvane.Radalt")["status"], "not loaded");
  EXPECT_FALSE(Str(Gauge(s, "Qx.Morvane.Radalt")["error"]).empty());
  fs::copy_file(original, file, fs::copy_options::overwrite_existing);
  stamp(2);
  EXPECT_EQ(wb->CheckReloads(), 1);
  Cycles();
  EXPECT_EQ(Gauge(State(), "Qx.Morvane.Radalt")["status"], "running");

  Close();
  fs::remove_all(dir);
}

// ------------------------------------------------- what must be refused

// Each finding of a foreign page or a stray request, with what it must get.
TEST_F(WorkbenchServerTest, RefusesForeignPagesWrongHostsAndNonJsonChanges) {
  const std::string own = "127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    httplib::Headers headers;
    const char* type;
    const char* body;
    int status;
  };
  const Case cases[] = {
      {"a foreign page's JSON change",
       "POST",
       "/api/night",
       {{"Origin", "http://localhost:9999"}},
       "application/json",
       R"({"on": true})",
       403},
      {"a foreign page's change, origin 'null'",
       "POST",
       "/api/night",
       {{"Origin", "null"}},
       "application/json",
       R"({"on": true})",
       403},
      {"a no-cors text/plain body", "POST", "/api/night", {}, "text/plain", R"({"on": true})", 415},
      {"a no-cors form body replacing the scenario",
       "POST",
       "/api/scenario",
       {},
       "application/x-www-form-urlencoded",
       R"({"text": "print hi\n"})",
       415},
      {"no content type", "POST", "/api/play", {}, "", R"({"playing": true})", 415},
      {"DNS rebinding: the state under a foreign name",
       "GET",
       "/api/state",
       {{"Host", "attacker.example:" + std::to_string(port)}},
       "",
       "",
       421},
      {"DNS rebinding: the module folder", "GET", "/api/info", {{"Host", "attacker.example"}}, "", "", 421},
      {"the right name on another port", "GET", "/api/state", {{"Host", "127.0.0.1:1"}}, "", "", 421},
      {"a change under a foreign name",
       "POST",
       "/api/night",
       {{"Host", "attacker.example"}},
       "application/json",
       R"({"on": true})",
       421},
      {"a cross-site read",
       "GET",
       "/api/state",
       {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "cors"}},
       "",
       "",
       403},
      {"an <img> on a page of another local port",
       "GET",
       "/api/gauges/ZT.KV-001/frame.png?scale=1.01",
       {{"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Mode", "no-cors"}},
       "",
       "",
       403},
      {"the page in a foreign frame",
       "GET",
       "/",
       {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "iframe"}},
       "",
       "",
       200},
  };
  for (const Case& c : cases) {
    httplib::Headers headers = c.headers;
    httplib::Result r =
        std::string(c.method) == "GET" ? client->Get(c.path, headers) : client->Post(c.path, headers, c.body, c.type);
    ASSERT_TRUE(r) << c.what << ": no answer";
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    // Every answer forbids frames, sniffing and use by other sites.
    EXPECT_NE(r->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos)
        << c.what;
    EXPECT_NE(r->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos) << c.what;
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << c.what;
    EXPECT_EQ(r->get_header_value("Cross-Origin-Resource-Policy"), "same-origin") << c.what;
    if (c.status != 200) {
      EXPECT_NE(Str(json::parse(r->body, nullptr, false)["error"]), "") << c.what << ": " << r->body;
    }
  }
  // Nothing of it reached the panel.
  json s = State();
  EXPECT_EQ(s["night"], false);
  EXPECT_EQ(s["playing"], false);
  EXPECT_EQ(s["scenario"]["name"], "flight.scn");

  // What the page and the user do is answered: the loopback names, the
  // page's own origin, the user typing the address.
  const Case allowed[] = {
      {"localhost", "GET", "/api/state", {{"Host", "localhost:" + std::to_string(port)}}, "", "", 200},
      {"[::1]", "GET", "/api/state", {{"Host", "[::1]:" + std::to_string(port)}}, "", "", 200},
      {"the page's fetch", "GET", "/api/state", {{"Sec-Fetch-Site", "same-origin"}}, "", "", 200},
      {"the address typed", "GET", "/", {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Mode", "navigate"}}, "", "", 200},
      {"a link from another page",
       "GET",
       "/",
       {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}},
       "",
       "",
       200},
      {"the page's change",
       "POST",
       "/api/night",
       {{"Origin", "http://" + own}, {"Sec-Fetch-Site", "same-origin"}},
       "application/json; charset=utf-8",
       R"({"on": true})",
       200},
  };
  for (const Case& c : allowed) {
    httplib::Result r = std::string(c.method) == "GET" ? client->Get(c.path, c.headers)
                                                       : client->Post(c.path, c.headers, c.body, c.type);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
  }
  EXPECT_EQ(State()["night"], true);
}

// A scenario is code the page hands over: it may not load a library from
// anywhere, nor hold the host for long. The message names the rule.
TEST_F(WorkbenchServerTest, ScenariosThatReachOutsideOrRunAwayAreRefusedWithTheRule) {
  struct Case {
    std::string text;
    const char* rule;  // a part of the message
  };
  const std::string libc = "/lib/x86_64-linux-gnu/libc.so.6";
  std::string eleven_thousand;
  for (int i = 0; i < 11; ++i) eleven_thousand += "cycle 1000\n";
  const Case cases[] = {
      {"load " + libc + "\n", "only from its module folder"},
      {"load /no/such/folder/libc.so.6\n", "only from its module folder"},
      {"load ../" + fs::path(kModules).filename().string() + "/../x.so\n", "only from its module folder"},
      {"load /etc/ZT.KV-001.so\n", "only from its module folder"},
      {"cycle 10000000\n", "at most 1000 cycles"},
      {"cycle 20000\n", "at most 1000 cycles"},
      {"cycle 1001\n", "at most 1000 cycles"},
      {eleven_thousand, "at most 10000 cycles"},
      {"rate 1000\nat 36000\n", "whole rates from 1 to 100"},
      {"rate 18.5\n", "whole rates"},
      {"at 1e9\n", "at most 36000 seconds"},
      {"advance 36001\n", "at most 36000 seconds"},
      {"at 35000\nadvance 35000\n", "runs past 36000 seconds"},
      {"set altitude 1000 over 1e9\n", "runs past 36000 seconds"},
  };
  std::string outside_message;
  for (const Case& c : cases) {
    auto [status, j] = Post("/api/scenario", json{{"name", "x.scn"}, {"text", c.text}}.dump());
    EXPECT_EQ(status, 400) << c.text;
    EXPECT_NE(Str(j["error"]).find(c.rule), std::string::npos) << c.text << " -> " << j.dump();
    // The message is the same whether the file exists or not.
    if (c.text.find("libc.so.6") != std::string::npos) {
      std::string message = Str(j["error"]);
      EXPECT_EQ(message.find("ELF"), std::string::npos) << message;
      EXPECT_EQ(message.find("No such"), std::string::npos) << message;
      if (outside_message.empty())
        outside_message = message;
      else
        EXPECT_EQ(message, outside_message);
    }
  }
  EXPECT_EQ(State()["scenario"]["name"], "flight.scn");

  // The module folder itself, by name or by path, is fine.
  for (const std::string& load : {std::string("Qx.Morvane.Rpm"), kModules + "/Qx.Morvane.Radalt.so"}) {
    auto [status, j] = Post("/api/scenario", json{{"text", "load " + load + "\nstart\ncycle 1000\n"}}.dump());
    EXPECT_EQ(status, 200) << load << ": " << j.dump();
  }
}

// The scenario the user names on the command line is the user's own: its
// `load` may name any file. The same text from a request is refused.
TEST(WorkbenchUserScenario, MayLoadAModuleFromAnyFolder) {
  fs::path dir = fs::temp_directory_path() / ("workbench-elsewhere-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::copy_file(fs::path(kModules) / "Qx.Morvane.Rpm.so", dir / "Spare.Rpm.so", fs::copy_options::overwrite_existing);
  const std::string text = "load " + (dir / "Spare.Rpm.so").string() + "\nstart\n";
  workbench::Options o;
  o.module_dir = kModules;
  o.modules = {"Qx.Morvane.Radalt"};
  o.watch_modules = false;
  o.scenario_name = "mine.scn";
  o.scenario_text = text;
  {
    workbench::Workbench wb(o);
    wb.Tick(0.1);
    json s = wb.State();
    EXPECT_EQ(s["scenario"]["error"], "");
    bool running = false;
    for (const auto& g : s["gauges"]) running |= g["name"] == "Spare.Rpm" && g["status"] == "running";
    EXPECT_TRUE(running) << s["gauges"].dump().substr(0, 500);
    // Restarted on request from where the scenario loaded it: a module
    // loaded afresh, whose count of cycles begins again.
    auto cycles = [&] {
      const json state = wb.State();
      for (const auto& g : state["gauges"])
        if (g["name"] == "Spare.Rpm") return g["cycles"].get<int>();
      return -1;
    };
    for (int i = 0; i < 5; ++i) wb.Tick(0.1);
    const int before = cycles();
    ASSERT_GE(before, 5);
    wb.Restart("Spare.Rpm");
    wb.Tick(0.1);
    s = wb.State();
    running = false;
    for (const auto& g : s["gauges"]) running |= g["name"] == "Spare.Rpm" && g["status"] == "running";
    EXPECT_TRUE(running) << s["gauges"].dump().substr(0, 500);
    EXPECT_LT(cycles(), before);
    ASSERT_FALSE(s["notes"].empty());
    EXPECT_EQ(s["notes"].back()["text"], "restarted Spare.Rpm") << s["notes"].dump();
    EXPECT_THROW(wb.Restart("No.Such.Module"), workbench::RequestError);
    try {
      wb.LoadScenario("posted.scn", text);
      ADD_FAILURE() << "a posted scenario loaded " << dir;
    } catch (const workbench::RequestError& e) {
      EXPECT_EQ(e.status, 400);
      EXPECT_NE(std::string(e.what()).find("only from its module folder"), std::string::npos) << e.what();
    }
  }
  fs::remove_all(dir);
}

// A seek to the end of a ten-hour scenario runs on its own thread in
// slices: the state keeps being answered, showing the progress, and a new
// seek (or scenario) replaces it.
TEST_F(WorkbenchServerTest, ALongSeekRunsInSlicesAndTheStateIsAnsweredMeanwhile) {
  ASSERT_EQ(Post("/api/scenario", json{{"name", "long.scn"}, {"text", "rate 100\nat 36000\n"}}.dump()).first, 200);
  auto [status, j] = Post("/api/seek", R"({"time": 36000})");
  ASSERT_EQ(status, 202) << j.dump();
  // 3.6 million panel cycles are far from done when these are answered.
  json s = State();
  EXPECT_EQ(s["seek"]["active"], true) << s["seek"].dump();
  EXPECT_EQ(Num(s["seek"]["target"]), 36000.0);
  EXPECT_LT(Num(s["seek"]["progress"]), 1.0);
  EXPECT_EQ(Post("/api/gauges/VAZO_HOEHE_FEIN/click", R"({"x": 174, "y": 329})").first, 200);
  s = WaitFor([](const json& st) { return Num(st["time"]) > 1.0; }, "the seek to move on");
  EXPECT_EQ(s["seek"]["active"], true);

  // Seeking back ends it: the panel restarts and stands at 2 s.
  s = SeekTo(2);
  EXPECT_EQ(s["seek"]["active"], false);
  EXPECT_EQ(Num(s["seek"]["progress"]), 1.0);
}

// The picture cache holds the page's zoom steps within a byte budget, however
// many scales are asked for, by frames or by whole panels.
TEST_F(WorkbenchServerTest, PicturesComeAtTheZoomStepsAndTheCacheStaysWithinItsBudget) {
  Cycles();
  for (int i = 0; i <= 56; i += (i < 24 ? 1 : 8)) {  // 0.5 to 4
    const double scale = 0.5 + i * 0.0625;
    const std::string q = "scale=" + std::to_string(scale) + (i % 2 ? "&overlay=1" : "");
    for (const char* path : {"/api/gauges/Qx.Morvane.Radalt/frame.bmp?", "/api/gauges/ZT.KV-001/frame.png?"}) {
      auto r = client->Get((path + q).c_str());
      ASSERT_TRUE(r) << path << q;
      ASSERT_EQ(r->status, 200) << path << q << ": " << r->body;
    }
    for (const char* format : {"rgba", "bmp"}) {
      auto r = client->Get(("/api/panel?format=" + std::string(format) + "&" + q).c_str());
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 200) << r->body;
    }
    EXPECT_LE(wb->PictureCacheBytes(), 6 * workbench::Workbench::kPictureCacheBytesPerGauge) << "scale " << scale;
  }
  EXPECT_GT(wb->PictureCacheBytes(), 0u);

  // A scale between steps is drawn at the nearest step: 1.2 at 1, 1.3 at 1.5.
  struct Case {
    double scale;
    int width;
  };
  for (const Case& c :
       {Case{1.2, 302}, Case{1.3, 453}, Case{0.6, 151}, Case{1.9, 604}, Case{3.2, 906}, Case{3.9, 1208}}) {
    auto r = client->Get(("/api/gauges/Qx.Morvane.Radalt/frame.bmp?scale=" + std::to_string(c.scale)).c_str());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    const std::string& b = r->body;
    ASSERT_GE(b.size(), 26u);
    EXPECT_EQ(uint8_t(b[18]) | (uint8_t(b[19]) << 8), c.width) << c.scale;
  }
  // Outside the steps' range: refused.
  for (const char* scale : {"0.25", "4.5", "5"})
    EXPECT_EQ(Get(std::string("/api/gauges/ZT.KV-001/frame.png?scale=") + scale).first, 400) << scale;
}

// A raw TCP connection to the server, for clients that misbehave.
int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True once the server has closed the connection (read gives 0 or an
// error); false if it is still open at the hang deadline.
bool ClosedByServer(int fd) {
  timeval tv{static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(kHang).count()), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buffer[4096];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

TEST_F(WorkbenchServerTest, IdleAndSlowClientsLeaveRoomForANewOne) {
  // Clients that hold their connections for as long as the server lets
  // them: 20 idle after connecting, 20 sending a request's headers a byte
  // at a time. With no deadlines at all, a new client is still served.
  Close();
  workbench::ServerLimits patient;
  patient.request_deadline = patient.idle_timeout = std::chrono::hours(1);
  Open(kModules, {"Qx.Morvane.Radalt"}, patient);
  std::vector<int> idle, slow;
  for (int i = 0; i < 20; ++i) idle.push_back(Connect(port));
  for (int i = 0; i < 20; ++i) slow.push_back(Connect(port));
  for (int fd : idle) ASSERT_GE(fd, 0);
  for (int fd : slow) ASSERT_GE(fd, 0);
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    const std::string request = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(10000, 'a');
    for (size_t at = 0; at < request.size() && !stop; ++at) {
      for (int fd : slow) send(fd, &request[at], 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let them take their workers
  auto fresh = MakeClient(port, server->secret());
  auto r = fresh->Get("/api/state");
  stop = true;
  trickle.join();
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  for (int fd : idle) close(fd);
  for (int fd : slow) close(fd);

  // With deadlines, the server itself closes an idle connection and one
  // whose request does not arrive in time, and frees their workers.
  Close();
  workbench::ServerLimits strict;
  strict.workers = 2;
  strict.request_deadline = std::chrono::milliseconds(300);
  strict.idle_timeout = std::chrono::milliseconds(300);
  Open(kModules, {"Qx.Morvane.Radalt"}, strict);
  int lazy = Connect(port);
  int dribbler = Connect(port);
  ASSERT_GE(lazy, 0);
  ASSERT_GE(dribbler, 0);
  std::atomic<bool> closed{false};
  std::thread drip([&] {
    const char* part = "GET /api/state HTTP/1.1\r\nX-Slow: ";
    send(dribbler, part, std::strlen(part), MSG_NOSIGNAL);
    while (!closed && send(dribbler, "a", 1, MSG_NOSIGNAL) == 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  EXPECT_TRUE(ClosedByServer(lazy));
  EXPECT_TRUE(ClosedByServer(dribbler));
  closed = true;
  drip.join();
  close(lazy);
  close(dribbler);
  auto after = MakeClient(port, server->secret());
  auto again = after->Get("/api/state");
  ASSERT_TRUE(again) << httplib::to_string(again.error());
  EXPECT_EQ(again->status, 200);
}

// Requests sent together on one connection (pipelined) are each answered.
TEST_F(WorkbenchServerTest, RequestsSentTogetherAreEachAnswered) {
  int fd = Connect(port);
  ASSERT_GE(fd, 0);
  const std::string host =
      "Host: 127.0.0.1:" + std::to_string(port) + "\r\nX-Workbench-Secret: " + server->secret() + "\r\n";
  const std::string two =
      "GET /api/state HTTP/1.1\r\n" + host + "\r\nGET /api/info HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  ASSERT_EQ(send(fd, two.data(), two.size(), MSG_NOSIGNAL), static_cast<ssize_t>(two.size()));
  timeval tv{static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(kHang).count()), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string answers;
  char buffer[65536];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answers.append(buffer, static_cast<size_t>(n));
  close(fd);
  size_t ok = 0;
  for (size_t at = 0; (at = answers.find("HTTP/1.1 200", at)) != std::string::npos; ++at) ++ok;
  EXPECT_EQ(ok, 2u) << answers.substr(0, 300);
  EXPECT_NE(answers.find("\"variables\""), std::string::npos);  // the second one, /api/info
}

// ------------------------------------------- modules that throw, signals

TEST_F(WorkbenchServerTest, AModuleThatThrowsInItsStartUpIsAFaultNotTheEnd) {
  Close();
  fs::path dir = fs::temp_directory_path() / ("workbench-throws-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path throwing = dir / "throws_on_install.so";
  fs::copy_file(THROWING_MODULE, throwing, fs::copy_options::overwrite_existing);
  fs::copy_file(fs::path(kModules) / "Qx.Morvane.Radalt.so", dir / "Qx.Morvane.Radalt.so",
                fs::copy_options::overwrite_existing);
  fs::last_write_time(throwing, fs::file_time_type::clock::now() - std::chrono::seconds(20));
  Open(dir.string(), {"throws_on_install", "Qx.Morvane.Radalt"});

  auto check = [&](const char* when) {
    json s = State();
    EXPECT_EQ(Gauge(s, "throws_on_install")["status"], "not loaded") << when;
    const std::string error = Str(Gauge(s, "throws_on_install")["error"]);
    EXPECT_NE(error.find("install routine gave up"), std::string::npos) << when << ": " << error;
    bool faulted = false;
    for (const auto& f : s["faults"])
      faulted |= f["gauge"] == "throws_on_install" && Str(f["text"]).find("gave up") != std::string::npos;
    EXPECT_TRUE(faulted) << when << ": " << s["faults"].dump();
    EXPECT_EQ(Gauge(s, "Qx.Morvane.Radalt")["status"], "running") << when;
  };
  check("at start");
  // Rebuilt, and throwing again: the live reload catches it too.
  fs::last_write_time(throwing, fs::file_time_type::clock::now() - std::chrono::seconds(10));
  EXPECT_EQ(wb->CheckReloads(), 1);
  Cycles();
  check("after the reload");
  // And seeking back restarts the panel, through the same start-up.
  SeekTo(0);
  check("after a restart");
  Close();
  fs::remove_all(dir);
}

// The start time of this process as /proc shows it (field 22 of stat).
std::string OwnStart() {
  std::string stat = ReadFile("/proc/self/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  return field;
}

TEST(WorkbenchModuleCopies, FoldersOfWorkbenchesThatAreGoneAreRemovedAtStart) {
  fs::path temp = fs::temp_directory_path() / ("workbench-temp-" + std::to_string(::getpid()));
  fs::remove_all(temp);
  fs::create_directories(temp);
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  struct Folder {
    const char* name;
    std::string owner;  // "" : no owner file
    bool kept;
  };
  const Folder folders[] = {
      {"gauge-workbench-dead01", std::to_string(dead) + " 12345", false},
      {"gauge-workbench-reused", std::to_string(::getpid()) + " 1", false},  // this id, another start
      {"gauge-workbench-alive1", std::to_string(::getpid()) + " " + OwnStart(), true},
      {"gauge-workbench-nowner", "", true},  // just made, owner not written yet
      {"gauge-workbench-other-name", std::to_string(dead) + " 1", true},
      {"unrelated", std::to_string(dead) + " 1", true},
  };
  for (const Folder& f : folders) {
    fs::create_directories(temp / f.name / "load1");
    std::ofstream(temp / f.name / "load1" / "ZT.KV-001.so") << "copy";
    if (!f.owner.empty()) std::ofstream(temp / f.name / "owner") << f.owner << "\n";
  }
  EXPECT_EQ(workbench::RemoveStaleModuleCopies(temp), 2);
  for (const Folder& f : folders) EXPECT_EQ(fs::exists(temp / f.name), f.kept) << f.name;

  // A workbench started in that temporary folder removes what is stale, and
  // its own folder survives the next one's start while it runs.
  fs::create_directories(temp / "gauge-workbench-dead02");
  std::ofstream(temp / "gauge-workbench-dead02" / "owner") << dead << " 12345\n";
  setenv("TMPDIR", temp.c_str(), 1);
  {
    workbench::Options o;
    o.module_dir = kModules;
    o.modules = {"Qx.Morvane.Radalt"};
    o.watch_modules = false;
    workbench::Workbench wb(o);
    EXPECT_FALSE(fs::exists(temp / "gauge-workbench-dead02"));
    EXPECT_EQ(workbench::RemoveStaleModuleCopies(temp), 0);
    // Still after hours of running: the folder is known by its owner, not
    // by how recently it changed.
    for (const auto& e : fs::directory_iterator(temp)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("gauge-workbench-", 0) == 0 &&
          std::none_of(std::begin(folders), std::end(folders), [&](const Folder& f) { return name == f.name; }))
        fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(2));
    }
    EXPECT_EQ(workbench::RemoveStaleModuleCopies(temp), 0);
  }
  unsetenv("TMPDIR");
  int left = 0;
  for (const auto& e : fs::directory_iterator(temp))
    left += e.path().filename().string().rfind("gauge-workbench-", 0) == 0;
  EXPECT_EQ(left, 3);  // alive1, nowner, other-name: the workbench removed its own
  fs::remove_all(temp);
}

// The program, started as a user starts it, ends on SIGINT or SIGTERM while
// it runs a seek of 3.6 million cycles, and leaves no module copies.
TEST(WorkbenchProgram, EndsPromptlyOnASignalWhateverItIsDoing) {
  for (int sig : {SIGTERM, SIGINT}) {
    fs::path temp = fs::temp_directory_path() / ("workbench-signal-" + std::to_string(::getpid()));
    fs::remove_all(temp);
    fs::create_directories(temp);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    if (child == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      setenv("TMPDIR", temp.c_str(), 1);
      // A clean stop is what is checked, not how fast it is: a loaded
      // machine under the sanitizers may need more than the usual 5 s.
      setenv("GAUGE_WORKBENCH_STOP_GRACE", std::to_string(kHang.count()).c_str(), 1);
      execl(WORKBENCH_BINARY, WORKBENCH_BINARY, "--port", "0", "--modules", GAUGE_MODULE_DIR,
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    char line[512] = {};
    int port = 0;
    while (port == 0 && fgets(line, sizeof line, lines))
      sscanf(line, "Workbench running at http://127.0.0.1:%d/", &port);
    ASSERT_GT(port, 0) << "the workbench did not report its address";
    auto c = MakeClient(port, PageSecret(port));
    auto r = c->Post("/api/scenario", json{{"text", "rate 100\nat 36000\n"}}.dump(), "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    r = c->Post("/api/seek", R"({"time": 36000})", "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 202) << r->body;

    kill(child, sig);
    int status = 0;
    pid_t done = 0;
    const auto until = std::chrono::steady_clock::now() + kHang;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "the workbench did not end on signal " << sig;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "signal " << sig << ": status " << status;
    fclose(lines);
    int copies = 0;
    for (const auto& e : fs::directory_iterator(temp))
      copies += e.path().filename().string().rfind("gauge-workbench-", 0) == 0;
    EXPECT_EQ(copies, 0) << "signal " << sig;
    fs::remove_all(temp);
  }
}

// What keeps the workbench from starting is a run that could not be made:
// exit status 2, as for every tool, with the reason on stderr: for a file,
// each problem at its file and line.
TEST(WorkbenchProgram, CannotStartIsStatusTwo) {
  const std::string binary = WORKBENCH_BINARY;
  const fs::path dir = fs::temp_directory_path() / ("workbench-start-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "unknown.layout") << "# the panel\ngauge ZT.KV-001 at 0 0 width 100\n"
                                        << "gauge No.Such.Module at 200 0 width 100\n";
  std::ofstream(dir / "bad.scn") << "print ok\ncyle 3\nset altitud 5\n";
  std::ofstream(dir / "outside.layout") << "panel 300 200\n\ngauge ZT.KV-001 at 250 0 width 100\n";
  std::ofstream(dir / "small.layout") << "gauge ZT.KV-001 at 0 0 width 5\n";
  const struct {
    std::string args;
    std::vector<std::string> says;  // on stderr, each a line
  } cases[] = {
      {"--port 0 --layout /nonexistent/panel.layout", {"panel.layout"}},
      {"--port 0 --layout " + (dir / "unknown.layout").string(),
       {"gauge-workbench: unknown.layout:3: no module No.Such.Module"}},
      {"--port 0 --layout " + (dir / "outside.layout").string(),
       {"gauge-workbench: outside.layout:3: ZT.KV-001 at 250 0, 100 x"}},
      {"--port 0 --layout " + (dir / "small.layout").string(),
       {"gauge-workbench: small.layout:1: ZT.KV-001 would be 5 x"}},
      {"--port 0 --scenario /nonexistent/a.scn", {"a.scn"}},
      {"--port 0 --scenario " + (dir / "bad.scn").string(),
       {"gauge-workbench: bad.scn:2: unknown command 'cyle'", "gauge-workbench: bad.scn:3: 'altitud'"}},
      {"--port 0 --host 192.0.2.1", {"192.0.2.1"}},
      {"--no-such-option", {"--no-such-option"}},
      {"--port 0 --modules /nonexistent", {}},
  };
  for (const auto& c : cases) {
    // A workbench that starts after all serves until the deadline, which
    // only that reaches: then `timeout` ends it with status 124.
    FILE* p = popen(("timeout 120 " + binary + " --modules " + GAUGE_MODULE_DIR + " " + c.args + " 2>&1").c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    const int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status)) << c.args;
    EXPECT_EQ(WEXITSTATUS(status), 2) << c.args << "\n" << out;
    for (const std::string& s : c.says) EXPECT_NE(out.find(s), std::string::npos) << c.args << "\n" << out;
  }
  fs::remove_all(dir);
}

}  // namespace
