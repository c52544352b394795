// The workbench's views beside the live panel: the layout's places and
// background, and the calibration of an instrument measured without
// touching the running one.
#include <gtest/gtest.h>

#include <httplib.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "panel_layout.h"
#include "server.h"
#include "workbench.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// No module file watched: nothing on disk changes under these tests.
workbench::Options Unwatched() {
  workbench::Options o;
  o.watch_modules = false;
  return o;
}

class WorkbenchViews : public ::testing::Test {
 protected:
  // Builds a fresh workbench from the options and serves it: paused, modules read from
  // GAUGE_MODULE_DIR, and with a layout the module list is replaced by the layout's instruments in
  // their order. The server binds port 0 and reports the port it got through port(). Every request
  // the client sends carries the server's secret header.
  void Open(std::optional<host::Layout> layout, std::optional<host::render::Image> background = std::nullopt,
            workbench::Options o = Unwatched()) {
    o.module_dir = GAUGE_MODULE_DIR;
    o.playing = false;
    if (layout) {
      o.modules.clear();
      for (const auto& g : layout->gauges) o.modules.push_back(g.module);
    }
    o.layout = std::move(layout);
    o.layout_background = std::move(background);
    wb = std::make_unique<workbench::Workbench>(o);
    server = std::make_unique<workbench::Server>(*wb);
    server->Bind(workbench::kDefaultListenAddress, 0);
    server->Start();
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    client->set_default_headers({{"X-Workbench-Secret", server->secret()}});
  }
  // Only stops the server; the fixture's members are destroyed afterwards in reverse order, server
  // before the workbench it was built from.
  void TearDown() override {
    if (server) server->Stop();
  }
  // A failed request gives an empty (null) json. A reply that is not JSON gives a discarded value
  // instead of throwing, because parse is called with exceptions off.
  json GetJson(const std::string& path, int status = 200) {
    auto r = client->Get(path.c_str());
    EXPECT_TRUE(r) << path;
    if (!r) return {};
    EXPECT_EQ(r->status, status) << path << ": " << r->body;
    return json::parse(r->body, nullptr, false);
  }

