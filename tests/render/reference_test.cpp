// Instruments drawn by the host compared with their reference pictures
// (tests/references/*.png), and the hands of the metric altimeter found in
// the picture and checked against the dial.
//
// The comparison tolerates small differences (font rasterising of another
// cairo or FreeType version) but not a misplaced part: a pixel differs when
// one of its channels is off by more than kChannelTolerance, and a picture
// passes with at most kMaxDifferingPixels such pixels. On a failure the
// drawn picture and a difference picture (differing pixels red over a dimmed
// copy) are written to the test output folder.
//
// To rewrite the references after an intended change of the pictures, run
// the test with REGENERATE_REFERENCES=1 in the environment, LOOK at every
// rewritten picture, and commit the ones that are right.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "numbers.h"
#include "panel_host.h"
#include "render.h"
#include "scenario.h"

namespace host::render {
namespace {

namespace fs = std::filesystem;

constexpr int kChannelTolerance = 48;
constexpr int kMaxDifferingPixels = 40;

bool Regenerate() {
  const char* v = std::getenv("REGENERATE_REFERENCES");
  return v && std::string(v) == "1";
}

std::string ModulePath(const std::string& name) { return std::string(GAUGE_MODULE_DIR) + "/" + name + ".so"; }

// One instrument loaded in a host of its own, started and run: the flight is
// a scenario for the runner, as the tools make one from their options.
struct Loaded {
  PanelHost host;
  Gauge* gauge = nullptr;

