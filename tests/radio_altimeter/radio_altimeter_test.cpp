// Radio altimeter (Qx.Morvane.Radalt) in the emulated host: the height above
// the ground and its limits, the pointer's place on the non-linear scale,
// the decision-height clicks and the flag, the failure list and the order in
// which the ground variable is bound.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "panel_host.h"

namespace {

constexpr int ALTITUDE = 73;  // metres
constexpr int GROUND = 2;     // 1/256 m
constexpr const char* POINTER = "root/0";
constexpr const char* INDEX = "root/0/0";
constexpr const char* FLAG = "root/0/0/0";
constexpr uint32_t HIDDEN = 0x40000000u;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Pivot and the scale marks as the dial's artwork places them.
constexpr double PIVOT_X = 149, PIVOT_Y = 153;
struct Mark {
  double x, y;
};
constexpr Mark MARK_0 = {147, 32};
constexpr Mark MARK_100 = {266, 184};
constexpr Mark MARK_400 = {37, 199};
constexpr Mark MARK_1000 = {49, 87};
constexpr Mark MARK_1500 = {60, 72};

// Centres of the two click areas at the lower right.
constexpr int LOWER_X = 259, LOWER_Y = 275;
constexpr int RAISE_X = 288, RAISE_Y = 275;

// Direction from the pivot to a mark, degrees clockwise from three o'clock.
double Direction(Mark m) { return std::atan2(m.y - PIVOT_Y, m.x - PIVOT_X) * 180.0 / M_PI; }

double AngleBetween(double a, double b) { return std::remainder(a - b, 360.0); }

class RadioAltimeter : public ::testing::Test {
 protected:
  void SetUp() override {
    gauge_ = &host_.Load(GAUGE_MODULE_DIR "/Qx.Morvane.Radalt.so");
    gauge_->Start();
  }

  void Fly(double altitude_m, double ground_256ths = 0.0) {
    host_.SetVar(ALTITUDE, altitude_m);
    host_.SetVar(GROUND, ground_256ths);
    gauge_->Cycle();
  }

  void Clicks(int count, int x, int y) {
    for (int i = 0; i < count; ++i) ASSERT_TRUE(gauge_->Click(x, y).hit) << x << "," << y;
  }

  double Value(const char* path) const {
    const host::ElementState* e = gauge_->Element(path);
    EXPECT_NE(e, nullptr) << path;
    return e ? e->value : kNaN;
  }

  const host::DrawItem* Drawn(const char* path) const {
    for (const host::DrawItem& item : gauge_->frame().items)
      if (item.element == path) return &item;
    return nullptr;
  }

  double DrawnAngle(const char* path) const {
    const host::DrawItem* item = Drawn(path);
    if (item == nullptr) {
      ADD_FAILURE() << path << " not drawn";
      return kNaN;
    }
    return item->angle;
  }

  uint32_t FlagImageFlags() const { return gauge_->Element(FLAG)->element->image_flags; }

  // The flag's state, checked both ways: the hidden bit in the module's
  // record (the other bits untouched) and its presence in the frame.
  bool FlagShown() const {
    EXPECT_EQ(FlagImageFlags() & ~HIDDEN, 0x7u);
    bool bit_clear = (FlagImageFlags() & HIDDEN) == 0;
    EXPECT_EQ(Drawn(FLAG) != nullptr, bit_clear);
    return bit_clear;
  }

