// The workbench's views beside the live panel: the layout's places and
// background, and the calibration of an instrument measured without
// touching the running one.
#include <gtest/gtest.h>

#include <httplib.h>

#include "panel_layout.h"
#include "server.h"
#include "workbench.h"

using nlohmann::json;

namespace {

class WorkbenchViews : public ::testing::Test {
 protected:
  void Open(std::optional<host::Layout> layout, std::optional<host::render::Image> background = std::nullopt) {
    workbench::Options o;
    o.module_dir = GAUGE_MODULE_DIR;
    o.playing = false;
    o.watch_modules = false;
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
  void TearDown() override {
    if (server) server->Stop();
  }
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
  EXPECT_NEAR(c["needles"][0]["rows"][0]["deviation"].get<double>(), -0.95, 0.05);
  EXPECT_FALSE(c["findings"].empty());
  auto png = client->Get("/api/gauges/Qx.Morvane.Radalt/calibration.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");

  wb->Tick(1.0 / 30);
  EXPECT_EQ(decision_height(), 32.0) << "the calibration ran on a copy of its own";
  GetJson("/api/gauges/no_such/calibration", 404);
}

}  // namespace
