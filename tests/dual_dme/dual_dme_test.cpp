// The dual DME readout loaded into the emulated host: its six fields for the
// values a receiver can report, with the other receiver's row held at known
// values to show that the rows never affect each other.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/record_field.h"
#include "panel_host.h"

namespace {

using test_support::Copy;

constexpr double NaN = NAN;
constexpr double Inf = HUGE_VAL;

constexpr int TOKEN_DISTANCE[2] = {31, 35};
constexpr int TOKEN_SPEED[2] = {32, 36};

// Paths of the fields, by receiver: distance, speed, minutes.
const char* const FIELDS[2][3] = {{"root/0", "root/1", "root/2"}, {"root/3", "root/4", "root/5"}};

// What a receiver at 12.34 NM and 180 KT shows.
const char* const QUIET_ROW[3] = {" 12.3", " 180", "  4"};

struct Row {
  double d;
  double s;
  const char* expected;
};

class DualDme : public ::testing::Test {
 protected:
  void SetUp() override {
    gauge_ = &host_.Load(GAUGE_MODULE_DIR "/VAZO_DUAL_DME.so");
    gauge_->Start();
  }

  // Receiver `r` reports (d, s), the other one 12.34 NM at 180 KT.
  void Show(int r, double d, double s) {
    host_.SetVar(TOKEN_DISTANCE[r], d);
    host_.SetVar(TOKEN_SPEED[r], s);
    host_.SetVar(TOKEN_DISTANCE[1 - r], 12.34);
    host_.SetVar(TOKEN_SPEED[1 - r], 180.0);
    gauge_->Update();
  }

  std::string Text(int r, int field) const { return gauge_->Element(FIELDS[r][field])->text; }

  // Runs a table for one field kind in both rows and checks that the other
  // row is untouched and no text ran past its field.
  void CheckTable(int field, const std::vector<Row>& rows) {
    for (int r = 0; r < 2; ++r) {
      for (const Row& row : rows) {
        Show(r, row.d, row.s);
        SCOPED_TRACE(testing::Message() << "receiver " << r + 1 << ", D " << row.d << ", S " << row.s);
        EXPECT_EQ(Text(r, field), row.expected);
        for (int f = 0; f < 3; ++f) EXPECT_EQ(Text(1 - r, f), QUIET_ROW[f]);
        EXPECT_TRUE(host_.faults().empty()) << host_.faults().front().message;
      }
    }
  }

