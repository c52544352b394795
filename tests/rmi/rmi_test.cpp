// pyr.bkv-3, the radio-magnetic indicator, driven through the emulated host:
// selectors by clicks on the knobs, pointer angles from the simulation
// values, receiver tuning from the named frequency variables, and the ADF
// alternation followed on the clock (token 1).
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <string>
#include <vector>

#include "panel_host.h"

namespace {

const std::string MODULE = std::string(GAUGE_MODULE_DIR) + "/pyr.bkv-3.so";

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

constexpr uint32_t VOR1_SET = 0x100AC;
constexpr uint32_t VOR2_SET = 0x100AD;
constexpr uint32_t ADF_SET = 0x100B2;
constexpr uint32_t ADF_EXTENDED_SET = 0x101FF;

enum Source { RSBN = 0, VOR = 1, ADF = 2 };

// Element paths in child-array order.
const char* const CARD = "root/0";
const char* const KNOB2 = "root/0/0";
const char* const KNOB1 = "root/0/0/0";
const char* const POINTER2 = "root/0/0/0/0";
const char* const POINTER1 = "root/0/0/0/0/0";
const char* const LABEL1 = "root/1";
const char* const LABEL2 = "root/2";

// Simulation tokens the indicator reads.
constexpr int CLOCK = 1;
constexpr int VOR1_RADIAL = 25;
constexpr int ADF_BEARING = 39;
constexpr int VOR1_SIGNAL = 49;
constexpr int VOR2_BEARING = 59;
constexpr int HEADING = 81;

struct Event {
  uint32_t event;
  uint32_t value;
  bool operator==(const Event&) const = default;
};

void PrintTo(const Event& e, std::ostream* os) { *os << std::hex << "{0x" << e.event << ", 0x" << e.value << "}"; }

// Click points inside each knob's two areas (knob 1 at (15,167), knob 2 at
// (156,167), 30 x 30).
struct Knob {
  int x, y;
};
constexpr Knob KNOB1_AT = {15, 167};
constexpr Knob KNOB2_AT = {156, 167};

class Rmi : public ::testing::Test {
 protected:
  void SetUp() override {
    gauge_ = &host_.Load(MODULE);
    gauge_->Start();
  }

  host::Gauge& g() { return *gauge_; }

  double Value(const char* path) {
    const host::ElementState* e = g().Element(path);
    EXPECT_NE(e, nullptr) << path;
    return e ? e->value : NaN;
  }
  double Pointer1() { return Value(POINTER1); }
  double Pointer2() { return Value(POINTER2); }

  host::ClickResult Previous(Knob k) { return g().Click(k.x + 5, k.y + 10); }
  host::ClickResult Next(Knob k) { return g().Click(k.x + 20, k.y + 10); }

  // Turns both selectors with clicks only; no update runs in between.
  void SetSources(int s1, int s2) {
    for (int i = 0; i < 2; ++i) {
      Previous(KNOB1_AT);
      Previous(KNOB2_AT);
    }
    for (int i = 0; i < s1; ++i) Next(KNOB1_AT);
    for (int i = 0; i < s2; ++i) Next(KNOB2_AT);
  }

  // Key events sent since the last call.
  std::vector<Event> NewEvents() {
    std::vector<Event> out;
    const auto& all = host_.key_events();
    for (size_t i = seen_; i < all.size(); ++i) out.push_back({all[i].event, all[i].value});
    seen_ = all.size();
    return out;
  }

  void Write(const char* name, double v) { ASSERT_TRUE(host_.WriteNamedVar(name, v)) << name; }

  std::vector<Event> UpdateEvents() {
    NewEvents();
    g().Update();
    return NewEvents();
  }

