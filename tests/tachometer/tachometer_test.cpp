// Engine tachometer (Qx.Morvane.Rpm) in the emulated host: the clamp of both
// pointers, their place on the dial through the two-point scale, the shared
// failure list and the help-only mouse list.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "panel_host.h"

namespace {

constexpr int LEFT_SPEED = 170;
constexpr int RIGHT_SPEED = 135;
constexpr const char* LEFT = "root/0";
constexpr const char* RIGHT = "root/0/0";

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The dial: pivot, the 0 mark and the 110 % mark as the dial's artwork
// places them (pixels of the background, y downwards).
constexpr double PIVOT_X = 146, PIVOT_Y = 150;
constexpr double ZERO_MARK_X = 255, ZERO_MARK_Y = 88;
constexpr double END_MARK_X = 209, END_MARK_Y = 41;

// Direction from the pivot to a point, in degrees clockwise from three
// o'clock: the angle at which a pointer drawn pointing right reaches it.
double Direction(double x, double y) { return std::atan2(y - PIVOT_Y, x - PIVOT_X) * 180.0 / M_PI; }

// a - b reduced to (-180, 180].
double AngleBetween(double a, double b) { return std::remainder(a - b, 360.0); }

class Tachometer : public ::testing::Test {
 protected:
  void SetUp() override {
    gauge_ = &host_.Load(GAUGE_MODULE_DIR "/Qx.Morvane.Rpm.so");
    gauge_->Start();
  }

  void Show(double left, double right) {
    host_.SetVar(LEFT_SPEED, left);
    host_.SetVar(RIGHT_SPEED, right);
    gauge_->Cycle();
  }

  double Value(const char* path) const {
    const host::ElementState* e = gauge_->Element(path);
    EXPECT_NE(e, nullptr) << path;
    return e ? e->value : kNaN;
  }

  // The pointer's drawn angle; fails the test if it was not drawn.
  double DrawnAngle(const char* path) const {
    for (const host::DrawItem& item : gauge_->frame().items)
      if (item.element == path) {
        EXPECT_EQ(item.kind, host::DrawKind::Needle);
        return item.angle;
      }
    ADD_FAILURE() << path << " not drawn";
    return kNaN;
  }