  // Clicks come after the first cycles, each followed by one more cycle.
  Loaded(const std::string& module, const std::vector<std::pair<int, double>>& sets,
         const std::vector<int>& failures = {}, const std::vector<std::pair<int, int>>& clicks = {}, int cycles = 2) {
    host.trace().enabled = false;
    Scenario flight;
    flight.name = module;
    flight.Add({"load", ModulePath(module)}, module);
    for (const auto& [token, value] : sets) flight.Add({"set", std::to_string(token), FormatNumber(value)}, "set");
    for (int key : failures) flight.Add({"fail", std::to_string(key), "on"}, "fail");
    flight.Add({"start"}, "start");
    flight.Add({"cycle", std::to_string(cycles)}, "cycle");
    ScenarioRunner(host, std::move(flight)).RunUntil();
    gauge = host.gauges().front();
    for (const auto& [x, y] : clicks) {
      EXPECT_TRUE(gauge->Click(x, y).hit) << module << ": nothing at (" << x << ", " << y << ")";
      gauge->Cycle();
    }
  }
  const Frame& frame() const { return gauge->frame(); }
};

struct Comparison {
  int differing = 0;
  bool same_size = true;
  Image diff;
};

Comparison Compare(const Image& actual, const Image& expected) {
  Comparison c;
  if (actual.width != expected.width || actual.height != expected.height) {
    c.same_size = false;
    return c;
  }
  c.diff = actual;
  for (int y = 0; y < actual.height; ++y)
    for (int x = 0; x < actual.width; ++x) {
      const Rgb a = actual.At(x, y), e = expected.At(x, y);
      const int d = std::max({std::abs(a.r - e.r), std::abs(a.g - e.g), std::abs(a.b - e.b)});
      uint32_t& out = c.diff.pixels[static_cast<size_t>(y) * actual.width + x];
      if (d > kChannelTolerance) {
        ++c.differing;
        out = 0xFF0000;
      } else {
        const uint32_t grey = (a.r + a.g + a.b) / 9;
        out = grey << 16 | grey << 8 | grey;
      }
    }
  return c;
}

// Compares with tests/references/<name>.png (or rewrites it when asked).
void ExpectMatchesReference(const Image& actual, const std::string& name) {
  const fs::path reference = fs::path(REFERENCE_DIR) / (name + ".png");
  if (Regenerate()) {
    WritePng(actual, reference.string());
    std::cout << "rewrote " << reference.string() << "\n";
    return;
  }
  ASSERT_TRUE(fs::exists(reference)) << "no reference " << reference << " (REGENERATE_REFERENCES=1 writes it)";
  const Comparison c = Compare(actual, ReadPng(reference.string()));
  if (c.same_size && c.differing <= kMaxDifferingPixels) return;
  fs::create_directories(TEST_OUTPUT_DIR);
  const fs::path out = fs::path(TEST_OUTPUT_DIR) / name;
  WritePng(actual, out.string() + ".actual.png");
  if (c.same_size) WritePng(c.diff, out.string() + ".diff.png");
  ADD_FAILURE() << name << ": " << (c.same_size ? std::to_string(c.differing) + " pixels differ" : "size differs")
                << " from " << reference.string() << "; see " << out.string() << ".actual.png and .diff.png";
}

constexpr int kAltitude = 74;

struct ReferenceCase {
  std::string name;    // the picture's file name without .png
  std::string module;  // the module's file name without .so
  std::vector<std::pair<int, double>> sets = {};
  std::vector<int> failures = {};
  std::vector<std::pair<int, int>> clicks = {};
  bool night = false;
};

void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

std::string TestName(const ReferenceCase& c) {
  std::string n = c.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

class ReferencePicture : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferencePicture, MatchesTheReference) {
  const ReferenceCase& c = GetParam();
  if (!fs::exists(ModulePath(c.module))) GTEST_SKIP() << c.module << " is not built";
  Loaded loaded(c.module, c.sets, c.failures, c.clicks);
  loaded.host.SetNight(c.night);
  RenderOptions options;
  options.night = c.night;
  ExpectMatchesReference(RenderFrame(loaded.frame(), options), c.name);
}

INSTANTIATE_TEST_SUITE_P(
    MetricAltimeter, ReferencePicture,
    ::testing::Values(ReferenceCase{"metric_altimeter_0", "ZT.KV-001", {{kAltitude, 0}}},
                      ReferenceCase{"metric_altimeter_1000", "ZT.KV-001", {{kAltitude, 1000}}},
                      ReferenceCase{"metric_altimeter_3272.73", "ZT.KV-001", {{kAltitude, 3272.73}}},
                      ReferenceCase{"metric_altimeter_10000", "ZT.KV-001", {{kAltitude, 10000}}},
                      ReferenceCase{"metric_altimeter_minus100", "ZT.KV-001", {{kAltitude, -100}}}),
    [](const auto& info) { return TestName(info.param); });

// The indicator: heading 81; VOR 1 radial 25 (182.042 per degree) with its
// signal 49, VOR 2 bearing 59, ADF bearing 39. Selectors start on VOR; a
// click on the right half of a knob steps it on (to ADF), on the left half
// back (to RSBN). Knob 1 is at (15, 167), knob 2 at (156, 167).
const std::vector<std::pair<int, double>> kRmiSources = {{25, 90 * 182.042}, {49, 1}, {59, 45}, {39, 300}};
std::vector<std::pair<int, double>> Rmi(double heading) {
  auto sets = kRmiSources;
  sets.emplace_back(81, heading);
  return sets;
}
constexpr std::pair<int, int> kKnob1Next{35, 177}, kKnob1Previous{20, 177};
constexpr std::pair<int, int> kKnob2Next{176, 177}, kKnob2Previous{161, 177};

// The card shows through the bezel's near-black window inside the ring.
INSTANTIATE_TEST_SUITE_P(
    Rmi, ReferencePicture,
    ::testing::Values(
        // Both on VOR: pointer 1 at 90 + 180 - 0 = 270 (nine o'clock), pointer 2 at 45.
        ReferenceCase{"rmi_heading0_vor_vor", "pyr.bkv-3", Rmi(0)},
        // Pointer 1 on ADF (300), pointer 2 on VOR (45); card turned to 90.
        ReferenceCase{"rmi_heading90_adf_vor", "pyr.bkv-3", Rmi(90), {}, {kKnob1Next}},
        // Pointer 1 on VOR (90 + 180 - 275 = -5), pointer 2 on ADF (300).
        ReferenceCase{"rmi_heading275_vor_adf", "pyr.bkv-3", Rmi(275), {}, {kKnob2Next}},
        // Both on RSBN: both parked at three o'clock.
        ReferenceCase{"rmi_heading275_rsbn_rsbn", "pyr.bkv-3", Rmi(275), {}, {kKnob1Previous, kKnob2Previous}}),
    [](const auto& info) { return TestName(info.param); });

// DME: distance 31 / 35 (NM), ground speed 32 / 36 (kt).
INSTANTIATE_TEST_SUITE_P(
    DualDme, ReferencePicture,
    ::testing::Values(ReferenceCase{"dme_numbers", "VAZO_DUAL_DME", {{31, 12.34}, {32, 180}, {35, 57.5}, {36, 230}}},
                      // Within a tenth of a mile, too far to show, too fast.
                      ReferenceCase{"dme_dashes", "VAZO_DUAL_DME", {{31, 0.05}, {32, 100}, {35, 9999.5}, {36, 10000}}}),
    [](const auto& info) { return TestName(info.param); });

// Fine altimeter in metres (units 335 = 2), altitude 74.
INSTANTIATE_TEST_SUITE_P(
    FineAltimeter, ReferencePicture,
    ::testing::Values(ReferenceCase{"fine_altimeter_0", "VAZO_HOEHE_FEIN", {{335, 2}, {74, 0}}},
                      ReferenceCase{"fine_altimeter_1234", "VAZO_HOEHE_FEIN", {{335, 2}, {74, 1234}}},
                      ReferenceCase{"fine_altimeter_3048", "VAZO_HOEHE_FEIN", {{335, 2}, {74, 3048}}},
                      // Failure 1: pointer on the zero mark, both windows empty.
                      ReferenceCase{"fine_altimeter_failed", "VAZO_HOEHE_FEIN", {{335, 2}, {74, 1234}}, {1}},
                      // Night: the dial dimmed, the lit setting window in the lamps' light.
                      ReferenceCase{
                          "fine_altimeter_1234_night", "VAZO_HOEHE_FEIN", {{335, 2}, {74, 1234}}, {}, {}, true}),
    [](const auto& info) { return TestName(info.param); });

// Tachometer: left engine 170, right 135; 16384 is 110 %.
constexpr double kPercent = 16384.0 / 110.0;
INSTANTIATE_TEST_SUITE_P(
    Tachometer, ReferencePicture,
    ::testing::Values(
        ReferenceCase{"tachometer_apart", "Qx.Morvane.Rpm", {{170, 50 * kPercent}, {135, 90 * kPercent}}},
        ReferenceCase{"tachometer_together", "Qx.Morvane.Rpm", {{170, 80 * kPercent}, {135, 80 * kPercent}}},
        // The left pointer's letter band over the lettering n=10%.
        ReferenceCase{"tachometer_100", "Qx.Morvane.Rpm", {{170, 100 * kPercent}, {135, 50 * kPercent}}},
        // Failure 2: both pointers parked in the gap between 110 % and 0.
        ReferenceCase{"tachometer_failed", "Qx.Morvane.Rpm", {{170, 50 * kPercent}, {135, 90 * kPercent}}, {2}}),
    [](const auto& info) { return TestName(info.param); });

// Radio altimeter: altitude 73 in metres over ground 2 at 0; the decision
// height starts at 30, the flag shows at or below it.
INSTANTIATE_TEST_SUITE_P(
    RadioAltimeter, ReferencePicture,
    ::testing::Values(ReferenceCase{"radio_altimeter_0_flag", "Qx.Morvane.Radalt", {{2, 0}, {73, 0}}},
                      ReferenceCase{"radio_altimeter_30_flag", "Qx.Morvane.Radalt", {{2, 0}, {73, 30}}},
                      ReferenceCase{"radio_altimeter_400", "Qx.Morvane.Radalt", {{2, 0}, {73, 400}}},
                      ReferenceCase{"radio_altimeter_1500", "Qx.Morvane.Radalt", {{2, 0}, {73, 1500}}},
                      // Failure 1: both needles parked in the flag's window, off the scale.
                      ReferenceCase{"radio_altimeter_failed", "Qx.Morvane.Radalt", {{2, 0}, {73, 300}}, {1}},
                      ReferenceCase{
                          "radio_altimeter_400_night", "Qx.Morvane.Radalt", {{2, 0}, {73, 400}}, {}, {}, true}),
    [](const auto& info) { return TestName(info.param); });

TEST(ReferenceComparison, CatchesAHandOffByOneDegree) {
  // The long hand turns 1.1 degrees per 10 units: drawn at 1010 against the
  // picture of 1000, the comparison must fail.
  if (Regenerate()) GTEST_SKIP() << "references are being rewritten";
  const Loaded at_1010("ZT.KV-001", {{kAltitude, 1010}});
  const Image expected = ReadPng(std::string(REFERENCE_DIR) + "/metric_altimeter_1000.png");
  const Comparison c = Compare(RenderFrame(at_1010.frame(), {}), expected);
  ASSERT_TRUE(c.same_size);
  EXPECT_GT(c.differing, kMaxDifferingPixels);
}

// The metric altimeter's hands, found in the picture: each hand is drawn
// alone, without the dial (so over black), its pixels are those that are
// lit, and its tip is the one farthest from the pivot.
constexpr double kPivotX = 152.5, kPivotY = 153.5;  // centre of pixel (152, 153)
constexpr double kLongHandLength = 121;             // tip at x = 135 of the bitmap, pivot at 14
constexpr double kShortHandLength = 72;             // tip at x = 86

struct Tip {
  double degrees = 0;  // clockwise from twelve o'clock
  double distance = 0;
};

Tip FindTip(const Image& hand) {
  Tip tip;
  for (int y = 0; y < hand.height; ++y)
    for (int x = 0; x < hand.width; ++x) {
      const Rgb a = hand.At(x, y);
      if (std::max({a.r, a.g, a.b}) < 64) continue;
      const double dx = x + 0.5 - kPivotX, dy = y + 0.5 - kPivotY;
      const double d = std::hypot(dx, dy);
      if (d > tip.distance) {
        tip.distance = d;
        tip.degrees = std::atan2(dx, -dy) * 180 / std::numbers::pi;
      }
    }
  if (tip.degrees < 0) tip.degrees += 360;
  return tip;
}

double AngleBetween(double a, double b) {
  const double d = std::fmod(std::abs(a - b), 360.0);
  return std::min(d, 360 - d);
}

struct HandCase {
  double altitude;
  double long_degrees;  // where each hand points, clockwise from the 0
  double short_degrees;
};

class MetricAltimeterHands : public ::testing::TestWithParam<HandCase> {};

TEST_P(MetricAltimeterHands, TipsPointAtTheirPlaceOnTheDial) {
  const HandCase c = GetParam();
  if (!fs::exists(ModulePath("ZT.KV-001"))) GTEST_SKIP() << "ZT.KV-001 is not built";
  const Loaded loaded("ZT.KV-001", {{kAltitude, c.altitude}});
  const Frame& full = loaded.frame();
  ASSERT_EQ(full.items.size(), 3u);  // dial, short hand, long hand
  Frame short_hand = full, long_hand = full;
  short_hand.items = {full.items[1]};
  long_hand.items = {full.items[2]};

  const Tip long_tip = FindTip(RenderFrame(long_hand, {}));
  EXPECT_NEAR(long_tip.distance, kLongHandLength, 2.5);
  EXPECT_LT(AngleBetween(long_tip.degrees, c.long_degrees), 1.0) << "long hand at " << long_tip.degrees << " degrees";

  const Tip short_tip = FindTip(RenderFrame(short_hand, {}));
  EXPECT_NEAR(short_tip.distance, kShortHandLength, 2.5);
  EXPECT_LT(AngleBetween(short_tip.degrees, c.short_degrees), 1.5)
      << "short hand at " << short_tip.degrees << " degrees";
}

// One mark of the dial is 3.6 degrees; the numerals stand every 36.
INSTANTIATE_TEST_SUITE_P(Altitudes, MetricAltimeterHands,
                         ::testing::Values(HandCase{0, 0, 0},            // both at the 0
                                           HandCase{1000, 110, 11},      // just past the 3; three marks
                                           HandCase{3272.73, 0, 36},     // one turn; at the 1
                                           HandCase{10000, 20, 110},     // between 0 and 1; past the 3
                                           HandCase{-100, 349, 358.9}),  // anticlockwise from the 0
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(MetricAltimeterNight, EveryPartIsLitSoNightIsDayInTheLampsLight) {
  if (!fs::exists(ModulePath("ZT.KV-001"))) GTEST_SKIP() << "ZT.KV-001 is not built";
  const Loaded loaded("ZT.KV-001", {{kAltitude, 1234}});
  RenderOptions night;
  night.night = true;
  const Image dark = RenderFrame(loaded.frame(), night), day = RenderFrame(loaded.frame(), {});
  ASSERT_EQ(dark.pixels.size(), day.pixels.size());
  int off = 0;
  for (int y = 0; y < day.height; ++y)
    for (int x = 0; x < day.width; ++x) {
      const Rgb d = day.At(x, y), n = dark.At(x, y);
      off += std::abs(n.r - d.r * kNightLamp[0]) > 2 || std::abs(n.g - d.g * kNightLamp[1]) > 2 ||
             std::abs(n.b - d.b * kNightLamp[2]) > 2;
    }
  EXPECT_EQ(off, 0);
}

}  // namespace
}  // namespace host::render