  std::unique_ptr<workbench::Workbench> wb;
  std::unique_ptr<workbench::Server> server;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(WorkbenchViews, TheLayoutGivesEachInstrumentItsPlaceAndScale) {
  host::render::Image bg;
  bg.width = 900;
  bg.height = 500;
  bg.pixels.assign(900 * 500, 0x334455);
  // The layout text names no panel size, so the layout takes its width and height from the 900 x
  // 500 background.
  Open(host::ParseLayout("resolution 2\ngauge Qx.Morvane.Radalt at 400 100 width 151\ngauge ZT.KV-001 at 10 20\n",
                         "two.layout"),
       bg);
  const json l = GetJson("/api/layout")["layout"];
  EXPECT_EQ(l["width"], 900);  // the background's size
  EXPECT_EQ(l["height"], 500);
  EXPECT_EQ(l["background"], true);
  ASSERT_EQ(l["gauges"].size(), 2u);
  const json& radalt = l["gauges"][0];
  EXPECT_EQ(radalt["name"], "Qx.Morvane.Radalt");
  EXPECT_EQ(radalt["x"], 400);
  EXPECT_DOUBLE_EQ(radalt["scale"].get<double>(), 0.5);  // 302 pixels drawn 151 wide
  EXPECT_EQ(radalt["height"], 151);
  EXPECT_EQ(l["gauges"][1]["width"], 160);  // 80 mm at 2 pixels per millimetre
  auto png = client->Get("/api/layout/background.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->status, 200);
  EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
  // Byte 0 of the PNG signature is not plain text, so only bytes 1 to 3 are compared.
  EXPECT_EQ(png->body.substr(1, 3), "PNG");
}

TEST_F(WorkbenchViews, WithoutALayoutThereIsNone) {
  Open(std::nullopt);
  EXPECT_TRUE(GetJson("/api/layout")["layout"].is_null());
  GetJson("/api/layout/background.png", 404);
}

TEST_F(WorkbenchViews, CalibrationLeavesTheRunningInstrumentAlone) {
  Open(std::nullopt);
  // Raise the live radio altimeter's decision height: 30 + 2.
  auto click = client->Post("/api/gauges/Qx.Morvane.Radalt/click", R"({"x": 285, "y": 270})", "application/json");
  ASSERT_TRUE(click);
  ASSERT_EQ(click->status, 200) << click->body;
  wb->Tick(1.0 / 30);
  // Returns -1 when the instrument or the element at root/0/0 is missing, so the ASSERT below
  // fails cleanly instead of throwing on a null value.
  auto decision_height = [this] {
    const json state = wb->State();
    for (const auto& g : state["gauges"])
      if (g["name"] == "Qx.Morvane.Radalt")
        for (const auto& e : g["elements"])
          if (e["path"] == "root/0/0") return e["value"].get<double>();
    return -1.0;
  };
  ASSERT_EQ(decision_height(), 32.0);

  const json c = GetJson("/api/gauges/Qx.Morvane.Radalt/calibration");
  ASSERT_EQ(c["needles"].size(), 2u);
  EXPECT_EQ(c["needles"][0]["rows"][0]["what"], "table entry 0, mark");
  // The first needle's first table entry is off by about -0.95, accepted within 0.05.
  EXPECT_NEAR(c["needles"][0]["rows"][0]["deviation"].get<double>(), -0.95, 0.05);
  EXPECT_FALSE(c["findings"].empty());
  auto png = client->Get("/api/gauges/Qx.Morvane.Radalt/calibration.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");

  // A second tick would show any reset that the calibration run made to the live instrument.
  wb->Tick(1.0 / 30);
  EXPECT_EQ(decision_height(), 32.0) << "the calibration ran on a copy of its own";
  GetJson("/api/gauges/no_such/calibration", 404);
}

}  // namespace

// ------------------------------------------------- the layout file, saved

// The layout file the workbench was started with: the page saves moved
// instruments into it, and a change on disk is read again.
class LayoutFile : public WorkbenchViews {
 protected:
  static constexpr const char* kText =
      "# Two instruments.\n"
      "panel 900 500\n"
      "resolution 2   # pixels per millimetre\n"
      "\n"
      "gauge Qx.Morvane.Radalt at 400 100 width 151   # the radio altimeter\n"
      "gauge ZT.KV-001 at 10 20\n";

