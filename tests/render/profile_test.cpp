// Every instrument profile against its module: the elements it names exist
// and are of the kind it reads, the values it sets are the host's, each
// failure the module lists is named, and each needle's readout agrees with
// where the drawn needle points (probed in a picture of the needle alone).
// Then what the readouts and the failure switches say, against what each
// face shows at the values set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "instrument_profile.h"
#include "panel_host.h"
#include "render.h"

namespace host {
namespace {

namespace fs = std::filesystem;

std::string ModulePath(const RegisteredProfile& r) {
  return (fs::path(r.example ? GAUGE_EXAMPLE_DIR : GAUGE_MODULE_DIR) / (std::string(r.profile->module) + ".so"))
      .string();
}

// A module loaded into a panel of its own, set and run as the views do.
struct Bench {
  PanelHost panel;
  Gauge* gauge;
  Bench(const std::string& path, const ProfileSettings& base, const ProfileSettings& settings = {}) {
    panel.trace().enabled = false;
    gauge = &panel.Load(path);
    ApplySettings(panel, base);
    ApplySettings(panel, settings);
    gauge->Start();
    Run();
  }
  void Run() {
    for (int i = 0; i < 3; ++i) gauge->Cycle();
  }
};

double Signed(double degrees) { return std::remainder(degrees, 360.0); }

// Where a drawn needle points, degrees clockwise from twelve: the centre of
// the lit pixels of a picture of the needle alone, between half its reach
// and its tip, within 20 degrees of `near`. nullopt when nothing is lit
// there.
std::optional<double> Probe(const Gauge& g, const std::string& element, double near) {
  Frame alone;
  alone.gauge = g.name();
  alone.width = g.frame().width;
  alone.height = g.frame().height;
  const DrawItem* needle = nullptr;
  for (const DrawItem& item : g.frame().items)
    if (item.element == element && item.kind == DrawKind::Needle) needle = &item;
  if (!needle || !needle->bitmap) return std::nullopt;
  alone.items.push_back(*needle);
  const render::Image picture = render::RenderFrame(alone, {});
  double reach = 0;
  const Bitmap& b = *needle->bitmap;
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      if (!(b.At(x, y) == Rgb{})) reach = std::max(reach, std::hypot(x - needle->offset_x, y - needle->offset_y));
  const double px = needle->x + 0.5, py = needle->y + 0.5;
  double sum = 0, weight = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const uint32_t c = picture.pixels[static_cast<size_t>(y) * picture.width + x];
      const double lit = ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF);
      if (lit == 0) continue;
      const double dx = x + 0.5 - px, dy = y + 0.5 - py, r = std::hypot(dx, dy);
      if (r < reach / 2 || r > reach + 1) continue;
      const double off = Signed(std::atan2(dx, -dy) * 180 / std::numbers::pi - near);
      if (std::fabs(off) > 20) continue;
      sum += lit * off;
      weight += lit;
    }
  if (weight == 0) return std::nullopt;
  return near + sum / weight;
}

bool KindFits(ReadoutKind kind, int32_t element_type) {
  switch (kind) {
    case ReadoutKind::Number: return element_type == gauge::ELEMENT_NEEDLE || element_type == gauge::ELEMENT_SPRITE;
    case ReadoutKind::Text: return element_type == gauge::ELEMENT_STRING;
    case ReadoutKind::Image: return element_type == gauge::ELEMENT_ICON;
    case ReadoutKind::Shown: return true;
  }
  return false;
}