  host::PanelHost host_;
  host::Gauge* gauge_ = nullptr;
  size_t seen_ = 0;
};

// ---------------------------------------------------------------------------
// Life cycle and named variables

TEST_F(Rmi, PublishesFourFrequencyVariablesWithTheirLoadValues) {
  struct Expected {
    const char* name;
    double value;
  };
  const Expected expected[] = {{"ADF1_FREQ", 200.0}, {"ADF2_FREQ", 200.0}, {"VOR1_FREQ", 108.0}, {"VOR2_FREQ", 108.0}};
  auto vars = host_.NamedVars();
  ASSERT_EQ(vars.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(vars[i].name, expected[i].name);
    EXPECT_EQ(vars[i].type, 0x21u) << expected[i].name;
    auto v = host_.ReadNamedVar(expected[i].name);
    ASSERT_TRUE(v.has_value()) << expected[i].name;
    EXPECT_EQ(*v, expected[i].value) << expected[i].name;
  }
  // Four distinct 64-bit variables: a write to one leaves the others.
  Write("VOR2_FREQ", 115.5);
  EXPECT_EQ(*host_.ReadNamedVar("VOR2_FREQ"), 115.5);
  EXPECT_EQ(*host_.ReadNamedVar("VOR1_FREQ"), 108.0);
  EXPECT_EQ(*host_.ReadNamedVar("ADF2_FREQ"), 200.0);
}

// Index of the first trace line containing all of `parts` at or after `from`;
// -1 if none.
int FindLine(const std::vector<std::string>& lines, std::vector<std::string> parts, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i) {
    bool all = true;
    for (const auto& p : parts) all = all && lines[i].find(p) != std::string::npos;
    if (all) return i;
  }
  return -1;
}

TEST(RmiLifeCycle, NamedVariablesAreRegisteredLastAndWithdrawnFirst) {
  host::PanelHost host;
  host::Gauge& g = host.Load(MODULE);
  g.Start();
  g.Cycle();
  g.Kill();
  const auto& lines = host.trace().lines();
  const std::string trace = host.trace().Text();

  int install = FindLine(lines, {"InstallElementList"});
  ASSERT_GE(install, 0) << trace;
  // Standalone variables after the tree, in the order 39, 81, 59, 25, 1, 49.
  int at = install;
  for (const char* token : {"(token 39)", "(token 81)", "(token 59)", "(token 25)", "(token 1)", "(token 49)"}) {
    int next = FindLine(lines, {"InitVar", token}, at + 1);
    ASSERT_EQ(next, at + 1) << "InitVar " << token << "\n" << trace;
    at = next;
  }
  int install_mouse = FindLine(lines, {"InstallMouseRects"});
  int register_mouse = FindLine(lines, {"RegisterMouseRects"});
  EXPECT_GT(install_mouse, at) << trace;
  EXPECT_GT(register_mouse, install_mouse) << trace;
  at = register_mouse;
  for (const char* name : {"ADF1_FREQ", "ADF2_FREQ", "VOR1_FREQ", "VOR2_FREQ"}) {
    int next = FindLine(lines, {"RegisterNamedVar", name}, at + 1);
    ASSERT_GT(next, at) << name << "\n" << trace;
    at = next;
  }
  int initialize = FindLine(lines, {"InitializeElementList"});
  EXPECT_GT(initialize, at) << "named variables belong to install\n" << trace;

  int kill_start = FindLine(lines, {"UnregisterNamedVar"});
  ASSERT_GE(kill_start, 0) << trace;
  at = kill_start - 1;
  for (const char* name : {"ADF1_FREQ", "ADF2_FREQ", "VOR1_FREQ", "VOR2_FREQ"}) {
    int next = FindLine(lines, {"UnregisterNamedVar", name}, at + 1);
    ASSERT_EQ(next, at + 1) << name << "\n" << trace;
    at = next;
  }
  int unregister_mouse = FindLine(lines, {"UnregisterMouseRects"});
  int kill_tree = FindLine(lines, {"KillElementList"});
  EXPECT_GT(unregister_mouse, at) << trace;
  EXPECT_GT(kill_tree, unregister_mouse) << trace;
  EXPECT_TRUE(host.NamedVars().empty());
  EXPECT_FALSE(host.ReadNamedVar("VOR1_FREQ").has_value());
  EXPECT_TRUE(host.faults().empty()) << (host.faults().empty() ? "" : host.faults()[0].message);
}

TEST_F(Rmi, NothingIsSentAfterLoadWhateverTheSelectorsDo) {
  host_.SetVar(CLOCK, 0.0);  // keeps a both-on-ADF pass from switching
  for (int s1 : {RSBN, VOR, ADF})
    for (int s2 : {RSBN, VOR, ADF}) {
      SetSources(s1, s2);
      g().Cycle();
      g().Cycle();
    }
  EXPECT_TRUE(host_.key_events().empty());
  EXPECT_TRUE(host_.faults().empty());
}

// ---------------------------------------------------------------------------
// Selectors