  void SetUp() override {
    // The process id and the test name keep concurrent runs and separate tests out of each other's
    // directories. remove_all clears anything left by an earlier run.
    dir = fs::temp_directory_path() / ("workbench-layout-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = dir / "two.layout";
    Write(path, kText);
  }
  // The server is built on *wb, so it is stopped and destroyed before the workbench. The directory
  // goes last, once nothing holds the layout file.
  void TearDown() override {
    WorkbenchViews::TearDown();
    server.reset();
    wb.reset();
    fs::remove_all(dir);
  }
  // Binary mode keeps the bytes exact, so Read can compare whole files with no newline
  // translation.
  static void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static std::string Read(const fs::path& p) {
    std::ostringstream s;
    s << std::ifstream(p, std::ios::binary).rdbuf();
    return s.str();
  }
  // Setting layout_path is what gives a save somewhere to write; Open alone leaves it unset.
  void OpenFile(workbench::Options o = Unwatched()) {
    o.layout_path = path.string();
    Open(host::LoadLayout(path.string()), std::nullopt, std::move(o));
  }
  httplib::Result Save(const json& gauges) {
    return client->Post("/api/layout", json{{"gauges", gauges}}.dump(), "application/json");
  }
  // Returns a null json when no instrument has that name.
  json Place(const std::string& name) {
    const json layout = GetJson("/api/layout");
    for (const json& g : layout["layout"]["gauges"])
      if (g["name"] == name) return g;
    return {};
  }
  // Asks until `done` says yes; only a hang misses the deadline.
  template <typename Done>
  bool WaitFor(Done done) {
    // Polls every 50 ms for up to 120 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  fs::path dir, path;
};

TEST(LayoutText, OnlyTheNumbersOfTheMovedLinesChange) {
  const std::string text =
      "\xEF\xBB\xBF# cockpit\r\n"
      "gauge A at 1 2 width 30 # keep\r\n"
      "\tgauge  B  at 5 6\r\n"
      "gauge C at 7 8";
  const host::Layout layout = host::ParseLayout(text, "c.layout");
  // B had no width, so " width 40" is appended. C's width is nullopt and it gets none. Tabs,
  // double spaces, CRLF endings, the leading bytes, the last line with no ending and A's trailing
  // comment all pass through unchanged.
  EXPECT_EQ(workbench::MoveInLayout(text, layout, {{"B", 50, 60, 40}, {"C", 70, 80, std::nullopt}}),
            "\xEF\xBB\xBF# cockpit\r\n"
            "gauge A at 1 2 width 30 # keep\r\n"
            "\tgauge  B  at 50 60 width 40\r\n"
            "gauge C at 70 80");
  // Only the width number changes: 30 becomes 300, and the "# keep" comment after it stays.
  EXPECT_EQ(workbench::MoveInLayout(text, layout, {{"A", 1, 2, 300}}),
            "\xEF\xBB\xBF# cockpit\r\ngauge A at 1 2 width 300 # keep\r\n\tgauge  B  at 5 6\r\ngauge C at 7 8");
  // A name with no gauge line in the text throws instead of adding a line.
  EXPECT_THROW(workbench::MoveInLayout(text, layout, {{"D", 1, 2, std::nullopt}}), host::LayoutError);
}

TEST_F(LayoutFile, SavingWritesTheNewPlacesAndKeepsTheComments) {
  OpenFile();
  // The radio altimeter's entry has no width, so its 151 and its comment are kept. ZT.KV-001 gets
  // " width 200" appended.
  auto r = Save({{{"name", "Qx.Morvane.Radalt"}, {"x", 420}, {"y", 120}},
                 {{"name", "ZT.KV-001"}, {"x", 10}, {"y", 20}, {"width", 200}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(Read(path),
            "# Two instruments.\n"
            "panel 900 500\n"
            "resolution 2   # pixels per millimetre\n"
            "\n"
            "gauge Qx.Morvane.Radalt at 420 120 width 151   # the radio altimeter\n"
            "gauge ZT.KV-001 at 10 20 width 200\n");
  // In use at once, and nothing left beside the file.
  EXPECT_EQ(Place("Qx.Morvane.Radalt")["x"], 420);
  EXPECT_EQ(Place("ZT.KV-001")["width"], 200);
  // Exactly one entry in the directory: no temporary or backup file is left beside the layout.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(LayoutFile, ALayoutTheReaderOrThePanelRefusesIsNotWritten) {
  OpenFile();
  const struct {
    json gauges;
    int status;
    std::string says;
  } cases[] = {
      {json::array({{{"name", "Qx.Morvane.Radalt"}, {"x", 800}, {"y", 100}}}), 400,
       "two.layout:5: Qx.Morvane.Radalt at 800 100, 151 x 151 pixels, reaches beyond the panel's 900 x 500"},
      {json::array({{{"name", "Qx.Morvane.Radalt"}, {"x", -5}, {"y", 100}}}), 400, "two.layout:5: bad x '-5'"},
      {json::array({{{"name", "ZT.KV-001"}, {"x", 10}, {"y", 20}, {"width", 4}}}), 400,
       "two.layout:6: ZT.KV-001 would be 4 x "},
      {json::array({{{"name", "No.Such"}, {"x", 1}, {"y", 1}}}), 400, "No.Such is not placed by the layout file"},
      {json::array({{{"name", "ZT.KV-001"}, {"x", 1.5}, {"y", 1}}}), 400, "'x' must be a whole number"},
      {"not a list", 400, "'gauges' must be a list"},
  };
  for (const auto& c : cases) {
    auto r = Save(c.gauges);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.gauges.dump() << ": " << r->body;
    EXPECT_NE(r->body.find(c.says), std::string::npos) << c.gauges.dump() << ": " << r->body;
    // After each refusal the file must be byte for byte the original.
    EXPECT_EQ(Read(path), kText) << c.gauges.dump();
  }
  // Only the page, with its secret, as JSON.
  httplib::Client stranger("127.0.0.1", server->port());
  const std::string body = json{{"gauges", json::array({{{"name", "ZT.KV-001"}, {"x", 30}, {"y", 20}}})}}.dump();
  auto r = stranger.Post("/api/layout", body, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  r = client->Post("/api/layout", body, "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 415);
  EXPECT_EQ(Read(path), kText);
  // The layout in memory is unchanged as well as the file.
  EXPECT_EQ(Place("Qx.Morvane.Radalt")["x"], 400);
}

TEST_F(LayoutFile, OnlyTheFileTheWorkbenchWasStartedWithIsWritten) {
  // A layout given without its file (as the tests above give one) has none
  // to save into; a request naming another file writes only this one.
  Open(host::LoadLayout(path.string()));
  auto r = Save(json::array({{{"name", "ZT.KV-001"}, {"x", 30}, {"y", 20}}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 409) << r->body;
  server->Stop();
  server.reset();
  wb.reset();
  OpenFile();
  const fs::path other = dir / "other.layout";
  // The extra "path" and "file" keys do not redirect the write: other.layout is never created, and
  // the move lands in two.layout.
  r = client->Post("/api/layout",
                   json{{"path", other.string()},
                        {"file", other.string()},
                        {"gauges", json::array({{{"name", "ZT.KV-001"}, {"x", 30}, {"y", 20}}})}}
                       .dump(),
                   "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_FALSE(fs::exists(other));
  EXPECT_NE(Read(path).find("gauge ZT.KV-001 at 30 20\n"), std::string::npos) << Read(path);
}

TEST_F(LayoutFile, TheLayoutAndScenarioFilesAreReadAgainWhenTheyChange) {
  const fs::path scenario = dir / "watched.scn";
  Write(scenario, "rate 18\nset altitude 100\nat 5\nset altitude 200\n");
  workbench::Options o = Unwatched();
  // Watching is switched on here, and StartLoop below runs the loop that picks up changes on disk.
  o.watch_modules = true;
  o.scenario_path = scenario.string();
  o.scenario_name = "watched.scn";
  o.scenario_text = Read(scenario);
  OpenFile(o);
  wb->StartLoop();
  auto state = [&] { return GetJson("/api/state"); };
  // The scenario's duration comes from its "at 5" line.
  ASSERT_EQ(state()["scenario"]["duration"], 5.0);

  std::string moved = kText;
  // "at 400 100" is 10 characters, replaced in place by "at 300 110".
  moved.replace(moved.find("at 400 100"), 10, "at 300 110");
  Write(path, moved);
  EXPECT_TRUE(WaitFor([&] { return Place("Qx.Morvane.Radalt")["x"] == 300; })) << Place("Qx.Morvane.Radalt");
  EXPECT_EQ(Place("Qx.Morvane.Radalt")["y"], 110);

  // A change that does not read keeps the layout in use and says why.
  Write(path, moved + "gauge ZT.KV-001 at 10 20 wdth 5\n");
  EXPECT_TRUE(WaitFor([&] { return !state()["files"]["layout_error"].get<std::string>().empty(); }));
  EXPECT_NE(state()["files"]["layout_error"].get<std::string>().find("two.layout:7: expected 'gauge NAME at X Y"),
            std::string::npos)
      << state()["files"];
  EXPECT_EQ(GetJson("/api/layout")["layout"]["error"], state()["files"]["layout_error"]);
  EXPECT_EQ(Place("Qx.Morvane.Radalt")["x"], 300);

  Write(scenario, "rate 18\nset altitude 100\nat 9\nset altitude 200\n");
  EXPECT_TRUE(WaitFor([&] { return state()["scenario"]["duration"] == 9.0; })) << state()["scenario"];
  // An unknown command leaves the last good scenario running, with its duration of 9.
  Write(scenario, "rate 18\ncyle 3\n");
  EXPECT_TRUE(WaitFor([&] { return !state()["files"]["scenario_error"].get<std::string>().empty(); }));
  EXPECT_NE(state()["files"]["scenario_error"].get<std::string>().find("watched.scn:2: unknown command 'cyle'"),
            std::string::npos)
      << state()["files"];
  EXPECT_EQ(state()["scenario"]["duration"], 9.0);  // the old flight goes on
}
