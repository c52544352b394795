// Where a callback result puts a needle or a sprite: scale tables,
// not-a-number, failures and turns, in the one place the host works them out.
#include "needle_angle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

gauge::NeedleElement Needle() {
  gauge::NeedleElement n{};
  n.header.element_type = gauge::ELEMENT_NEEDLE;
  n.header.position = {100, 100};
  return n;
}

// Without a scale table the result is the angle; the renderer gets it within
// one turn, with its sign; what is not a number points where the bitmap does.
TEST(NeedleDrawAngle, WithoutATableIsTheResultWithinOneTurn) {
  const gauge::NeedleElement n = Needle();
  struct Case {
    double result, drawn;
  } cases[] = {{20, 20}, {-90, -90}, {1010, 290}, {-7290, -90}, {360, 0}, {kNaN, 0}, {kInf, 0}, {-kInf, 0}};
  for (const Case& c : cases) EXPECT_EQ(host::NeedleDrawAngle(n, c.result, false), c.drawn) << c.result;
}

// A table from 0 (pointing up) to 100 (pointing right) to 200 (pointing
// down): a quarter turn per 100, held at either end, NaN on the first entry.
TEST(NeedleDrawAngle, WithATableFollowsItsPoints) {
  gauge::NeedleElement n = Needle();
  gauge::NonlinearityEntry table[] = {{{100, 0}, 0, 0}, {{200, 100}, 100, 0}, {{100, 200}, 200, 0}};
  n.nonlinearity = table;
  n.nonlinearity_count = 3;
  struct Case {
    double result, drawn;
  } cases[] = {{0, -90}, {50, -45}, {100, 0}, {150, 45}, {200, 90}, {500, 90}, {-5, -90}, {kNaN, -90}};
  for (const Case& c : cases) EXPECT_NEAR(host::NeedleDrawAngle(n, c.result, false), c.drawn, 1e-9) << c.result;
  // A failed needle parks in the middle of the unswept half turn.
  EXPECT_NEAR(host::NeedleDrawAngle(n, 100, true), -180, 1e-9);
}

TEST(NeedleDrawAngle, RestsAtTheAuxWordWithoutATable) {
  gauge::NeedleElement n = Needle();
  n.aux_word = 90;
  EXPECT_EQ(host::NeedleDrawAngle(n, 400, true), 90);
  EXPECT_EQ(host::NeedleDrawAngle(n, 400, false), 40);
}

TEST(SpriteDrawAngle, IsTheResultTimesItsFactorWithinOneTurn) {
  gauge::SpriteElement s{};
  s.angle_factor = 2.0;
  EXPECT_EQ(host::SpriteDrawAngle(s, 30, false), 60);
  EXPECT_EQ(host::SpriteDrawAngle(s, -200, false), -40);
  EXPECT_EQ(host::SpriteDrawAngle(s, 30, true), 0);  // resting: the window shows empty
  EXPECT_EQ(host::SpriteDrawAngle(s, kNaN, false), 0);
  EXPECT_EQ(host::SpriteDrawAngle(s, 1e308, false), 0);  // times 2 is not finite
}

}  // namespace
