// The calibration view against known geometry: marks found where they are
// drawn, a needle whose table points lie on its marks reading 0, and the
// instruments' own offsets as their records and dials give them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>

#include "calibration.h"
#include "gauge_records.h"
#include "panel_host.h"

namespace host::render {
namespace {

constexpr double kPi = std::numbers::pi;

// A black 200 x 200 dial with white marks 3 pixels wide from radius 80 to
// 95 round pixel (100, 100), at the given directions (clockwise from
// twelve), each drawn by exact coverage so that it is symmetric about its
// axis.
Image Dial(const std::vector<double>& marks) {
  Image dial;
  dial.width = dial.height = 200;
  dial.pixels.assign(200 * 200, 0);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x)
      for (double m : marks) {
        // Subsample the pixel: coverage by the mark's rectangle.
        int covered = 0;
        for (int sy = 0; sy < 8; ++sy)
          for (int sx = 0; sx < 8; ++sx) {
            const double px = x + (sx + 0.5) / 8 - 100.5, py = y + (sy + 0.5) / 8 - 100.5;
            const double a = m * kPi / 180;
            const double along = px * std::sin(a) - py * std::cos(a), across = px * std::cos(a) + py * std::sin(a);
            covered += along >= 80 && along <= 95 && std::fabs(across) <= 1.5;
          }
        if (covered) {
          const uint32_t v = static_cast<uint32_t>(std::lround(255.0 * covered / 64));
          dial.pixels[static_cast<size_t>(y) * 200 + x] = v << 16 | v << 8 | v;
        }
      }
  return dial;
}

TEST(Calibration, FindsMarksWhereTheyAreDrawn) {
  const Image dial = Dial({0, 33.3, 90, 200.5, 300});
  for (double m : {0.0, 33.3, 90.0, 200.5, 300.0}) {
    const auto found = FindMark(dial, 100.5, 100.5, 82, 93, m + 1.5, 4);  // looked for 1.5 degrees off
    ASSERT_TRUE(found) << m;
    EXPECT_NEAR(std::remainder(*found - m, 360.0), 0.0, 0.05) << m;
  }
  EXPECT_FALSE(FindMark(dial, 100.5, 100.5, 82, 93, 150, 4)) << "no mark there";
  EXPECT_FALSE(FindMark(dial, 100.5, 100.5, 20, 60, 90, 4)) << "marks are outside that band";
}

TEST(Calibration, ANeedleWhoseTablePointsLieOnItsMarksReadsZero) {
  // Table points straight up, to the right, down-left, each 90 pixels from
  // the pivot (100, 100), and marks drawn at exactly those directions.
  const double up = 0, right = 90, down_left = std::atan2(-60.0, -60.0) * 180 / kPi + 360;  // 225
  const Image dial = Dial({up, right, down_left});
  gauge::NonlinearityEntry table[3] = {};
  table[0].point = {100, 10};
  table[0].value = 0;
  table[1].point = {190, 100};
  table[1].value = 10;
  table[2].point = {40, 160};
  table[2].value = 25;
  gauge::NeedleElement needle{};
  needle.header.position = {100, 100};
  needle.nonlinearity = table;
  needle.nonlinearity_count = 3;
  // The needle's bitmap points right: 90 degrees from twelve at angle 0.
  for (int i = 0; i < 3; ++i) {
    const double place = i == 0 ? up : i == 1 ? right : down_left;
    const CalibrationRow r =
        MeasureRow(dial, 100.5, 100.5, 90 + NeedleAngle(needle, table[i].value), place + 2, 82, 93, 4);
    EXPECT_TRUE(r.found) << i;
    EXPECT_NEAR(r.deviation, 0.0, 0.05) << i;
  }
  // Half way between the first two entries the needle is at 45 degrees; a
  // mark drawn at 44 reads one degree.
  const Image off = Dial({44});
  const CalibrationRow r = MeasureRow(off, 100.5, 100.5, 90 + NeedleAngle(needle, 5), 45, 82, 93, 4);
  EXPECT_NEAR(r.deviation, 1.0, 0.05);
  // No mark near the place: the mark as stated.
  const CalibrationRow stated = MeasureRow(off, 100.5, 100.5, 90 + NeedleAngle(needle, 5), 180, 82, 93, 4, 179.0);
  EXPECT_FALSE(stated.found);
  EXPECT_DOUBLE_EQ(stated.mark, 179.0);
}

std::string Module(const std::string& name) { return std::string(GAUGE_MODULE_DIR) + "/" + name + ".so"; }

const CalibrationRow* Row(const NeedleCalibration& n, const std::string& what) {
  for (const CalibrationRow& r : n.rows)
    if (r.what.starts_with(what)) return &r;
  return nullptr;
}

TEST(Calibration, TachometerZeroEntryLiesOffItsMarkByItsKnownAngle) {
  if (!std::filesystem::exists(Module("Qx.Morvane.Rpm"))) GTEST_SKIP() << "not built";
  const Calibration c = Calibrate(Module("Qx.Morvane.Rpm"));
  ASSERT_EQ(c.needles.size(), 2u);
  // Entry 0's point (255, 88) seen from the pivot (146, 150); the dial's 0
  // mark is drawn at 60 degrees.
  const double entry = std::atan2(255.0 - 146, -(88.0 - 150)) * 180 / kPi;
  for (const NeedleCalibration& n : c.needles) {
    const CalibrationRow* zero = Row(n, "table entry 0");
    ASSERT_NE(zero, nullptr);
    EXPECT_TRUE(zero->found);
    EXPECT_NEAR(zero->needle, entry, 1e-9);
    EXPECT_NEAR(zero->deviation, entry - 60, 0.05);  // 0.37
    EXPECT_NEAR(entry - 60, 0.37, 0.005);
  }
  EXPECT_TRUE(c.findings.empty()) << "all within 0.5 degrees";
}

TEST(Calibration, RadioAltimeterZeroAndTheIndicatorsPivotAreNamed) {
  if (!std::filesystem::exists(Module("Qx.Morvane.Radalt"))) GTEST_SKIP() << "not built";
  const Calibration c = Calibrate(Module("Qx.Morvane.Radalt"));
  ASSERT_EQ(c.needles.size(), 2u);
  // Entry 0's point (147, 32) from the pivot (149, 153): 359.05; the 0 mark
  // is drawn at 0.
  const double entry = 360 + std::atan2(147.0 - 149, -(32.0 - 153)) * 180 / kPi;
  const CalibrationRow* zero = Row(c.needles[0], "table entry 0");
  ASSERT_NE(zero, nullptr);
  EXPECT_NEAR(zero->deviation, entry - 360, 0.05);  // -0.95
  bool named = false;
  for (const std::string& f : c.findings)
    named |= f.find("height pointer at 0 m") != std::string::npos &&
             f.find("0.95 degrees anticlockwise") != std::string::npos;
  EXPECT_TRUE(named) << "the 0 m deviation is listed in words";

  if (!std::filesystem::exists(Module("pyr.bkv-3"))) GTEST_SKIP() << "pyr.bkv-3 not built";
  // The pointers turn about (100, 101), the card about (100, 102): seen from
  // the pointers' pivot, the card's 90 and 270 marks lie about a degree
  // below three and nine o'clock, none at 0 and 180.
  const Calibration rmi = Calibrate(Module("pyr.bkv-3"));
  ASSERT_EQ(rmi.needles.size(), 2u);
  for (const CalibrationRow& r : rmi.needles[0].rows) {
    const double expected = -std::atan(std::sin(r.value * kPi / 180) / 73) * 180 / kPi;  // card marks at ~73 px
    EXPECT_NEAR(r.deviation, expected, 0.1) << r.shown;
  }
}

TEST(Calibration, HandsWithoutTablesMeetTheirMarks) {
  for (const char* module : {"ZT.KV-001", "VAZO_HOEHE_FEIN"}) {
    if (!std::filesystem::exists(Module(module))) GTEST_SKIP() << module << " not built";
    const Calibration c = Calibrate(Module(module));
    ASSERT_FALSE(c.needles.empty()) << module;
    for (const NeedleCalibration& n : c.needles) {
      EXPECT_FALSE(n.table);
      EXPECT_GT(n.curve.size(), 100u);
      for (const CalibrationRow& r : n.rows) {
        EXPECT_TRUE(r.found) << module << " " << n.name << " " << r.shown;
        EXPECT_LT(std::fabs(r.deviation), 0.1) << module << " " << n.name << " " << r.shown;
      }
    }
  }
}

TEST(Calibration, AnInstrumentWithoutNeedlesSaysSo) {
  if (!std::filesystem::exists(Module("VAZO_DUAL_DME"))) GTEST_SKIP() << "not built";
  const Calibration c = Calibrate(Module("VAZO_DUAL_DME"));
  EXPECT_TRUE(c.needles.empty());
  EXPECT_EQ(c.note, "VAZO_DUAL_DME has no needles: nothing to calibrate");
  const Image picture = RenderCalibration(c);
  EXPECT_GT(picture.width, c.dial.width);
}

}  // namespace
}  // namespace host::render