  host::PanelHost host_;
  host::Gauge* gauge_ = nullptr;
};

struct ClampCase {
  const char* what;
  double input;
  double expected;
};

TEST_F(Tachometer, BothPointersKeepTheSpeedWithinTheScale) {
  const double above_end = std::nextafter(16384.0, kInf);
  const double below_zero = -std::numeric_limits<double>::denorm_min();
  const std::vector<ClampCase> cases = {
      {"zero", 0.0, 0.0},
      {"scale end", 16384.0, 16384.0},
      {"half scale", 8192.0, 8192.0},
      {"just inside the end", 16383.5, 16383.5},
      {"just above the end", above_end, 16384.0},
      {"far above", 1e12, 16384.0},
      {"infinity", kInf, 16384.0},
      {"just below zero", below_zero, 0.0},
      {"minus one", -1.0, 0.0},
      {"minus infinity", -kInf, 0.0},
      {"not a number", kNaN, 0.0},
  };
  for (const ClampCase& c : cases) {
    SCOPED_TRACE(c.what);
    Show(c.input, c.input);
    EXPECT_EQ(Value(LEFT), c.expected);
    EXPECT_EQ(Value(RIGHT), c.expected);
  }
  EXPECT_TRUE(host_.faults().empty());
}

TEST_F(Tachometer, EachPointerFollowsItsOwnEngine) {
  Show(1000.0, 15000.0);
  EXPECT_EQ(Value(LEFT), 1000.0);
  EXPECT_EQ(Value(RIGHT), 15000.0);
  Show(20000.0, -5.0);
  EXPECT_EQ(Value(LEFT), 16384.0);
  EXPECT_EQ(Value(RIGHT), 0.0);
}

TEST_F(Tachometer, PointersSweepClockwiseFromTheZeroMarkTheLongWayRound) {
  const double zero_mark = Direction(ZERO_MARK_X, ZERO_MARK_Y);
  const double end_mark = Direction(END_MARK_X, END_MARK_Y);
  // The 0 mark stands at two o'clock, the 110 % mark at one o'clock.
  EXPECT_NEAR(AngleBetween(zero_mark, -90.0), 60.0, 1.0);
  EXPECT_NEAR(AngleBetween(end_mark, -90.0), 30.0, 1.0);

  Show(0.0, 16384.0);
  EXPECT_NEAR(AngleBetween(DrawnAngle(LEFT), zero_mark), 0.0, 0.01);
  EXPECT_NEAR(AngleBetween(DrawnAngle(RIGHT), end_mark), 0.0, 0.01);

  // Half scale, 55 %: 165 degrees clockwise from the 0 mark (half past
  // seven), not the short way through the unmarked gap at the top right.
  Show(8192.0, 8192.0);
  EXPECT_NEAR(AngleBetween(DrawnAngle(LEFT), zero_mark), 165.0, 0.5);
  EXPECT_NEAR(AngleBetween(DrawnAngle(LEFT), -90.0), 225.0 - 360.0, 0.5);
  // With equal speeds the pointers coincide.
  EXPECT_NEAR(AngleBetween(DrawnAngle(RIGHT), DrawnAngle(LEFT)), 0.0, 1e-9);

  // Out-of-range speeds rest on the ends of the scale.
  Show(kInf, kNaN);
  EXPECT_NEAR(AngleBetween(DrawnAngle(LEFT), end_mark), 0.0, 0.01);
  EXPECT_NEAR(AngleBetween(DrawnAngle(RIGHT), zero_mark), 0.0, 0.01);
}

TEST_F(Tachometer, FailureTwoRestsBothPointersAndLeavesTheDial) {
  const double zero_mark = Direction(ZERO_MARK_X, ZERO_MARK_Y);
  Show(8192.0, 12000.0);
  host_.SetFailure(1, true);  // not on the pointers' list
  gauge_->Cycle();
  EXPECT_NEAR(AngleBetween(DrawnAngle(LEFT), zero_mark), 165.0, 0.5);
  host_.SetFailure(1, false);

  // At rest both pointers park in the unmarked gap between the 110 % and the
  // 0 marks, halfway: off the scale, as a dead instrument reads.
  host_.SetFailure(2, true);
  gauge_->Cycle();
  const double end_mark = Direction(END_MARK_X, END_MARK_Y);
  const double half_gap = std::abs(AngleBetween(end_mark, zero_mark)) / 2;
  for (const char* pointer : {LEFT, RIGHT}) {
    EXPECT_NEAR(std::abs(AngleBetween(DrawnAngle(pointer), zero_mark)), half_gap, 0.01) << pointer;
    EXPECT_NEAR(std::abs(AngleBetween(DrawnAngle(pointer), end_mark)), half_gap, 0.01) << pointer;
  }
  ASSERT_FALSE(gauge_->frame().items.empty());
  EXPECT_EQ(gauge_->frame().items.front().element, "root");

  host_.SetFailure(2, false);
  gauge_->Cycle();
  EXPECT_NEAR(AngleBetween(DrawnAngle(LEFT), zero_mark), 165.0, 0.5);
}

TEST_F(Tachometer, FaceCarriesOnlyHelpAndNoClickableArea) {
  EXPECT_TRUE(gauge_->mouse_registered());
  for (const host::MouseArea& area : gauge_->MouseAreas()) EXPECT_FALSE(area.clickable);
  EXPECT_FALSE(gauge_->Click(146, 150).hit);
  EXPECT_FALSE(gauge_->Click(5, 290).hit);
  EXPECT_EQ(gauge_->Hover(146, 150).help_id, 0xA020);
  EXPECT_EQ(gauge_->Hover(290, 5).help_id, 0xA020);
  EXPECT_TRUE(host_.faults().empty());
}

// Index of the first trace line containing `what`, or -1.
int LineOf(const std::vector<std::string>& lines, const std::string& what, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i)
    if (lines[i].find(what) != std::string::npos) return i;
  return -1;
}

TEST(TachometerLifeCycle, MouseListTakenIntoUseAtInstallAndWithdrawnBeforeTheTree) {
  host::PanelHost host;
  host::Gauge& gauge = host.Load(GAUGE_MODULE_DIR "/Qx.Morvane.Rpm.so");
  gauge.Start();
  gauge.Cycle();
  gauge.Kill();
  const std::vector<std::string>& lines = host.trace().lines();
  int install = LineOf(lines, "InstallElementList");
  int install_mouse = LineOf(lines, "InstallMouseRects");
  int register_mouse = LineOf(lines, "RegisterMouseRects");
  int initialize = LineOf(lines, "InitializeElementList");
  int unregister_mouse = LineOf(lines, "UnregisterMouseRects");
  int kill = LineOf(lines, "KillElementList");
  ASSERT_GE(install, 0);
  EXPECT_LT(install, install_mouse);
  EXPECT_LT(install_mouse, register_mouse);
  EXPECT_LT(register_mouse, initialize);
  EXPECT_LT(initialize, unregister_mouse);
  EXPECT_LT(unregister_mouse, kill);
  EXPECT_EQ(LineOf(lines, "InitVar"), -1);  // no standalone variables
  EXPECT_TRUE(host.faults().empty());
}

}  // namespace