  host::PanelHost host_;
  host::Gauge* gauge_ = nullptr;
};

TEST_F(DualDme, DistanceField) {
  // clang-format off
  CheckTable(0, {
                    {12.34, 180, " 12.3"},
                    {0, 100, "  0.0"},
                    {0.25, 100, "  0.2"},    // a true tie rounds to even
                    {5, 999.9, "  5.0"},     // below 1000 KT: one decimal
                    {5, 1000, "    5"},      // from 1000 KT: none
                    {12.5, 1000, "   12"},   // ... rounding half to even
                    {12.5, NaN, "   12"},    // a speed that is not a number is not below 1000
                    {20, -1, " 20.0"},       // a negative speed does not hide the distance
                    {-1, 100, "-----"},
                    {-0.001, 100, "-----"},
                    {NaN, 100, "-----"},
                    {99.94, 100, " 99.9"},
                    {99.95, 100, "  100"},   // " 100.0" is too long: the decimal goes
                    {250.4, 100, "  250"},
                    {9999.4, 100, " 9999"},
                    {9999.5, 100, "-----"},  // " 10000" is too long even without it
                    {9999.5, 2000, "-----"},
                    {1e12, 2000, "-----"},
                    {Inf, 100, "-----"},
                    {Inf, 2000, "-----"},
                    {-Inf, 100, "-----"},
                });
  // clang-format on
}

TEST_F(DualDme, SpeedField) {
  CheckTable(1, {
                    {12.34, 180, " 180"},
                    {20, 249.9, " 249"},  // cut, not rounded
                    {20, 0, "   0"},
                    {20, 0.99, "   0"},
                    {-1, 100, " 100"},  // a negative distance does not hide the speed
                    {20, -1, "----"},
                    {20, -0.5, "----"},
                    {20, 9999.9, "9999"},
                    {20, 10000, "----"},
                    {20, 3e9, "----"},
                    {20, NaN, "----"},
                    {20, Inf, "----"},
                    {20, -Inf, "----"},
                });
}

TEST_F(DualDme, MinutesField) {
  CheckTable(2, {
                    {12.34, 180, "  4"},  // 4.11
                    {10, 7, " 85"},       // 85.71 cut
                    {0.1, 1, "  6"},      // 0.1 NM is not "within a tenth"
                    {0.09, 1, "---"},
                    {0, 100, "---"},
                    {-1, 100, "---"},
                    {20, -1, "---"},
                    {20, 0, "  0"},  // standing still: the quotient is infinite
                    {20, -0.0, "  0"},
                    {0.05, 0, "---"},
                    {16.66666, 1, "999"},
                    {50, 3, "---"},    // 1000.0000000000001
                    {1e10, 1, "---"},  // beyond a 32-bit count
                    {NaN, 100, "---"},
                    {20, NaN, "---"},
                    {Inf, Inf, "---"},  // not a number
                    {Inf, 100, "  0"},  // an infinite quotient counts as 0
                });
}

// The worked example: all three fields of a row at once, in both rows.
TEST_F(DualDme, BothRowsShowTheirOwnReceiver) {
  host_.SetVar(31, 12.34);
  host_.SetVar(32, 180);
  host_.SetVar(35, -1);
  host_.SetVar(36, 1000);
  gauge_->Update();
  EXPECT_EQ(Text(0, 0), " 12.3");
  EXPECT_EQ(Text(0, 1), " 180");
  EXPECT_EQ(Text(0, 2), "  4");
  EXPECT_EQ(Text(1, 0), "-----");
  EXPECT_EQ(Text(1, 1), "1000");
  EXPECT_EQ(Text(1, 2), "---");

  // New values reach the fields at the next update.
  host_.SetVar(35, 30);
  gauge_->Update();
  EXPECT_EQ(Text(1, 0), "   30");
  EXPECT_EQ(Text(1, 2), "  1");  // 30 / 1000 * 60 = 1.8
  EXPECT_TRUE(host_.faults().empty());
}

// The records as loaded: header, background, the six fields and the one
// failure list they all share.
TEST(DualDmeRecords, HoldTheInstrumentsValues) {
  using namespace gauge;
  host::PanelHost panel;
  host::Gauge& g = panel.Load(GAUGE_MODULE_DIR "/VAZO_DUAL_DME.so");
  const GaugeHeader& h = g.header();
  EXPECT_EQ(h.header_version, 610);
  EXPECT_STREQ(h.gauge_name, "VAZO_DUAL_DME");
  EXPECT_EQ(h.size_mm, 70);

  const ElementHeader* root = g.Element("root")->element;
  EXPECT_EQ(root->element_type, ELEMENT_STATIC_IMAGE);
  EXPECT_EQ(root->resource_id, 4096);
  EXPECT_EQ(root->image_flags, 0x1u);
  ASSERT_NE(root->failure_list, nullptr);
  const FailureRecord* f = root->failure_list;
  const int32_t failures[4][2] = {{9, 0}, {1, 2}, {10, 1}, {0, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(f[i].failure_key, failures[i][0]) << i;
    EXPECT_EQ(f[i].failure_action, failures[i][1]) << i;
    EXPECT_EQ(f[i].reserved, 0u) << i;
  }

  struct Field {
    int32_t x, y, width, first_token, second_token, chars;
  } fields[] = {{15, 10, 93, 31, 0, 5}, {114, 10, 70, 32, 0, 4}, {190, 10, 60, 32, 31, 3},
                {15, 45, 93, 35, 0, 5}, {114, 45, 70, 36, 0, 4}, {190, 45, 60, 36, 35, 3}};
  ASSERT_EQ(g.Elements().size(), 7u);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const Field& e = fields[i];
    const auto* s = reinterpret_cast<const StringElement*>(g.Element("root/" + std::to_string(i))->element);
    EXPECT_EQ(s->header.element_type, ELEMENT_STRING);
    EXPECT_EQ(s->header.resource_id, -1);
    EXPECT_EQ(s->header.position.x, e.x);
    EXPECT_EQ(s->header.position.y, e.y);
    EXPECT_EQ(s->header.offset.x, 0);
    EXPECT_EQ(s->header.offset.y, 0);
    EXPECT_EQ(Copy(s->header.child_list), nullptr);
    EXPECT_EQ(Copy(s->header.failure_list), root->failure_list);
    EXPECT_EQ(s->header.image_flags, 0x5u);
    EXPECT_EQ(s->header.aspect, 0);
    EXPECT_EQ(s->source_vars[0].token_id, e.first_token);
    EXPECT_EQ(s->source_vars[1].token_id, e.second_token);
    EXPECT_EQ(s->source_vars[2].token_id, 0);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(Copy(s->var_callbacks[c]), nullptr);
    EXPECT_NE(Copy(s->update_callback), nullptr);
    EXPECT_EQ(s->text_width, e.width);
    EXPECT_EQ(s->text_height, 30);
    EXPECT_EQ(s->text_color, 0x000000FFu);
    EXPECT_EQ(s->back_color, 0u);
    EXPECT_EQ(s->accent_color, 0x0000FFFFu);
    EXPECT_EQ(std::memcmp(s->font_name, "Arial\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 32), 0);
    EXPECT_EQ(s->font_weight, 400);
    EXPECT_EQ(s->font_charset, 1);
    EXPECT_EQ(s->text_format, 0x25u);
    EXPECT_EQ(s->char_count, e.chars);
  }
  // Each field has its own callback.
  for (int i = 0; i < 6; ++i)
    for (int j = i + 1; j < 6; ++j)
      EXPECT_NE(
          Copy(
              reinterpret_cast<const StringElement*>(g.Element("root/" + std::to_string(i))->element)->update_callback),
          Copy(reinterpret_cast<const StringElement*>(g.Element("root/" + std::to_string(j))->element)
                   ->update_callback));
}

// One life as the host records it: the four variables bound at initialize in
// token order; each callback refreshing what it reads just before it reads
// it; the four read again after every update; no mouse list; kill only
// kills the tree.
TEST(DualDmeLifeCycle, AsTheHostSeesIt) {
  host::PanelHost panel;
  host::Gauge& g = panel.Load(GAUGE_MODULE_DIR "/VAZO_DUAL_DME.so");
  panel.trace().Clear();
  panel.SetVar(31, 12.34);
  panel.SetVar(32, 180);
  panel.SetVar(35, -1);
  panel.SetVar(36, 0);
  g.Start();
  g.Cycle();
  g.Kill();
  const std::vector<std::string> expected = {
      "VAZO_DUAL_DME: query_routine",
      "VAZO_DUAL_DME:   QueryElementList(root)",
      "VAZO_DUAL_DME: install_routine(0)",
      "VAZO_DUAL_DME:   InstallElementList(root, 0)",
      "VAZO_DUAL_DME: initialize_routine",
      "VAZO_DUAL_DME:   InitializeElementList(root)",
      "VAZO_DUAL_DME:   InitVar(var(token 31)) = 12.34",
      "VAZO_DUAL_DME:   InitVar(var(token 32)) = 180",
      "VAZO_DUAL_DME:   InitVar(var(token 35)) = -1",
      "VAZO_DUAL_DME:   InitVar(var(token 36)) = 0",
      "VAZO_DUAL_DME: update_routine",
      "VAZO_DUAL_DME:   UpdateElementList(root)",
      // Distance: distance, then speed.
      "VAZO_DUAL_DME:       ReadVar(var(token 31)) = 12.34",
      "VAZO_DUAL_DME:       ReadVar(var(token 32)) = 180",
      "VAZO_DUAL_DME:     root/0 update_callback(12.34) -> 12.34 [4028AE147AE147AE]",
      "VAZO_DUAL_DME:     root/0 text \" 12.3\"",
      // Speed: speed only.
      "VAZO_DUAL_DME:       ReadVar(var(token 32)) = 180",
      "VAZO_DUAL_DME:     root/1 update_callback(180) -> 180 [4066800000000000]",
      "VAZO_DUAL_DME:     root/1 text \" 180\"",
      // Minutes: speed, then distance.
      "VAZO_DUAL_DME:       ReadVar(var(token 32)) = 180",
      "VAZO_DUAL_DME:       ReadVar(var(token 31)) = 12.34",
      "VAZO_DUAL_DME:     root/2 update_callback(180) -> 180 [4066800000000000]",
      "VAZO_DUAL_DME:     root/2 text \"  4\"",
      "VAZO_DUAL_DME:       ReadVar(var(token 35)) = -1",
      "VAZO_DUAL_DME:       ReadVar(var(token 36)) = 0",
      "VAZO_DUAL_DME:     root/3 update_callback(-1) -> -1 [BFF0000000000000]",
      "VAZO_DUAL_DME:     root/3 text \"-----\"",
      "VAZO_DUAL_DME:       ReadVar(var(token 36)) = 0",
      "VAZO_DUAL_DME:     root/4 update_callback(0) -> 0 [0000000000000000]",
      "VAZO_DUAL_DME:     root/4 text \"   0\"",
      "VAZO_DUAL_DME:       ReadVar(var(token 36)) = 0",
      "VAZO_DUAL_DME:       ReadVar(var(token 35)) = -1",
      "VAZO_DUAL_DME:     root/5 update_callback(0) -> 0 [0000000000000000]",
      "VAZO_DUAL_DME:     root/5 text \"---\"",
      "VAZO_DUAL_DME:   ReadVar(var(token 31)) = 12.34",
      "VAZO_DUAL_DME:   ReadVar(var(token 32)) = 180",
      "VAZO_DUAL_DME:   ReadVar(var(token 35)) = -1",
      "VAZO_DUAL_DME:   ReadVar(var(token 36)) = 0",
      "VAZO_DUAL_DME: generate_routine(0)",
      "VAZO_DUAL_DME:   GenerateElementList(root, 0)",
      "VAZO_DUAL_DME: draw_routine",
      "VAZO_DUAL_DME:   DrawElementList(root)",
      "VAZO_DUAL_DME: kill_routine",
      "VAZO_DUAL_DME:   KillElementList(root)",
  };
  EXPECT_EQ(panel.trace().lines(), expected);
  EXPECT_TRUE(panel.faults().empty());
}

TEST_F(DualDme, HasNoMouseAreas) {
  EXPECT_FALSE(gauge_->mouse_registered());
  EXPECT_TRUE(gauge_->MouseAreas().empty());
  host::ClickResult click = gauge_->Click(100, 30);
  EXPECT_FALSE(click.hit);
  EXPECT_TRUE(host_.key_events().empty());
}

}  // namespace
