// The workbench's server on an ephemeral loopback port: what it refuses,
// what it passes to the instruments, replay on seeking back, faults, and
// reloading a rebuilt module.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <httplib.h>

#include "server.h"
#include "workbench.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kModules = GAUGE_MODULE_DIR;

class WorkbenchServerTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(kModules, workbench::DefaultModules()); }
  void TearDown() override { Close(); }

  void Open(const std::string& dir, const std::vector<std::string>& modules) {
    workbench::Options o;
    o.module_dir = dir;
    o.modules = modules;
    o.playing = false;  // the tests drive the loop themselves
    o.watch_modules = false;
    wb = std::make_unique<workbench::Workbench>(o);
    server = std::make_unique<workbench::Server>(*wb);
    port = server->Bind(workbench::kDefaultListenAddress, 0);
    server->Start();
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
  }
  void Close() {
    if (server) server->Stop();
    server.reset();
    wb.reset();
  }

  std::pair<int, json> Get(const std::string& path) {
    auto r = client->Get(path.c_str());
    EXPECT_TRUE(r) << path;
    if (!r) return {0, json()};
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  std::pair<int, json> Post(const std::string& path, const std::string& body) {
    auto r = client->Post(path.c_str(), body, "application/json");
    EXPECT_TRUE(r) << path;
    if (!r) return {0, json()};
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  json State() { return Get("/api/state").second; }
  void Cycles(int n = 2) {
    for (int i = 0; i < n; ++i) wb->Tick(1.0 / 30);
  }

  static json Gauge(const json& state, const std::string& name) {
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
  EXPECT_NE(r->body.find("<script src=\"app.js\">"), std::string::npos);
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
    EXPECT_TRUE(j.is_object() && j.contains("error") && j["error"].is_string() && !j["error"].get<std::string>().empty())
        << c.path << ": " << r->body;
  }
  // The refused scenario names the line and the word it stumbled on.
  auto [status, j] = Post("/api/scenario", R"({"name": "x.scn", "text": "print ok\nfly to the moon\n"})");
  EXPECT_EQ(status, 400);
  EXPECT_NE(j["error"].get<std::string>().find("x.scn:2"), std::string::npos) << j.dump();

  // Nothing was changed by the refused requests, and the server still serves.
  json s = State();
  EXPECT_EQ(s["vars"]["74"], 0.0);
  EXPECT_EQ(s["speed"], 1.0);
  EXPECT_EQ(s["event_count"], 0);
  EXPECT_EQ(s["scenario"]["name"], "flight.scn");
  EXPECT_EQ(Get("/api/info").first, 200);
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
  EXPECT_FALSE(hover["help_text"].get<std::string>().empty());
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
  EXPECT_DOUBLE_EQ(s["receivers"]["vor1"].get<double>(), 113.45);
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
    auto again = client->Get((std::string("/api/gauges/Qx.Morvane.Radalt/frame.") + format + "?scale=2&have=" + version).c_str());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 204);
  }
  // The whole panel in one answer: an index of six pictures.
  auto r = client->Get("/api/panel?state=1");
  ASSERT_TRUE(r);
  ASSERT_GE(r->body.size(), 4u);
  uint32_t n = uint8_t(r->body[0]) | (uint8_t(r->body[1]) << 8) | (uint8_t(r->body[2]) << 16) | (uint32_t(uint8_t(r->body[3])) << 24);
  json head = json::parse(r->body.substr(4, n));
  ASSERT_EQ(head["pictures"].size(), 6u);
  size_t total = 0;
  for (const auto& p : head["pictures"]) total += p["length"].get<size_t>();
  EXPECT_EQ(r->body.size(), 4 + n + total);
  EXPECT_TRUE(head["state"].contains("gauges"));
}

TEST_F(WorkbenchServerTest, SeekingBackRestartsTheModulesAndReplaysTheFlight) {
  EXPECT_EQ(Post("/api/seek", R"({"time": 100})").first, 200);
  json s = State();
  EXPECT_DOUBLE_EQ(s["time"].get<double>(), 100.0);
  // By 100 s the flight has turned both pointers to ADF and tuned VOR 1.
  EXPECT_EQ(Element(s, "pyr.bkv-3", "root/1")["value"], 2.0);
  EXPECT_EQ(Element(s, "pyr.bkv-3", "root/2")["value"], 2.0);
  EXPECT_TRUE(HasEvent(s, 0x100AC, 0x1345));
  EXPECT_TRUE(HasEvent(s, 0x100B2, 0x350));
  const uint64_t run = s["run"];

  EXPECT_EQ(Post("/api/seek", R"({"time": 50})").first, 200);
  s = State();
  EXPECT_DOUBLE_EQ(s["time"].get<double>(), 50.0);
  EXPECT_GT(s["run"].get<uint64_t>(), run);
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
  Post("/api/seek", R"({"time": 600})");
  json s = State();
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
  const uint64_t before = State()["cycles"];
  Cycles(3);
  json s = State();
  ASSERT_FALSE(s["faults"].empty());
  EXPECT_EQ(s["faults"][0]["gauge"], "Qx.Morvane.Rpm");
  EXPECT_NE(s["faults"][0]["text"].get<std::string>().find("kill"), std::string::npos) << s["faults"].dump();
  EXPECT_EQ(Gauge(s, "Qx.Morvane.Rpm")["status"], "killed");
  for (const char* other : {"ZT.KV-001", "VAZO_HOEHE_FEIN", "pyr.bkv-3", "Qx.Morvane.Radalt", "VAZO_DUAL_DME"})
    EXPECT_EQ(Gauge(s, other)["status"], "running") << other;
  EXPECT_GE(s["cycles"].get<uint64_t>(), before + 3);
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

  Post("/api/seek", R"({"time": 5})");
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
  EXPECT_DOUBLE_EQ(s["time"].get<double>(), 5.0);

  // A file that is no module: the instrument is off the panel with the
  // reason, the server goes on, and the next good build comes back.
  { std::ofstream(file, std::ios::trunc) << "not a library"; }
  stamp(5);
  EXPECT_EQ(wb->CheckReloads(), 1);
  s = State();
  EXPECT_EQ(Gauge(s, "Qx.Morvane.Radalt")["status"], "not loaded");
  EXPECT_FALSE(Gauge(s, "Qx.Morvane.Radalt")["error"].get<std::string>().empty());
  fs::copy_file(original, file, fs::copy_options::overwrite_existing);
  stamp(2);
  EXPECT_EQ(wb->CheckReloads(), 1);
  Cycles();
  EXPECT_EQ(Gauge(State(), "Qx.Morvane.Radalt")["status"], "running");

  Close();
  fs::remove_all(dir);
}

}  // namespace