TEST_F(Rmi, SelectorsStepOneAtATimeAndStopAtTheEnds) {
  struct Step {
    const char* what;
    Knob knob;
    bool next;
    int source1, source2;  // after the click
  };
  const Step steps[] = {
      {"1 back from VOR", KNOB1_AT, false, RSBN, VOR}, {"1 back at RSBN", KNOB1_AT, false, RSBN, VOR},
      {"1 back again", KNOB1_AT, false, RSBN, VOR},    {"1 on", KNOB1_AT, true, VOR, VOR},
      {"1 on to ADF", KNOB1_AT, true, ADF, VOR},       {"1 on at ADF", KNOB1_AT, true, ADF, VOR},
      {"2 on to ADF", KNOB2_AT, true, ADF, ADF},       {"2 on at ADF", KNOB2_AT, true, ADF, ADF},
      {"2 back", KNOB2_AT, false, ADF, VOR},           {"2 back to RSBN", KNOB2_AT, false, ADF, RSBN},
      {"2 back at RSBN", KNOB2_AT, false, ADF, RSBN},
  };
  g().Update();
  EXPECT_EQ(Value(KNOB1), VOR);
  EXPECT_EQ(Value(KNOB2), VOR);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    host::ClickResult r = s.next ? Next(s.knob) : Previous(s.knob);
    EXPECT_TRUE(r.hit);
    EXPECT_EQ(r.result, 0);
    g().Update();
    EXPECT_EQ(Value(KNOB1), s.source1);
    EXPECT_EQ(Value(LABEL1), s.source1);
    EXPECT_EQ(Value(KNOB2), s.source2);
    EXPECT_EQ(Value(LABEL2), s.source2);
  }
}

TEST_F(Rmi, KnobAreasCoverTheirColumnsExceptTheGapAndTheBottomRow) {
  struct Probe {
    int dx, dy;         // inside the 30 x 30 knob
    int expected_step;  // -1 back, +1 forward, 0 no click
  };
  const Probe probes[] = {
      {0, 0, -1},  {13, 0, -1}, {0, 28, -1},  {13, 28, -1},  // left 14 columns
      {14, 10, 0}, {14, 0, 0},                               // the gap column
      {15, 0, +1}, {29, 0, +1}, {15, 28, +1}, {29, 28, +1},  // right 15 columns
      {5, 29, 0},  {20, 29, 0},                              // bottom row
      {30, 10, 0}, {-1, 10, 0}, {10, -1, 0},                 // just outside
  };
  for (Knob knob : {KNOB1_AT, KNOB2_AT}) {
    const char* path = knob.x == KNOB1_AT.x ? KNOB1 : KNOB2;
    for (const Probe& p : probes) {
      SCOPED_TRACE(::testing::Message() << "knob at " << knob.x << " probe " << p.dx << "," << p.dy);
      SetSources(VOR, VOR);
      host::ClickResult r = g().Click(knob.x + p.dx, knob.y + p.dy);
      g().Update();
      EXPECT_EQ(Value(path), VOR + p.expected_step);
      if (p.expected_step == 0) {
        EXPECT_FALSE(r.hit);
      }
    }
  }
}

TEST_F(Rmi, ThreeBackClicksParkPointerOneWhateverTheValues) {
  host_.SetVar(VOR1_RADIAL, 12345.0);
  host_.SetVar(HEADING, 77.0);
  host_.SetVar(VOR1_SIGNAL, 1.0);
  host_.SetVar(ADF_BEARING, 33.0);
  for (int i = 0; i < 3; ++i) Previous(KNOB1_AT);
  g().Update();
  EXPECT_EQ(Pointer1(), 90.0);
  EXPECT_EQ(Value(KNOB1), 0.0);
  EXPECT_EQ(Value(LABEL1), 0.0);
  // Label 1 draws its image 0, the РСБН 1 bitmap.
  g().Draw();
  const host::Bitmap* label_image = nullptr;
  for (const host::DrawItem& item : g().frame().items)
    if (item.element == LABEL1) label_image = item.bitmap;
  EXPECT_NE(label_image, nullptr);
  EXPECT_EQ(label_image, g().FindBitmap(5632));
}

// ---------------------------------------------------------------------------
// Pointers

struct PointerCase {
  const char* what;
  int source1, source2;
  double radial, heading, signal, adf_bearing, vor2_bearing;
  double pointer1, pointer2;
};

