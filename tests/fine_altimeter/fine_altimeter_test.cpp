// The fine altimeter loaded into the emulated host: pointer and card from the
// altitude and the unit setting, the barometric window, and the knob.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "panel_host.h"

namespace {

constexpr double NaN = NAN;
constexpr double Inf = HUGE_VAL;

constexpr int TOKEN_ALTITUDE = 74;
constexpr int TOKEN_BARO = 75;
constexpr int TOKEN_UNITS = 335;
constexpr uint32_t KEY_RAISE = 65883;
constexpr uint32_t KEY_LOWER = 65884;

// The chain: dial, card, setting window, pointer.
constexpr const char* CARD = "root/0";
constexpr const char* WINDOW = "root/0/0";
constexpr const char* POINTER = "root/0/0/0";

class FineAltimeter : public ::testing::Test {
 protected:
  void SetUp() override {
    gauge_ = &host_.Load(GAUGE_MODULE_DIR "/VAZO_HOEHE_FEIN.so");
    gauge_->Start();
  }

  double Value(const char* path) const { return gauge_->Element(path)->value; }
  std::string Text() const { return gauge_->Element(WINDOW)->text; }

  host::PanelHost host_;
  host::Gauge* gauge_ = nullptr;
};

struct AltitudeRow {
  double units;
  double altitude;
  double metres;   // whole metres the pointer and card work from
  double pointer;  // degrees
};

// Pointer and card for one altitude. The card runs before the pointer in the
// host's pass and shows the metres of the previous pass: it catches up at the
// second update.
TEST_F(FineAltimeter, PointerAndCard) {
  const std::vector<AltitudeRow> rows = {
      {2.0, 1234.9, 1234, 534},       // 534.24
      {1.0, 1000, 304, 199},          // 304.8006096 m, 199.44
      {std::nextafter(2.0, 3.0), 1000, 304, 199},  // only exactly 2.0 means metres
      {2.0000001, 1000, 304, 199},
      {0.0, 1000, 304, 199},
      {2.5, 1000, 304, 199},
      {NaN, 1000, 304, 199},
      {2.0, 0, 0, 90},                // the zero mark, card at rest
      {1.0, 10000, 3048, 1187},       // three turns and 107 degrees
      {1.0, 3280834, 1000000, 360090},  // 0.3048006096 m per foot, not 0.3048
      {2.0, 999.99, 999, 449},        // 449.64
      {2.0, 1000, 1000, 450},
      // The dial shows no negative metres: everything below 0 rests on zero.
      {2.0, -0.5, 0, 90},
      {2.0, -5, 0, 90},
      {1.0, -10000, 0, 90},
      {2.0, -Inf, 0, 90},
      {2.0, NaN, 0, 90},
      // Beyond the unsigned 32-bit range the metres stop at its top.
      {2.0, 4294967295.9, 4294967295.0, 1546188316},  // 1546188316.2
      {2.0, 4294967296.0, 4294967295.0, 1546188316},
      {1.0, 1e300, 4294967295.0, 1546188316},
      {2.0, Inf, 4294967295.0, 1546188316},
  };
  for (const AltitudeRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "units " << row.units << ", altitude " << row.altitude);
    host_.SetVar(TOKEN_UNITS, row.units);
    host_.SetVar(TOKEN_ALTITUDE, row.altitude);
    gauge_->Update();
    gauge_->Update();
    EXPECT_EQ(Value(POINTER), row.pointer);
    EXPECT_EQ(Value(CARD), row.metres / -55.555);
  }
  EXPECT_TRUE(host_.faults().empty());
}

TEST_F(FineAltimeter, CardAnglesOfTheWorkedExamples) {
  struct {
    double units, altitude, card;
  } rows[] = {{2.0, 1234.9, -22.212}, {1.0, 1000, -5.472}, {1.0, 10000, -54.865}, {2.0, 0, 0.0}};
  for (const auto& row : rows) {
    host_.SetVar(TOKEN_UNITS, row.units);
    host_.SetVar(TOKEN_ALTITUDE, row.altitude);
    gauge_->Update();
    gauge_->Update();
    EXPECT_NEAR(Value(CARD), row.card, 0.0005) << row.altitude;
  }
}