TEST(Profiles, EachFitsItsModule) {
  ASSERT_GE(Profiles().size(), 6u);
  std::vector<int> orders;
  for (const RegisteredProfile& r : Profiles()) {
    const InstrumentProfile& p = *r.profile;
    SCOPED_TRACE(p.module);
    ASSERT_TRUE(fs::is_regular_file(ModulePath(r))) << ModulePath(r);
    EXPECT_TRUE(p.title && *p.title);
    EXPECT_GT(p.layout_width, 0);
    EXPECT_EQ(std::count(orders.begin(), orders.end(), p.panel_order), 0) << "two profiles share a panel place";
    orders.push_back(p.panel_order);

    // The values it sets are simulation values in units they have.
    std::optional<Bench> bench;
    try {
      bench.emplace(ModulePath(r), p.base);
      for (const SheetShot& shot : p.sheet) ApplySettings(bench->panel, shot.settings);
      for (const DialNeedle& d : p.dials)
        if (d.variable) ApplySettings(bench->panel, DriveSettings(d, d.marks.front()));
    } catch (const std::invalid_argument& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    const Gauge& g = *bench->gauge;

    for (const Readout& readout : p.readouts) {
      const ElementState* e = g.Element(readout.element);
      ASSERT_NE(e, nullptr) << "no element " << readout.element;
      EXPECT_TRUE(KindFits(readout.kind, e->element->element_type)) << readout.element;
      if (readout.kind == ReadoutKind::Image) {
        EXPECT_EQ(readout.labels.size(),
                  static_cast<size_t>(reinterpret_cast<const gauge::IconElement*>(e->element)->image_count));
      }
    }
    for (const DialNeedle& d : p.dials) {
      const ElementState* e = g.Element(d.element);
      ASSERT_NE(e, nullptr) << "no element " << d.element;
      EXPECT_EQ(e->element->element_type, gauge::ELEMENT_NEEDLE) << d.element;
      const Readout* readout = ReadoutOf(p, d.element);
      ASSERT_NE(readout, nullptr) << "the dial of " << d.element << " has no readout";
      EXPECT_EQ(readout->kind, ReadoutKind::Number);
      ASSERT_GE(d.anchors.size(), 2u);
      for (size_t i = 1; i < d.anchors.size(); ++i) EXPECT_LT(d.anchors[i - 1].first, d.anchors[i].first);
      for (double m : d.marks) {
        EXPECT_GE(m, d.anchors.front().first);
        EXPECT_LE(m, d.anchors.back().first);
      }
    }
    for (const NamedUnit& n : p.named) EXPECT_TRUE(bench->panel.ReadNamedVar(n.name)) << n.name << " is not registered";
    // Every failure its module lists has a name, and what it does is said.
    for (int key : bench->panel.FailureKeys()) {
      EXPECT_NE(FailureName(key), "failure " + std::to_string(key)) << "failure " << key << " has no name";
      EXPECT_FALSE(FailureEffects(bench->panel, key).empty()) << key;
    }
  }
}

// The calibration probe: at every numbered mark (and half way between the
// first two), the value the needle's readout reads is where the drawn
// needle points on its dial, and it is the value shown. A needle that
// follows the module's own state is probed as loaded.
TEST(Profiles, EachNeedleReadsWhereItPoints) {
  constexpr double kDegrees = 1.5;  // the radio altimeter's 0 lies 0.95 off its table point
  int probed = 0;
  for (const RegisteredProfile& r : Profiles()) {
    const InstrumentProfile& p = *r.profile;
    for (const DialNeedle& d : p.dials) {
      const Readout& readout = *ReadoutOf(p, d.element);
      std::vector<std::optional<double>> values;
      if (!d.variable) {
        values.push_back(std::nullopt);
      } else {
        for (double m : d.marks) values.push_back(m);
        values.push_back((d.marks[0] + d.marks[1]) / 2);
      }
      for (const auto& value : values) {
        SCOPED_TRACE(std::string(p.module) + " " + d.name + " at " + (value ? std::to_string(*value) : "as loaded"));
        Bench bench(ModulePath(r), p.base, value ? DriveSettings(d, *value) : ProfileSettings{});
        const ElementState* e = bench.gauge->Element(d.element);
        const double read = ReadoutValue(readout, e->value);
        const double place = DialPlace(d, read);
        const auto points = Probe(*bench.gauge, d.element, place);
        ASSERT_TRUE(points) << "no needle drawn near " << place << " degrees";
        EXPECT_LT(std::fabs(Signed(*points - place)), kDegrees) << "reads " << read << ", points at " << *points;
        if (value) {
          EXPECT_LT(std::fabs(Signed(DialPlace(d, *value) - place)), kDegrees) << "reads " << read;
        }
        ++probed;
      }
    }
  }
  EXPECT_GT(probed, 60);
}

// What the readouts say the faces show, under failures too.
TEST(Profiles, ReadoutsSayWhatTheFacesShow) {
  const struct {
    const char* module;
    ProfileSettings before;
    int failure;
    ProfileSettings after;
    const char* text;
  } cases[] = {
      {"ZT.KV-001", {{"altitude", 1000, "ft"}}, 0, {}, "Short hand: 0.31 km, long hand: 306 m"},
      {"ZT.KV-001", {{"altitude", -100, "ft"}}, 0, {}, "Short hand: 9.97 km, long hand: 969 m"},
      {"VAZO_HOEHE_FEIN",
       {{"altitude", 1234, "m"}},
       0,
       {},
       "Setting window: 1013\nPointer: 233 m, digit card: 1.23 km"},
      // Failure 1 parks the fine altimeter as well: its list holds key 1
      // with action 2 for every element.
      {"VAZO_HOEHE_FEIN",
       {{"altitude", 1234, "m"}},
       1,
       {},
       "Setting window: blank (failure 1: electrical power)\n"
       "Pointer: parked (failure 1: electrical power), digit card: empty (failure 1: electrical power)"},
      // Angles clockwise from twelve, within one turn.
      {"pyr.bkv-3",
       {{"heading", 275, "°"}, {"vor2_bearing", 450, "°"}},
       0,
       {},
       "Pointer 1 source: VOR 1\nPointer 2 source: VOR 2\nCard: 275.0°, pointer 1: 265.0°, pointer 2: 90.0°"},
      {"pyr.bkv-3",
       {{"heading", -90, "°"}, {"vor2_bearing", -90, "°"}, {"vor1_signal", 1}, {"vor1_radial", 0, "°"}},
       0,
       {},
       "Pointer 1 source: VOR 1\nPointer 2 source: VOR 2\nCard: 270.0°, pointer 1: 270.0°, pointer 2: 270.0°"},
      {"Qx.Morvane.Rpm",
       {{"engine_left", 55, "%"}, {"engine_right", 80, "%"}},
       0,
       {},
       "Left engine: 55.0 %, right engine: 80.0 %"},
      {"Qx.Morvane.Rpm",
       {{"engine_left", 55, "%"}},
       2,
       {},
       "Left engine: parked (failure 2: engine instruments), right engine: parked (failure 2: engine instruments)"},
      {"Qx.Morvane.Radalt",
       {{"altitude_m", 250, "m"}},
       0,
       {},
       "Height: 250.0 m, decision height: 30.0 m\nFlag: hidden"},
      {"Qx.Morvane.Radalt",
       {{"altitude_m", 20, "m"}},
       1,
       {},
       "Height: parked (failure 1: electrical power), "
       "decision height: parked (failure 1: electrical power)\n"
       "Flag: shown"},
      // Frozen, a readout shows what it showed when it froze.
      {"VAZO_DUAL_DME",
       {{"dme1_distance", 12.34}, {"dme1_speed", 180}, {"dme2_distance", -1}, {"dme2_speed", -1}},
       9,
       {{"dme1_distance", 50}},
       "DME 1: 12.3 NM (frozen: failure 9: DME receivers), ground speed: 180 kt (frozen: failure 9: DME receivers), "
       "time: 4 min (frozen: failure 9: DME receivers)\n"
       "DME 2: ----- NM (frozen: failure 9: DME receivers), ground speed: ---- kt (frozen: failure 9: DME receivers), "
       "time: --- min (frozen: failure 9: DME receivers)"},
      {"VAZO_DUAL_DME",
       {},
       10,
       {},
       "DME 1: dark (failure 10: DME display lighting), ground speed: dark (failure 10: DME display lighting), "
       "time: dark (failure 10: DME display lighting)\n"
       "DME 2: dark (failure 10: DME display lighting), ground speed: dark (failure 10: DME display lighting), "
       "time: dark (failure 10: DME display lighting)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " failure " + std::to_string(c.failure));
    const InstrumentProfile* p = FindProfile(c.module);
    ASSERT_NE(p, nullptr);
    Bench bench(std::string(GAUGE_MODULE_DIR) + "/" + c.module + ".so", p->base, c.before);
    if (c.failure) {
      bench.panel.SetFailure(c.failure, true);
      bench.Run();
      ApplySettings(bench.panel, c.after);
      bench.Run();
    }
    EXPECT_EQ(ReadoutText(ReadoutStates(*p, *bench.gauge, bench.panel)), c.text);
  }
}

// A failure switch is named by the host and says what the failure does to
// each instrument on the panel, from their failure lists.
TEST(Profiles, FailuresSayWhatTheyDo) {
  PanelHost panel;
  panel.trace().enabled = false;
  for (const RegisteredProfile& r : Profiles())
    if (!r.example) panel.Load(ModulePath(r));
  EXPECT_EQ(panel.FailureKeys(), (std::vector<int>{1, 2, 9, 10}));
  EXPECT_EQ(FailureEffects(panel, 1),
            "fine altimeter: digit card empty, setting window blank, pointer parked; "
            "radio altimeter: height, decision height parked; DME readout blank");
  EXPECT_EQ(FailureEffects(panel, 2), "tachometer parked");
  EXPECT_EQ(FailureEffects(panel, 9), "DME readout frozen");
  EXPECT_EQ(FailureEffects(panel, 10), "DME readout dark");
  EXPECT_EQ(FailureEffects(panel, 3), "");
}

}  // namespace
}  // namespace host