class RmiPointers : public Rmi, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(RmiPointers, FirstMatchingRuleDecides) {
  const PointerCase& c = GetParam();
  host_.SetVar(CLOCK, 0.0);  // no alternation sample or switch
  host_.SetVar(VOR1_RADIAL, c.radial);
  host_.SetVar(HEADING, c.heading);
  host_.SetVar(VOR1_SIGNAL, c.signal);
  host_.SetVar(ADF_BEARING, c.adf_bearing);
  host_.SetVar(VOR2_BEARING, c.vor2_bearing);
  SetSources(c.source1, c.source2);
  g().Update();
  EXPECT_NEAR(Pointer1(), c.pointer1, 1e-9);
  EXPECT_NEAR(Pointer2(), c.pointer2, 1e-9);
  EXPECT_EQ(Value(CARD), c.heading);
}

const double RADIAL_PER_DEGREE = 182.042;

INSTANTIATE_TEST_SUITE_P(
    Rules, RmiPointers,
    ::testing::Values(
        // On load both are on VOR: pointer 1 parked until a signal, pointer 2
        // shows token 59 as it is.
        PointerCase{"load, no signal", VOR, VOR, 5000.0, 30.0, 0.0, 12.0, 245.5, 90.0, 245.5},
        PointerCase{"radial 0 heading 0", VOR, VOR, 0.0, 0.0, 1.0, 12.0, -17.25, 180.0, -17.25},
        PointerCase{"radial 50 deg heading 20", VOR, VOR, 50 * RADIAL_PER_DEGREE, 20.0, 0.4, 12.0, 0.0, 210.0, 0.0},
        PointerCase{"above one turn", VOR, VOR, 350 * RADIAL_PER_DEGREE, 0.0, 1.0, 0.0, 0.0, 530.0, 0.0},
        PointerCase{"below zero", VOR, VOR, 0.0, 270.0, -1.0, 0.0, 0.0, -90.0, 0.0},
        PointerCase{"NaN signal parks", VOR, VOR, 50 * RADIAL_PER_DEGREE, 20.0, NaN, 0.0, 1.0, 90.0, 1.0},
        PointerCase{"pointer 1 on ADF", ADF, VOR, 0.0, 40.0, 1.0, -45.5, 100.0, -45.5, 100.0},
        PointerCase{"pointer 2 on ADF", VOR, ADF, 0.0, 40.0, 0.0, 123.0, 100.0, 90.0, 123.0},
        PointerCase{"both RSBN", RSBN, RSBN, 999.0, 40.0, 1.0, 123.0, 100.0, 90.0, 90.0},
        PointerCase{"RSBN and ADF", RSBN, ADF, 999.0, 40.0, 1.0, 7.5, 100.0, 90.0, 7.5},
        // Both on ADF before any sample: held bearings 0 against this pass's card.
        PointerCase{"both ADF, nothing held", ADF, ADF, 0.0, 30.0, 1.0, 55.0, 100.0, -30.0, -30.0}),
    [](const ::testing::TestParamInfo<PointerCase>& info) {
      std::string n = info.param.what;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST_F(Rmi, OneSidedAdfPointerShowsTheBearingAsReadAtThatMoment) {
  SetSources(ADF, RSBN);
  for (double b : {10.0, 200.0, -3.5}) {
    host_.SetVar(ADF_BEARING, b);
    g().Update();
    EXPECT_EQ(Pointer1(), b);
    EXPECT_EQ(Pointer2(), 90.0);
  }
}

// ---------------------------------------------------------------------------
// Encodings

struct EncodingCase {
  double frequency;
  std::vector<Event> events;
};

TEST_F(Rmi, VorFrequenciesGoOutAsFourBcdDigits) {
  // Each value differs from the one before, so each write is a change.
  const EncodingCase cases[] = {
      {113.45, {{VOR1_SET, 0x1345}}},
      {108.00, {{VOR1_SET, 0x0800}}},
      {117.95, {{VOR1_SET, 0x1795}}},
      {108.0 + 0.05 + 0.05 + 0.05 + 0.05, {{VOR1_SET, 0x0819}}},  // 108.19999999999999
      {108.2, {{VOR1_SET, 0x0820}}},
      {113.456, {{VOR1_SET, 0x1345}}},
      {199.99, {{VOR1_SET, 0x9999}}},
      // Outside the band the digits come out as computed.
      {200.0, {{VOR1_SET, 0xA000}}},
      {99.0, {{VOR1_SET, 0xFFFFFF00u}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::setprecision(17) << c.frequency);
    Write("VOR1_FREQ", c.frequency);
    EXPECT_EQ(UpdateEvents(), c.events);
  }
  EXPECT_DOUBLE_EQ(host_.receivers().vor2_mhz, 108.0);  // the other receiver untouched

  Write("VOR2_FREQ", 113.45);
  EXPECT_EQ(UpdateEvents(), (std::vector<Event>{{VOR2_SET, 0x1345}}));
  EXPECT_NEAR(host_.receivers().vor2_mhz, 113.45, 1e-9);
}

TEST_F(Rmi, AdfFrequenciesGoOutAsTwoEvents) {
  SetSources(ADF, VOR);
  const EncodingCase cases[] = {
      {1234.5, {{ADF_SET, 0x234}, {ADF_EXTENDED_SET, 0x105}}},
      {200.0, {{ADF_SET, 0x200}, {ADF_EXTENDED_SET, 0x000}}},
      {350.5, {{ADF_SET, 0x350}, {ADF_EXTENDED_SET, 0x005}}},
      {350.57, {{ADF_SET, 0x350}, {ADF_EXTENDED_SET, 0x005}}},  // hundredths dropped
      {9999.9, {{ADF_SET, 0x999}, {ADF_EXTENDED_SET, 0x909}}},
      // Outside the band: a thousands "digit" of 12, and negative digits as
      // their 32-bit patterns.
      {12345.5, {{ADF_SET, 0x345}, {ADF_EXTENDED_SET, 0xC05}}},
      {-5.5, {{ADF_SET, 0xFFFFFFFBu}, {ADF_EXTENDED_SET, 0xFFFFFFFBu}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::setprecision(17) << c.frequency);
    Write("ADF1_FREQ", c.frequency);
    EXPECT_EQ(UpdateEvents(), c.events);
  }
  Write("ADF1_FREQ", 1234.5);
  g().Update();
  EXPECT_NEAR(host_.receivers().adf_khz, 1234.5, 1e-9);
}

TEST_F(Rmi, UnrepresentableFrequenciesSendNothingAndAreNotRetried) {
  SetSources(ADF, VOR);
  for (const char* name : {"ADF1_FREQ", "VOR2_FREQ"}) {
    const double home = name[0] == 'A' ? 200.0 : 108.0;  // the load value
    for (double bad : {INF, -INF, 1e10, -1e10, 3e9, 2147483648.0}) {
      SCOPED_TRACE(::testing::Message() << name << " " << bad);
      Write(name, bad);
      EXPECT_TRUE(UpdateEvents().empty());
      EXPECT_TRUE(UpdateEvents().empty());
      // The bad value counts as the one tuned: going back is a change.
      Write(name, home);
      EXPECT_EQ(UpdateEvents().size(), name[0] == 'A' ? 2u : 1u);
    }
  }
  EXPECT_TRUE(host_.faults().empty());
}

TEST_F(Rmi, NotANumberCountsAsUnchanged) {
  SetSources(VOR, VOR);
  Write("VOR1_FREQ", NaN);
  EXPECT_TRUE(UpdateEvents().empty());
  // Nothing was recorded: the load value is still the one tuned.
  Write("VOR1_FREQ", 108.0);
  EXPECT_TRUE(UpdateEvents().empty());
  Write("VOR1_FREQ", 110.5);
  EXPECT_EQ(UpdateEvents(), (std::vector<Event>{{VOR1_SET, 0x1050}}));
}

// ---------------------------------------------------------------------------
// Update checks (selectors not both on ADF)

TEST_F(Rmi, ChecksRunAdf1Adf2Vor1Vor2InOneUpdate) {
  // Pointer 1 on VOR, pointer 2 on ADF: the ADF 2 check comes before VOR 1.
  SetSources(VOR, ADF);
  Write("VOR1_FREQ", 113.45);
  Write("ADF2_FREQ", 350.5);
  Write("ADF1_FREQ", 1234.5);  // pointer 1 is not on ADF: waits
  Write("VOR2_FREQ", 117.95);  // pointer 2 is not on VOR: waits
  EXPECT_EQ(UpdateEvents(), (std::vector<Event>{{ADF_SET, 0x350}, {ADF_EXTENDED_SET, 0x005}, {VOR1_SET, 0x1345}}));
  EXPECT_TRUE(UpdateEvents().empty());

  // Turn both the other way: the two waiting changes go, ADF 1 before VOR 2.
  SetSources(ADF, VOR);
  EXPECT_EQ(UpdateEvents(), (std::vector<Event>{{ADF_SET, 0x234}, {ADF_EXTENDED_SET, 0x105}, {VOR2_SET, 0x1795}}));

  // Both on VOR, both changed: VOR 1 then VOR 2 in one update.
  SetSources(VOR, VOR);
  Write("VOR1_FREQ", 108.2);
  Write("VOR2_FREQ", 108.2);
  EXPECT_EQ(UpdateEvents(), (std::vector<Event>{{VOR1_SET, 0x0820}, {VOR2_SET, 0x0820}}));
  Write("VOR1_FREQ", 108.2);  // the same value again
  EXPECT_TRUE(UpdateEvents().empty());
}

TEST_F(Rmi, ChangeWaitsUntilItsSelectorComesToItsSource) {
  Write("ADF2_FREQ", 350.5);  // pointer 2 on VOR
  EXPECT_TRUE(UpdateEvents().empty());
  SetSources(RSBN, RSBN);
  EXPECT_TRUE(UpdateEvents().empty());
  SetSources(RSBN, ADF);
  EXPECT_EQ(UpdateEvents(), (std::vector<Event>{{ADF_SET, 0x350}, {ADF_EXTENDED_SET, 0x005}}));
  // Turning away and back retunes nothing without a new change.
  SetSources(RSBN, VOR);
  EXPECT_TRUE(UpdateEvents().empty());
  SetSources(RSBN, ADF);
  EXPECT_TRUE(UpdateEvents().empty());

  // A change that waits through an alternation: both on ADF, the clock
  // still at 0, then pointer 2 leaves ADF and pointer 1's change goes.
  host_.SetVar(CLOCK, 0.0);
  Write("ADF1_FREQ", 415.0);
  SetSources(ADF, ADF);
  EXPECT_TRUE(UpdateEvents().empty());
  SetSources(ADF, VOR);
  EXPECT_EQ(UpdateEvents(), (std::vector<Event>{{ADF_SET, 0x415}, {ADF_EXTENDED_SET, 0x000}}));
}

// ---------------------------------------------------------------------------
// ADF alternation (both selectors on ADF)

TEST_F(Rmi, AlternationSwitchesEvery42AndSamplesIntoTheTunedPointer) {
  Write("ADF1_FREQ", 300.0);
  Write("ADF2_FREQ", 450.5);
  SetSources(ADF, ADF);  // no update between the clicks
  const std::vector<Event> TO_ADF1 = {{ADF_SET, 0x300}, {ADF_EXTENDED_SET, 0x000}};
  const std::vector<Event> TO_ADF2 = {{ADF_SET, 0x450}, {ADF_EXTENDED_SET, 0x005}};
  const std::vector<Event> NONE = {};

  struct Step {
    double clock, heading, bearing;
    std::vector<Event> events;
    double pointer1, pointer2;  // held bearing minus this pass's heading
  };
  // A sample uses the card angle of the previous update (the tuning runs
  // before the tree is updated).
  const Step run[] = {
      {50.0, 10.0, 20.0, TO_ADF1, -10.0, -10.0},  // clock > 42 at once: ADF 1
      {80.0, 10.0, 20.0, NONE, -10.0, -10.0},     // 30 after: nothing
      {87.0, 15.0, 20.0, NONE, 15.0, -15.0},      // 37: held 1 = 10 + 20
      {92.0, 15.0, 25.0, NONE, 25.0, -15.0},      // 42, not above: held 1 = 15 + 25
      {92.5, 15.0, 99.0, TO_ADF2, 25.0, -15.0},   // 42.5: switch, no sample
      {120.0, 20.0, 99.0, NONE, 20.0, -20.0},     // 27.5: nothing
      {129.0, 20.0, -5.0, NONE, 20.0, -5.0},      // 36.5: held 2 = 20 - 5
      {130.0, 0.0, 4.0, NONE, 40.0, 24.0},        // held 2 = 20 + 4; card now 0
      {134.6, 0.0, 4.0, TO_ADF1, 40.0, 24.0},     // 42.1: back to ADF 1
      {170.0, 0.0, 7.0, NONE, 40.0, 24.0},        // 35.4: below the sample start
      {171.0, 0.0, 7.0, NONE, 7.0, 24.0},         // 36.4: held 1 = 0 + 7
      {176.7, 0.0, 7.0, TO_ADF2, 7.0, 24.0},      // 42.1: ADF 2 again
  };
  for (const Step& s : run) {
    SCOPED_TRACE(::testing::Message() << "clock " << s.clock);
    host_.SetVar(CLOCK, s.clock);
    host_.SetVar(HEADING, s.heading);
    host_.SetVar(ADF_BEARING, s.bearing);
    EXPECT_EQ(UpdateEvents(), s.events);
    EXPECT_NEAR(Pointer1(), s.pointer1, 1e-9);
    EXPECT_NEAR(Pointer2(), s.pointer2, 1e-9);
  }
  EXPECT_NEAR(host_.receivers().adf_khz, 450.5, 1e-9);

  // The clock falls back: neither sample nor switch until it passes the
  // last switch (176.7) again.
  host_.SetVar(CLOCK, 10.0);
  host_.SetVar(ADF_BEARING, 60.0);
  EXPECT_TRUE(UpdateEvents().empty());
  EXPECT_NEAR(Pointer1(), 7.0, 1e-9);
  EXPECT_NEAR(Pointer2(), 24.0, 1e-9);

  // Pointer 2 leaves ADF: its held bearing is no longer shown, and ADF 1,
  // never recorded as tuned by the alternation, is tuned again once.
  SetSources(ADF, VOR);
  host_.SetVar(VOR2_BEARING, 77.0);
  EXPECT_EQ(UpdateEvents(), TO_ADF1);
  EXPECT_EQ(Pointer1(), 60.0);
  EXPECT_EQ(Pointer2(), 77.0);
  EXPECT_TRUE(UpdateEvents().empty());

  // Back on both: the held bearings were kept.
  SetSources(ADF, ADF);
  g().Update();
  EXPECT_NEAR(Pointer1(), 7.0, 1e-9);
  EXPECT_NEAR(Pointer2(), 24.0, 1e-9);
}

TEST_F(Rmi, AlternationUsesAChangedFrequencyAtItsNextSwitch) {
  host_.SetVar(HEADING, 0.0);
  SetSources(ADF, ADF);
  host_.SetVar(CLOCK, 43.0);
  EXPECT_EQ(UpdateEvents(), (std::vector<Event>{{ADF_SET, 0x200}, {ADF_EXTENDED_SET, 0x000}}));  // ADF 1
  Write("ADF1_FREQ", 1234.5);
  Write("ADF2_FREQ", NaN);  // nothing can be sent for it
  host_.SetVar(CLOCK, 60.0);
  EXPECT_TRUE(UpdateEvents().empty());
  host_.SetVar(CLOCK, 86.0);  // switch to ADF 2: nothing sent, still a switch
  EXPECT_TRUE(UpdateEvents().empty());
  host_.SetVar(CLOCK, 123.0);  // 37 after: the sample goes to pointer 2
  host_.SetVar(ADF_BEARING, 66.0);
  g().Update();
  EXPECT_EQ(Pointer2(), 66.0);
  EXPECT_EQ(Pointer1(), 0.0);
  host_.SetVar(CLOCK, 128.5);  // switch to ADF 1 with its new value
  EXPECT_EQ(UpdateEvents(), (std::vector<Event>{{ADF_SET, 0x234}, {ADF_EXTENDED_SET, 0x105}}));
}

TEST_F(Rmi, AlternationSamplesAbove36AndSwitchesAbove42) {
  host_.SetVar(HEADING, 0.0);
  SetSources(ADF, ADF);
  // Before any switch: the ADF stands on ADF 2's side (nothing tuned yet),
  // so samples go to pointer 2.
  struct Step {
    double clock, bearing;
    size_t events;
    double pointer2;
  };
  const Step steps[] = {
      {0.0, 10.0, 0, 0.0},     // nothing
      {36.0, 20.0, 0, 0.0},    // exactly 36: no sample
      {36.01, 30.0, 0, 30.0},  // sample
      {42.0, 40.0, 0, 40.0},   // exactly 42: still a sample, no switch
      {42.01, 50.0, 2, 40.0},  // switch to ADF 1, no sample
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << "clock " << s.clock);
    host_.SetVar(CLOCK, s.clock);
    host_.SetVar(ADF_BEARING, s.bearing);
    EXPECT_EQ(UpdateEvents().size(), s.events);
    EXPECT_EQ(Pointer2(), s.pointer2);
    EXPECT_EQ(Pointer1(), 0.0);
  }
}

}  // namespace