// Until the pointer has computed metres once, the card stands at rest; then
// it follows one pass behind.
TEST_F(FineAltimeter, CardFollowsThePointerOnePassBehind) {
  host_.SetVar(TOKEN_UNITS, 2.0);
  host_.SetVar(TOKEN_ALTITUDE, 1234.9);
  gauge_->Update();
  EXPECT_EQ(Value(CARD), 0.0);
  EXPECT_EQ(Value(POINTER), 534.0);
  host_.SetVar(TOKEN_ALTITUDE, 3000);
  gauge_->Update();
  EXPECT_EQ(Value(CARD), 1234 / -55.555);
  EXPECT_EQ(Value(POINTER), 1170.0);
  gauge_->Update();
  EXPECT_EQ(Value(CARD), 3000 / -55.555);
}

// The unit setting is read afresh at every pass: switching it between passes
// switches the conversion.
TEST_F(FineAltimeter, UnitSettingIsReadEveryPass) {
  host_.SetVar(TOKEN_ALTITUDE, 1000);
  host_.SetVar(TOKEN_UNITS, 2.0);
  gauge_->Update();
  EXPECT_EQ(Value(POINTER), 450.0);
  host_.SetVar(TOKEN_UNITS, 1.0);
  gauge_->Update();
  EXPECT_EQ(Value(POINTER), 199.0);
  host_.SetVar(TOKEN_UNITS, 2.0);
  gauge_->Update();
  EXPECT_EQ(Value(POINTER), 450.0);
}

TEST_F(FineAltimeter, SettingWindow) {
  struct {
    double setting;
    const char* text;
  } rows[] = {
      {1013.6, "1013"}, {29.92, "  29"},  {-5.5, "  -5"},   {0, "   0"},      {-0.9, "   0"},
      {9999.9, "9999"}, {10000, "----"},  {-999.9, "-999"}, {-1000, "----"}, {3e9, "----"},
      {-3e9, "----"},   {NaN, "----"},    {Inf, "----"},    {-Inf, "----"},
  };
  for (const auto& row : rows) {
    host_.SetVar(TOKEN_BARO, row.setting);
    gauge_->Update();
    EXPECT_EQ(Text(), row.text) << row.setting;
  }
  EXPECT_TRUE(host_.faults().empty());
}

TEST_F(FineAltimeter, KnobHalvesSendOneEventPerClick) {
  struct {
    int x, y;
    uint32_t event;
  } hits[] = {
      {110, 280, KEY_LOWER}, {139, 329, KEY_LOWER}, {125, 300, KEY_LOWER},
      {145, 280, KEY_RAISE}, {174, 329, KEY_RAISE}, {160, 300, KEY_RAISE},
  };
  for (const auto& hit : hits) {
    size_t before = host_.key_events().size();
    host::ClickResult click = gauge_->Click(hit.x, hit.y);
    SCOPED_TRACE(testing::Message() << "click at " << hit.x << ", " << hit.y);
    EXPECT_TRUE(click.hit);
    EXPECT_EQ(click.result, 1);
    ASSERT_EQ(host_.key_events().size(), before + 1);
    EXPECT_EQ(host_.key_events().back().event, hit.event);
    EXPECT_EQ(host_.key_events().back().value, 0u);
  }
}

TEST_F(FineAltimeter, ClicksOffTheKnobHalvesSendNothing) {
  std::vector<std::pair<int, int>> misses = {{109, 300}, {175, 300}, {120, 279}, {120, 330}, {160, 330}, {150, 145}};
  for (int x = 140; x <= 144; ++x)  // the strip between the halves
    for (int y : {280, 300, 329}) misses.emplace_back(x, y);
  for (auto [x, y] : misses) {
    host::ClickResult click = gauge_->Click(x, y);
    EXPECT_FALSE(click.hit) << x << ", " << y;
  }
  EXPECT_TRUE(host_.key_events().empty());
}

// The click changes the host's setting; the window shows it from the next
// update on, not before.
TEST_F(FineAltimeter, SettingWindowChangesAtTheUpdateAfterAClick) {
  host_.SetVar(TOKEN_BARO, 1013);
  gauge_->Cycle();
  ASSERT_EQ(Text(), "1013");

  gauge_->Click(160, 300);  // raise
  EXPECT_EQ(host_.Var(TOKEN_BARO), 1014.0);
  gauge_->Draw();
  EXPECT_EQ(Text(), "1013");
  bool drawn = false;
  for (const host::DrawItem& item : gauge_->frame().items)
    if (item.element == WINDOW) {
      EXPECT_EQ(item.text, "1013");
      drawn = true;
    }
  EXPECT_TRUE(drawn);

  gauge_->Update();
  EXPECT_EQ(Text(), "1014");

  gauge_->Click(120, 300);  // lower, twice
  gauge_->Click(120, 300);
  EXPECT_EQ(Text(), "1014");
  gauge_->Update();
  EXPECT_EQ(Text(), "1012");
}