  host::PanelHost host_;
  host::Gauge* gauge_ = nullptr;
};

struct HeightCase {
  const char* what;
  double altitude;
  double ground;  // 1/256 m
  double height;
};

// One gauge for the whole table: every case also shows that the ground is
// read afresh at each update.
TEST_F(RadioAltimeter, HeightIsAltitudeLessGroundLimitedToTheDial) {
  const std::vector<HeightCase> cases = {
      {"400 m over ground at 100 m", 500.0, 100.0 * 256.0, 400.0},
      {"exactly the dial's end", 1500.0, 0.0, 1500.0},
      {"just inside the end", 1499.5, 0.0, 1499.5},
      {"just above the end", std::nextafter(1500.0, kInf), 0.0, 1500.0},
      {"far above", 9000.0, 256.0, 1500.0},
      {"ground in 1/256 m", 10.0, 1.0, 10.0 - 1.0 / 256.0},
      {"on the ground", 250.0, 250.0 * 256.0, 0.0},
      {"below the ground", 100.0, 200.0 * 256.0, 0.0},
      {"just below the ground", 50.0, 50.0 * 256.0 + 1.0, 0.0},
      {"ground far below sea level", 0.0, -256.0 * 2000.0, 1500.0},
      {"altitude not a number", kNaN, 0.0, 0.0},
      {"ground not a number", 500.0, kNaN, 0.0},
      {"infinite altitude", kInf, 0.0, 1500.0},
      {"minus infinite altitude", -kInf, 0.0, 0.0},
      {"both infinite: no difference", kInf, kInf, 0.0},
      {"ground minus infinity", 0.0, -kInf, 1500.0},
  };
  for (const HeightCase& c : cases) {
    SCOPED_TRACE(c.what);
    Fly(c.altitude, c.ground);
    EXPECT_EQ(Value(POINTER), c.height);
  }
  EXPECT_TRUE(host_.faults().empty());
}

TEST_F(RadioAltimeter, PointerStandsOnTheMarksOfTheNonLinearScale) {
  Fly(500.0, 100.0 * 256.0);
  EXPECT_NEAR(AngleBetween(DrawnAngle(POINTER), Direction(MARK_400)), 0.0, 0.01);

  Fly(1500.0);
  EXPECT_NEAR(AngleBetween(DrawnAngle(POINTER), Direction(MARK_1500)), 0.0, 0.01);
  Fly(4000.0);
  EXPECT_NEAR(AngleBetween(DrawnAngle(POINTER), Direction(MARK_1500)), 0.0, 0.01);

  Fly(-20.0);
  EXPECT_NEAR(AngleBetween(DrawnAngle(POINTER), Direction(MARK_0)), 0.0, 0.01);

  // 50 m lies halfway along the evenly graduated arc from 0 to 100, which
  // runs clockwise from twelve o'clock to about half past three.
  Fly(50.0);
  double arc = AngleBetween(Direction(MARK_100), Direction(MARK_0));
  EXPECT_NEAR(arc, 105.0, 1.0);
  EXPECT_NEAR(AngleBetween(DrawnAngle(POINTER), Direction(MARK_0)), arc / 2.0, 0.01);

  // 1250 m: halfway along the compressed last stretch, 1000 to 1500.
  Fly(1250.0);
  double last = AngleBetween(Direction(MARK_1500), Direction(MARK_1000));
  EXPECT_NEAR(last, 9.0, 1.0);
  EXPECT_NEAR(AngleBetween(DrawnAngle(POINTER), Direction(MARK_1000)), last / 2.0, 0.01);
}

TEST_F(RadioAltimeter, IndexPointsAtTheDecisionHeightOnTheSameScale) {
  Fly(800.0);
  EXPECT_EQ(Value(INDEX), 30.0);
  double arc = AngleBetween(Direction(MARK_100), Direction(MARK_0));
  EXPECT_NEAR(AngleBetween(DrawnAngle(INDEX), Direction(MARK_0)), arc * 0.3, 0.01);

  Clicks(1, RAISE_X, RAISE_Y);
  EXPECT_EQ(Value(INDEX), 30.0);  // follows at the next update
  gauge_->Cycle();
  EXPECT_EQ(Value(INDEX), 32.0);
  Clicks(3, LOWER_X, LOWER_Y);
  gauge_->Cycle();
  EXPECT_EQ(Value(INDEX), 26.0);
}

TEST_F(RadioAltimeter, FlagIsDrawnAtOrBelowTheDecisionHeight) {
  struct FlagCase {
    double height;
    bool shown;
  };
  const FlagCase cases[] = {
      {30.0, true}, {30.5, false}, {29.5, true}, {0.0, true}, {1500.0, false}, {30.0, true},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.height);
    Fly(c.height);
    EXPECT_EQ(FlagShown(), c.shown);
  }
  // The flag's rule compares the computed height, not the raw altitude.
  Fly(130.0, 100.0 * 256.0);  // 30 m above ground at 100 m
  EXPECT_TRUE(FlagShown());
  Fly(130.5, 100.0 * 256.0);
  EXPECT_FALSE(FlagShown());
}

