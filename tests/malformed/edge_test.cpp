// The host at the edges of its checks (edge_module.cpp): where a click
// falls in nested and offset mouse areas, and what the mouse function is
// told; each broken mouse list refused, leaving nothing clickable; a text
// written one byte past its field.
#include <gtest/gtest.h>

#include <string>

#include "panel_host.h"

namespace {

std::string Module(const std::string& name) { return std::string(EDGE_MODULE_DIR) + "/edge_" + name + ".so"; }

struct ClickCase {
  int x, y;
  int area;    // the record that takes the click, -1 for none
  int ax, ay;  // the point its function is given
  int cursor;  // shown there
  int help_id;
};

// The probe's list: an outermost group (0xA001); a group at (10, 20), 30 x
// 20 (0xA020), holding area 2 at (3, 4), 5 x 6 (cursor 1) and a zero-size
// area 3 (cursor 2), which is the whole group; a group at (44, 30), 10 x 10,
// holding area 6 (cursor 5), 20 x 18, which reaches past it.
TEST(Edges, ClicksFallInTheirAreaAndTheFunctionGetsThePointWithinIt) {
  const ClickCase cases[] = {
      {13, 24, 2, 0, 0, 1, 0xA020},    // area 2's first pixel
      {17, 29, 2, 4, 5, 1, 0xA020},    // its last
      {18, 24, 3, 8, 4, 2, 0xA020},    // past area 2: the group-wide area
      {10, 20, 3, 0, 0, 2, 0xA020},    // the group's corners
      {39, 39, 3, 29, 19, 2, 0xA020},  //
      {40, 39, -1, 0, 0, -1, 0xA001},  // just outside the group
      {9, 20, -1, 0, 0, -1, 0xA001},   //
      {2, 2, -1, 0, 0, -1, 0xA001},    // a zero-size area is its group, not the instrument
      {44, 30, 6, 0, 0, 5, 0xA001},    // the second group's corners
      {53, 39, 6, 9, 9, 5, 0xA001},    //
      {54, 35, -1, 0, 0, -1, 0xA001},  // in area 6's box, outside its group
      {50, 45, -1, 0, 0, -1, 0xA001},  //
  };
  host::PanelHost panel;
  host::Gauge& g = panel.Load(Module("probe"));
  g.Start();
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "click (" << c.x << ", " << c.y << ")");
    const host::ClickResult r = g.Click(c.x, c.y);
    EXPECT_EQ(r.hit, c.area >= 0);
    EXPECT_EQ(r.area, c.area);
    if (c.area >= 0) {
      EXPECT_EQ(r.result & 0xFFFF, c.ax);
      EXPECT_EQ(r.result >> 16, c.ay);
    }
    const host::HoverInfo hover = g.Hover(c.x, c.y);
    EXPECT_EQ(hover.cursor, c.cursor);
    EXPECT_EQ(hover.help_id, c.help_id);
  }
  g.Kill();
  EXPECT_TRUE(panel.faults().empty()) << panel.faults().back().message;
}

struct Refusal {
  const char* module;
  const char* fault;  // part of the first fault's message
};

class RefusedList : public testing::TestWithParam<Refusal> {};

// The list is refused when the module installs it: a fault naming the
// record, and no area takes a click.
TEST_P(RefusedList, IsAFaultAndNothingTakesClicks) {
  host::PanelHost panel;
  host::Gauge& g = panel.Load(Module(GetParam().module));
  g.Start();
  ASSERT_FALSE(panel.faults().empty());
  EXPECT_NE(panel.faults()[0].message.find(GetParam().fault), std::string::npos) << panel.faults()[0].message;
  EXPECT_TRUE(g.MouseAreas().empty());
  EXPECT_FALSE(g.Click(13, 24).hit);
  g.Cycle();
  g.Kill();
}

INSTANTIATE_TEST_SUITE_P(
    Mouse, RefusedList,
    testing::Values(
        Refusal{"mouse_second_outermost_group", "mouse list: MouseRect[9].rect_type opens a second outermost group"},
        Refusal{"mouse_negative_width", "mouse list: MouseRect[6].box has a negative size"},
        Refusal{"mouse_negative_height", "mouse list: MouseRect[2].box has a negative size"},
        Refusal{"mouse_area_outside_groups", "mouse list: MouseRect[9] is an area outside every group"},
        Refusal{"mouse_unknown_type", "mouse list: MouseRect[8].rect_type 4 is not a known type"},
        Refusal{"mouse_function_outside", "mouse list: MouseRect[2].mouse_function does not point into the module"},
        Refusal{"mouse_unterminated", "not terminated by a record of rect_type 0 (MouseRect[512] lies outside)"},
        Refusal{"mouse_empty", "mouse list: empty (no outermost group)"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.module); });

// A text that ends within its field, and one byte written just past the
// field (the first guard byte, the only one changed), at the first pass:
// a fault then, and the guard is whole again for the next.
TEST(Edges, TextOneBytePastItsFieldIsAFaultOnce) {
  host::PanelHost panel;
  host::Gauge& g = panel.Load(Module("text_one_past_field"));
  g.Start();
  g.Cycle();
  ASSERT_EQ(panel.faults().size(), 1u);
  EXPECT_EQ(panel.faults()[0].message, "string root/0 wrote past its text (char_count 2): \"OK\"");
  EXPECT_EQ(g.Element("root/0")->text, "OK");
  g.Cycle();
  EXPECT_EQ(panel.faults().size(), 1u) << panel.faults().back().message;
}

}  // namespace
