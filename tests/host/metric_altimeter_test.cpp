// ZT.KV-001, the metric altimeter, through the emulated host: its records as
// loaded, its life cycle as the host sees it, and its two hands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "panel_host.h"

namespace {

using namespace gauge;

// GAUGE_MODULE_DIR must be defined when the test is compiled, and it names the folder holding the
// built module.
const std::string MODULE = std::string(GAUGE_MODULE_DIR) + "/ZT.KV-001.so";

// The linkage lists one gauge header followed by a null entry, and the import table has one entry
// before a zero id.
TEST(MetricAltimeter, RecordsHoldTheInstrumentsValues) {
  host::PanelHost panel;
  host::Gauge& g = panel.Load(MODULE);
  EXPECT_EQ(g.linkage().module_id, 0x13u);
  EXPECT_EQ(g.linkage().gauge_headers[0], &g.header());
  EXPECT_EQ(g.linkage().gauge_headers[1], nullptr);
  EXPECT_EQ(g.import_table().entries[0].import_id, 0x0Fu);
  EXPECT_EQ(g.import_table().entries[1].import_id, 0u);

  const GaugeHeader& h = g.header();
  EXPECT_EQ(h.header_version, 610);
  EXPECT_STREQ(h.gauge_name, "Dravimeter");
  EXPECT_EQ(h.size_mm, 80);
  EXPECT_EQ(h.reserved1, 0u);

  struct Expected {
    const char* path;
    int32_t type, resource, x, y, ox, oy;
  } expected[] = {{"root", ELEMENT_STATIC_IMAGE, 4096, 0, 0, 0, 0},
                  {"root/0", ELEMENT_NEEDLE, 8192, 152, 153, 14, 14},
                  {"root/0/0", ELEMENT_NEEDLE, 12288, 152, 153, 14, 14}};
  // Paths name children by index: "root" is the static face, "root/0" is the short hand and
  // "root/0/0" is the long hand nested under it.
  ASSERT_EQ(g.Elements().size(), 3u);
  for (const auto& e : expected) {
    SCOPED_TRACE(e.path);
    const ElementHeader* el = g.Element(e.path)->element;
    EXPECT_EQ(el->element_type, e.type);
    EXPECT_EQ(el->resource_id, e.resource);
    EXPECT_EQ(el->position.x, e.x);
    EXPECT_EQ(el->position.y, e.y);
    EXPECT_EQ(el->offset.x, e.ox);
    EXPECT_EQ(el->offset.y, e.oy);
    EXPECT_EQ(el->image_flags, 0x7u);
    EXPECT_EQ(el->failure_list, nullptr);
    EXPECT_EQ(el->aspect, 0);
    EXPECT_EQ(el->gauge_header, &h);
    if (e.type == ELEMENT_NEEDLE) {
      // The cast is only made after the type check shows a needle, so the needle-only fields are
      // read from a needle record.
      auto* n = reinterpret_cast<const NeedleElement*>(el);
      EXPECT_EQ(n->source_var.token_id, 74);
      EXPECT_EQ(n->aux_x, 153);
      EXPECT_EQ(n->aux_y, 14);
      EXPECT_EQ(n->nonlinearity, nullptr);
      EXPECT_EQ(n->nonlinearity_count, 0);
      EXPECT_EQ(n->aux_word, 0);
      const uint8_t zeros[100] = {};
      EXPECT_EQ(std::memcmp(n->host_area2, zeros, sizeof n->host_area2), 0);
    }
  }
}

TEST(MetricAltimeter, LifeCycleAsTheHostSeesIt) {
  host::PanelHost panel;
  host::Gauge& g = panel.Load(MODULE);
  // The trace is cleared after Load and the variable is set before Start, so the first update
  // reads 1000. Start then traces query, install, initialize and the mouse registration; Cycle
  // traces update, generate and draw; Kill traces kill.
  panel.trace().Clear();
  panel.SetVar(74, 1000);
  g.Start();
  g.Cycle();
  g.Kill();
  const std::vector<std::string> expected = {
      "ZT.KV-001: query_routine",
      "ZT.KV-001:   QueryElementList(root)",
      "ZT.KV-001: install_routine(0)",
      "ZT.KV-001:   InstallElementList(root, 0)",
      "ZT.KV-001: initialize_routine",
      "ZT.KV-001:   InitializeElementList(root)",
      // The mouse list is taken into use here, with the root image's
      // address plus 4, set by InstallElementList before.
      "ZT.KV-001:   InstallMouseRects(mouse_list, header, image 4096+4)",
      "ZT.KV-001:   RegisterMouseRects(mouse_list, header)",
      "ZT.KV-001: update_routine",
      "ZT.KV-001:   UpdateElementList(root)",
      "ZT.KV-001:     root/0 update_callback(token 74 = 1000) -> -79 [C053C00000000000]",
      "ZT.KV-001:     root/0/0 update_callback(token 74 = 1000) -> 20 [4034000000000000]",
      "ZT.KV-001: generate_routine(0)",
      "ZT.KV-001:   GenerateElementList(root, 0)",
      "ZT.KV-001: draw_routine",
      "ZT.KV-001:   DrawElementList(root)",
      "ZT.KV-001: kill_routine",
      "ZT.KV-001:   UnregisterMouseRects(mouse_list, header)",
      "ZT.KV-001:   KillElementList(root)",
  };
  // Both the order and the text of every line must match; -79 is 1000 * 0.011 - 90 and 20 is 1000
  // * 0.11 - 90.
  EXPECT_EQ(panel.trace().lines(), expected);
  EXPECT_TRUE(panel.faults().empty());
}

// The one mouse area is a group carrying help 0xA001. Hovering at (5, 300) gets that help with
// cursor -1, and a click at the needles' pivot hits nothing and sends no key event.
TEST(MetricAltimeter, HelpOverTheWholeFaceAndNoClickableArea) {
  host::PanelHost panel;
  host::Gauge& g = panel.Load(MODULE);
  g.Start();
  auto areas = g.MouseAreas();
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_EQ(areas[0].type, MOUSE_GROUP);
  EXPECT_EQ(areas[0].help_id, 0xA001);
  EXPECT_EQ(g.Hover(5, 300).help_id, 0xA001);
  EXPECT_EQ(g.Hover(5, 300).cursor, -1);
  EXPECT_FALSE(g.Click(152, 153).hit);
  EXPECT_TRUE(panel.key_events().empty());
}

// Both hands for one altitude: the long hand turns once per 3,272.7 units,
// the short hand once per 32,727; -90 points at the 0 at the top. The
// angles are neither clamped nor reduced to one turn.
struct Hands {
  // The value of token 74 that is set before the cycle.
  double altitude;
  // Angles are in degrees, as read back from root/0 and root/0/0 after one cycle.
  double short_hand;
  double long_hand;
};

class HandAngles : public testing::TestWithParam<Hands> {};

TEST_P(HandAngles, FollowTheAltitude) {
  host::PanelHost panel;
  host::Gauge& g = panel.Load(MODULE);
  g.Start();
  panel.SetVar(74, GetParam().altitude);
  g.Cycle();
  double short_hand = g.Element("root/0")->value;
  double long_hand = g.Element("root/0/0")->value;
  EXPECT_NEAR(short_hand, GetParam().short_hand, 1e-3);
  EXPECT_NEAR(long_hand, GetParam().long_hand, 1e-3);
  // And exactly the 64-bit arithmetic of the two formulas.
  EXPECT_EQ(short_hand, GetParam().altitude * 0.011 - 90.0);
  EXPECT_EQ(long_hand, GetParam().altitude * 0.11 - 90.0);
}

// For example, 3272.73 * 0.11 - 90 = 270.0003 and 3272.73 * 0.011 - 90 = -54.0; for -100 the
// angles are -91.1 and -101; 981.8181818 gives -79.2 and 18.
INSTANTIATE_TEST_SUITE_P(Altitudes, HandAngles,
                         testing::Values(Hands{0, -90, -90}, Hands{1000, -79, 20}, Hands{3272.73, -54, 270},
                                         Hands{10000, 20, 1010}, Hands{-100, -91.1, -101},
                                         Hands{981.8181818, -79.2, 18}));

// At altitude 10000 the short hand is 20 degrees, already within one turn, and the long hand's
// 1010 is passed on as 1010 - 720 = 290. items[1] is the short hand and items[2] the long one, in
// element order.
TEST(MetricAltimeter, HandsDrawnAtTheCallbacksAngles) {
  host::PanelHost panel;
  host::Gauge& g = panel.Load(MODULE);
  g.Start();
  panel.SetVar(74, 10000);
  g.Cycle();
  const host::Frame& f = g.frame();
  ASSERT_EQ(f.items.size(), 3u);
  EXPECT_EQ(f.width, 308);
  EXPECT_EQ(f.height, 308);
  EXPECT_EQ(f.items[1].kind, host::DrawKind::Needle);
  EXPECT_EQ(f.items[1].angle, 20.0);
  // 1010 degrees: the host hands the renderer the angle within one turn.
  EXPECT_EQ(f.items[2].angle, 10000 * 0.11 - 90.0 - 720.0);
  EXPECT_EQ(f.items[2].x, 152);
  EXPECT_EQ(f.items[2].offset_x, 14);
}

}  // namespace