TEST_F(RadioAltimeter, FlagIsDrawnBeforeTheFirstUpdate) {
  // No update yet: the record's hidden bit is clear as loaded.
  EXPECT_EQ(FlagImageFlags(), 0x7u);
  gauge_->Draw();
  EXPECT_NE(Drawn(FLAG), nullptr);
  // The first update at the ground: height 0, at or below 30 m.
  Fly(0.0);
  EXPECT_EQ(Value(POINTER), 0.0);
  EXPECT_TRUE(FlagShown());
}

TEST_F(RadioAltimeter, FifteenLowerClicksReachZeroAndASixteenthHidesTheFlagForGood) {
  Clicks(15, LOWER_X, LOWER_Y);
  Fly(0.0);
  EXPECT_EQ(Value(INDEX), 0.0);
  EXPECT_TRUE(FlagShown());
  Fly(0.5);
  EXPECT_FALSE(FlagShown());

  Clicks(1, LOWER_X, LOWER_Y);
  for (double altitude : {0.0, -100.0, kNaN}) {
    SCOPED_TRACE(altitude);
    Fly(altitude);
    EXPECT_EQ(Value(INDEX), -2.0);
    EXPECT_FALSE(FlagShown());
  }
}

TEST_F(RadioAltimeter, DecisionHeightOfTheDialEndKeepsTheFlagDrawnAtEveryHeight) {
  Clicks((1500 - 30) / 2, RAISE_X, RAISE_Y);
  Fly(1e9);
  EXPECT_EQ(Value(INDEX), 1500.0);
  EXPECT_TRUE(FlagShown());
  Clicks(1, RAISE_X, RAISE_Y);  // no upper limit
  Fly(kInf);
  EXPECT_EQ(Value(INDEX), 1502.0);
  EXPECT_TRUE(FlagShown());
}

TEST_F(RadioAltimeter, ClickAreasAtTheLowerRightReturnZeroAndOne) {
  struct ClickCase {
    int x, y;
    bool hit;
    int32_t result;
  };
  // Left area x 245..273, right area x 274..302, both y 250..300.
  const ClickCase cases[] = {
      {LOWER_X, LOWER_Y, true, 0}, {245, 250, true, 0},  {273, 300, true, 0},  {RAISE_X, RAISE_Y, true, 1},
      {274, 250, true, 1},         {301, 300, true, 1},  {244, 275, false, 0}, {259, 249, false, 0},
      {259, 301, false, 0},        {149, 153, false, 0},
  };
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    host::ClickResult r = gauge_->Click(c.x, c.y);
    EXPECT_EQ(r.hit, c.hit);
    if (c.hit) {
      EXPECT_EQ(r.result, c.result);
    }
  }
  // Each area is 29 x 51; the right one's last column lies one pixel beyond
  // the dial, where no click reaches it. Both act on click and on repeat.
  std::vector<host::MouseArea> areas;
  for (const host::MouseArea& a : gauge_->MouseAreas())
    if (a.clickable) areas.push_back(a);
  ASSERT_EQ(areas.size(), 2u);
  for (const host::MouseArea& a : areas) {
    EXPECT_EQ(a.y, 250);
    EXPECT_EQ(a.width, 29);
    EXPECT_EQ(a.height, 51);
    EXPECT_EQ(a.mouse_flags, 0x20200000u);
  }
  EXPECT_EQ(areas[0].x, 245);
  EXPECT_EQ(areas[1].x, 274);
  EXPECT_EQ(gauge_->Hover(LOWER_X, LOWER_Y).cursor, 2);
  EXPECT_EQ(gauge_->Hover(RAISE_X, RAISE_Y).cursor, 1);
  EXPECT_EQ(gauge_->Hover(149, 153).help_id, 0xA001);
  // Three lowers and three raises: back where it started.
  gauge_->Cycle();
  EXPECT_EQ(Value(INDEX), 30.0);
}