// One life as the host records it: the mouse list taken into use at
// install with the root image's address plus 4, the unit setting bound at
// initialize and read inside the pointer's callback, kill withdrawing the
// mouse list before the tree. The card's callback runs first and still sees
// the 0 m it was loaded with.
TEST(FineAltimeterLifeCycle, AsTheHostSeesIt) {
  host::PanelHost panel;
  host::Gauge& g = panel.Load(GAUGE_MODULE_DIR "/VAZO_HOEHE_FEIN.so");
  panel.trace().Clear();
  panel.SetVar(TOKEN_UNITS, 2.0);
  panel.SetVar(TOKEN_ALTITUDE, 1000);
  panel.SetVar(TOKEN_BARO, 1013);
  g.Start();
  g.Cycle();
  g.Kill();
  const std::vector<std::string> expected = {
      "VAZO_HOEHE_FEIN: query_routine",
      "VAZO_HOEHE_FEIN:   QueryElementList(root)",
      "VAZO_HOEHE_FEIN: install_routine(0)",
      "VAZO_HOEHE_FEIN:   InstallElementList(root, 0)",
      "VAZO_HOEHE_FEIN:   InstallMouseRects(mouse_list, header, image 255+4)",
      "VAZO_HOEHE_FEIN:   RegisterMouseRects(mouse_list, header)",
      "VAZO_HOEHE_FEIN: initialize_routine",
      "VAZO_HOEHE_FEIN:   InitializeElementList(root)",
      "VAZO_HOEHE_FEIN:   InitVar(var(token 335)) = 2",
      "VAZO_HOEHE_FEIN: update_routine",
      "VAZO_HOEHE_FEIN:   UpdateElementList(root)",
      "VAZO_HOEHE_FEIN:     root/0 angle_callback(-) -> -0 [8000000000000000]",
      "VAZO_HOEHE_FEIN:     root/0/0 var_callbacks[0](token 75 = 1013) -> 1013 [408FA80000000000]",
      "VAZO_HOEHE_FEIN:     root/0/0 var_callbacks[1](-) -> 0 [0000000000000000]",
      "VAZO_HOEHE_FEIN:     root/0/0 var_callbacks[2](-) -> 0 [0000000000000000]",
      "VAZO_HOEHE_FEIN:     root/0/0 update_callback(1013) -> 1013 [408FA80000000000]",
      "VAZO_HOEHE_FEIN:     root/0/0 text \"1013\"",
      "VAZO_HOEHE_FEIN:       ReadVar(var(token 335)) = 2",
      "VAZO_HOEHE_FEIN:     root/0/0/0 update_callback(token 74 = 1000) -> 450 [407C200000000000]",
      "VAZO_HOEHE_FEIN: generate_routine(0)",
      "VAZO_HOEHE_FEIN:   GenerateElementList(root, 0)",
      "VAZO_HOEHE_FEIN: draw_routine",
      "VAZO_HOEHE_FEIN:   DrawElementList(root)",
      "VAZO_HOEHE_FEIN: kill_routine",
      "VAZO_HOEHE_FEIN:   UnregisterMouseRects(mouse_list, header)",
      "VAZO_HOEHE_FEIN:   KillElementList(root)",
  };
  EXPECT_EQ(panel.trace().lines(), expected);
  EXPECT_TRUE(panel.faults().empty());
}

TEST_F(FineAltimeter, MouseListLivesFromInstallToKill) {
  EXPECT_TRUE(gauge_->mouse_registered());
  std::vector<host::MouseArea> areas = gauge_->MouseAreas();
  int clickable = 0;
  for (const host::MouseArea& area : areas) clickable += area.clickable ? 1 : 0;
  EXPECT_EQ(clickable, 2);
  gauge_->Kill();
  EXPECT_FALSE(gauge_->mouse_registered());
  EXPECT_FALSE(gauge_->Click(120, 300).hit);
  EXPECT_TRUE(host_.key_events().empty());
}

}  // namespace