TEST_F(RadioAltimeter, FailureOneRestsBothNeedlesButNotTheFlag) {
  Fly(500.0, 100.0 * 256.0);
  Clicks(10, RAISE_X, RAISE_Y);  // decision height 50
  host_.SetFailure(2, true);     // not on the needles' list
  gauge_->Cycle();
  EXPECT_NEAR(AngleBetween(DrawnAngle(POINTER), Direction(MARK_400)), 0.0, 0.01);
  host_.SetFailure(2, false);

  Fly(20.0);  // at or below 50: flag drawn
  ASSERT_TRUE(FlagShown());

  // At rest both needles park halfway between the 1500 and the 0 marks,
  // in the unmarked gap where the flag's window is: off the scale.
  host_.SetFailure(1, true);
  Fly(20.0);
  const double half_gap = std::abs(AngleBetween(Direction(MARK_1500), Direction(MARK_0))) / 2;
  for (const char* needle : {POINTER, INDEX}) {
    EXPECT_NEAR(std::abs(AngleBetween(DrawnAngle(needle), Direction(MARK_0))), half_gap, 0.01) << needle;
    EXPECT_NEAR(std::abs(AngleBetween(DrawnAngle(needle), Direction(MARK_1500))), half_gap, 0.01) << needle;
  }
  EXPECT_NE(Drawn("root"), nullptr);
  EXPECT_TRUE(FlagShown());

  host_.SetFailure(1, false);
  Fly(500.0, 100.0 * 256.0);
  EXPECT_NEAR(AngleBetween(DrawnAngle(POINTER), Direction(MARK_400)), 0.0, 0.01);
}

int LineOf(const std::vector<std::string>& lines, const std::string& what, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i)
    if (lines[i].find(what) != std::string::npos) return i;
  return -1;
}

TEST(RadioAltimeterLifeCycle, GroundIsBoundBeforeTheTreeAndReadAtEveryUpdate) {
  host::PanelHost host;
  host::Gauge& gauge = host.Load(GAUGE_MODULE_DIR "/Qx.Morvane.Radalt.so");
  gauge.Start();
  const std::vector<std::string>& lines = host.trace().lines();
  int init_var = LineOf(lines, "InitVar(var(token 2))");
  int install = LineOf(lines, "InstallElementList");
  int install_mouse = LineOf(lines, "InstallMouseRects");
  int register_mouse = LineOf(lines, "RegisterMouseRects");
  ASSERT_GE(init_var, 0);
  EXPECT_LT(init_var, install);
  EXPECT_LT(install, install_mouse);
  EXPECT_LT(install_mouse, register_mouse);
  EXPECT_EQ(LineOf(lines, "InitVar", init_var + 1), -1);  // bound once

  // The ground is read once in every update, by the height pointer.
  for (int update = 0; update < 3; ++update) {
    int before = static_cast<int>(lines.size());
    gauge.Cycle();
    int read = LineOf(lines, "ReadVar(var(token 2))", before);
    ASSERT_GE(read, 0) << "update " << update;
    EXPECT_EQ(LineOf(lines, "ReadVar", read + 1), -1) << "update " << update;
  }

  gauge.Kill();
  int unregister_mouse = LineOf(lines, "UnregisterMouseRects");
  int kill = LineOf(lines, "KillElementList");
  ASSERT_GE(unregister_mouse, 0);
  EXPECT_LT(unregister_mouse, kill);
  EXPECT_TRUE(host.faults().empty());
}

}  // namespace
