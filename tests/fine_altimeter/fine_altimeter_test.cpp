// The fine altimeter loaded into the emulated host: pointer and card from the
// altitude and the unit setting, the barometric window, and the knob.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/record_field.h"
#include "module_image.h"
#include "panel_host.h"

namespace {

using test_support::Copy;

constexpr double NaN = NAN;
constexpr double Inf = HUGE_VAL;

constexpr int TOKEN_ALTITUDE = 74;
constexpr int TOKEN_BARO = 75;
constexpr int TOKEN_UNITS = 335;
constexpr uint32_t KEY_RAISE = 65883;
constexpr uint32_t KEY_LOWER = 65884;

// The chain: dial, card, setting window, pointer.
constexpr const char* CARD = "root/0";
constexpr const char* WINDOW = "root/0/0";
constexpr const char* POINTER = "root/0/0/0";

class FineAltimeter : public ::testing::Test {
 protected:
  void SetUp() override {
    gauge_ = &host_.Load(GAUGE_MODULE_DIR "/VAZO_HOEHE_FEIN.so");
    gauge_->Start();
  }

  double Value(const char* path) const { return gauge_->Element(path)->value; }
  std::string Text() const { return gauge_->Element(WINDOW)->text; }

  host::PanelHost host_;
  host::Gauge* gauge_ = nullptr;
};

struct AltitudeRow {
  double units;
  double altitude;
  double metres;   // whole metres the pointer and card work from
  double pointer;  // degrees
};

// Pointer and card for one altitude. The card runs before the pointer in the
// host's pass and shows the metres of the previous pass: it catches up at the
// second update.
TEST_F(FineAltimeter, PointerAndCard) {
  const std::vector<AltitudeRow> rows = {
      {2.0, 1234.9, 1234, 534},                    // 534.24
      {1.0, 1000, 304, 199},                       // 304.8006096 m, 199.44
      {std::nextafter(2.0, 3.0), 1000, 304, 199},  // only exactly 2.0 means metres
      {2.0000001, 1000, 304, 199},
      {0.0, 1000, 304, 199},
      {2.5, 1000, 304, 199},
      {NaN, 1000, 304, 199},
      {2.0, 0, 0, 90},                  // the zero mark, card at rest
      {1.0, 10000, 3048, 1187},         // three turns and 107 degrees
      {1.0, 3280834, 1000000, 360090},  // 0.3048006096 m per foot, not 0.3048
      {2.0, 999.99, 999, 449},          // 449.64
      {2.0, 1000, 1000, 450},
      // The dial shows no negative metres: everything below 0 rests on zero.
      {2.0, -0.5, 0, 90},
      {2.0, -5, 0, 90},
      {1.0, -10000, 0, 90},
      {2.0, -Inf, 0, 90},
      {2.0, NaN, 0, 90},
      // Beyond the unsigned 32-bit range the metres stop at its top.
      {2.0, 4294967295.9, 4294967295.0, 1546188316},  // 1546188316.2
      {2.0, 4294967296.0, 4294967295.0, 1546188316},
      {1.0, 1e300, 4294967295.0, 1546188316},
      {2.0, Inf, 4294967295.0, 1546188316},
  };
  for (const AltitudeRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "units " << row.units << ", altitude " << row.altitude);
    host_.SetVar(TOKEN_UNITS, row.units);
    host_.SetVar(TOKEN_ALTITUDE, row.altitude);
    gauge_->Update();
    gauge_->Update();
    EXPECT_EQ(Value(POINTER), row.pointer);
    EXPECT_EQ(Value(CARD), row.metres / -55.555);
  }
  EXPECT_TRUE(host_.faults().empty());
}

TEST_F(FineAltimeter, CardAnglesOfTheWorkedExamples) {
  struct {
    double units, altitude, card;
  } rows[] = {{2.0, 1234.9, -22.212}, {1.0, 1000, -5.472}, {1.0, 10000, -54.865}, {2.0, 0, 0.0}};
  for (const auto& row : rows) {
    host_.SetVar(TOKEN_UNITS, row.units);
    host_.SetVar(TOKEN_ALTITUDE, row.altitude);
    gauge_->Update();
    gauge_->Update();
    EXPECT_NEAR(Value(CARD), row.card, 0.0005) << row.altitude;
  }
}

// Until the pointer has computed metres once, the card stands at rest; then
// it follows one pass behind.
TEST_F(FineAltimeter, CardFollowsThePointerOnePassBehind) {
  host_.SetVar(TOKEN_UNITS, 2.0);
  host_.SetVar(TOKEN_ALTITUDE, 1234.9);
  gauge_->Update();
  EXPECT_EQ(Value(CARD), 0.0);
  EXPECT_EQ(Value(POINTER), 534.0);
  host_.SetVar(TOKEN_ALTITUDE, 3000);
  gauge_->Update();
  EXPECT_EQ(Value(CARD), 1234 / -55.555);
  EXPECT_EQ(Value(POINTER), 1170.0);
  gauge_->Update();
  EXPECT_EQ(Value(CARD), 3000 / -55.555);
}

// The unit setting is read afresh at every pass: switching it between passes
// switches the conversion.
TEST_F(FineAltimeter, UnitSettingIsReadEveryPass) {
  host_.SetVar(TOKEN_ALTITUDE, 1000);
  host_.SetVar(TOKEN_UNITS, 2.0);
  gauge_->Update();
  EXPECT_EQ(Value(POINTER), 450.0);
  host_.SetVar(TOKEN_UNITS, 1.0);
  gauge_->Update();
  EXPECT_EQ(Value(POINTER), 199.0);
  host_.SetVar(TOKEN_UNITS, 2.0);
  gauge_->Update();
  EXPECT_EQ(Value(POINTER), 450.0);
}

TEST_F(FineAltimeter, SettingWindow) {
  struct {
    double setting;
    const char* text;
  } rows[] = {
      {1013.6, "1013"}, {29.92, "  29"}, {-5.5, "  -5"},   {0, "   0"},     {-0.9, "   0"},
      {9999.9, "9999"}, {10000, "----"}, {-999.9, "-999"}, {-1000, "----"}, {3e9, "----"},
      {-3e9, "----"},   {NaN, "----"},   {Inf, "----"},    {-Inf, "----"},
  };
  for (const auto& row : rows) {
    host_.SetVar(TOKEN_BARO, row.setting);
    gauge_->Update();
    EXPECT_EQ(Text(), row.text) << row.setting;
  }
  EXPECT_TRUE(host_.faults().empty());
}

TEST_F(FineAltimeter, KnobHalvesSendOneEventPerClick) {
  struct {
    int x, y;
    uint32_t event;
  } hits[] = {
      {110, 280, KEY_LOWER}, {139, 329, KEY_LOWER}, {125, 300, KEY_LOWER},
      {145, 280, KEY_RAISE}, {174, 329, KEY_RAISE}, {160, 300, KEY_RAISE},
  };
  for (const auto& hit : hits) {
    size_t before = host_.key_events().size();
    host::ClickResult click = gauge_->Click(hit.x, hit.y);
    SCOPED_TRACE(testing::Message() << "click at " << hit.x << ", " << hit.y);
    EXPECT_TRUE(click.hit);
    EXPECT_EQ(click.result, 1);
    ASSERT_EQ(host_.key_events().size(), before + 1);
    EXPECT_EQ(host_.key_events().back().event, hit.event);
    EXPECT_EQ(host_.key_events().back().value, 0u);
  }
}

TEST_F(FineAltimeter, ClicksOffTheKnobHalvesSendNothing) {
  std::vector<std::pair<int, int>> misses = {{109, 300}, {175, 300}, {120, 279}, {120, 330}, {160, 330}, {150, 145}};
  for (int x = 140; x <= 144; ++x)  // the strip between the halves
    for (int y : {280, 300, 329}) misses.emplace_back(x, y);
  for (auto [x, y] : misses) {
    host::ClickResult click = gauge_->Click(x, y);
    EXPECT_FALSE(click.hit) << x << ", " << y;
  }
  EXPECT_TRUE(host_.key_events().empty());
}

// The click changes the host's setting; the window shows it from the next
// update on, not before.
TEST_F(FineAltimeter, SettingWindowChangesAtTheUpdateAfterAClick) {
  host_.SetVar(TOKEN_BARO, 1013);
  gauge_->Cycle();
  ASSERT_EQ(Text(), "1013");

  gauge_->Click(160, 300);  // raise
  EXPECT_EQ(host_.Var(TOKEN_BARO), 1014.0);
  gauge_->Draw();
  EXPECT_EQ(Text(), "1013");
  bool drawn = false;
  for (const host::DrawItem& item : gauge_->frame().items)
    if (item.element == WINDOW) {
      EXPECT_EQ(item.text, "1013");
      drawn = true;
    }
  EXPECT_TRUE(drawn);

  gauge_->Update();
  EXPECT_EQ(Text(), "1014");

  gauge_->Click(120, 300);  // lower, twice
  gauge_->Click(120, 300);
  EXPECT_EQ(Text(), "1014");
  gauge_->Update();
  EXPECT_EQ(Text(), "1012");
}

// Failure 1 (action 2 on every element) as a pilot sees it: the pointer on
// the zero mark (its rest, the needle's aux_word 90), the card's window
// empty, the setting window blank; the dial stays. Cleared, all comes back.
TEST_F(FineAltimeter, FailureOneShowsADeadInstrument) {
  host_.SetVar(TOKEN_UNITS, 2.0);
  host_.SetVar(TOKEN_ALTITUDE, 1234.0);
  host_.SetFailure(1, true);
  gauge_->Cycle();
  gauge_->Cycle();
  auto drawn = [this](const char* path) -> const host::DrawItem* {
    for (const host::DrawItem& item : gauge_->frame().items)
      if (item.element == path) return &item;
    return nullptr;
  };
  ASSERT_NE(drawn("root"), nullptr);
  ASSERT_NE(drawn(POINTER), nullptr);
  EXPECT_EQ(drawn(POINTER)->angle, 90.0);
  ASSERT_NE(drawn(CARD), nullptr);
  EXPECT_EQ(drawn(CARD)->bitmap, nullptr);
  EXPECT_NE(drawn(CARD)->window, nullptr);
  ASSERT_NE(drawn(WINDOW), nullptr);
  EXPECT_EQ(drawn(WINDOW)->text, "");

  host_.SetFailure(1, false);
  gauge_->Cycle();
  EXPECT_EQ(drawn(POINTER)->angle, 534.0 - 360.0);  // drawn within one turn
  EXPECT_NE(drawn(CARD)->bitmap, nullptr);
  EXPECT_EQ(drawn(WINDOW)->text, "1013");
}

// The records as loaded: header, the chain of four elements, their shared
// failure list and the knob's mouse list.
TEST(FineAltimeterRecords, HoldTheInstrumentsValues) {
  using namespace gauge;
  host::PanelHost panel;
  host::Gauge& g = panel.Load(GAUGE_MODULE_DIR "/VAZO_HOEHE_FEIN.so");
  const GaugeHeader& h = g.header();
  EXPECT_EQ(h.header_version, 610);
  EXPECT_STREQ(h.gauge_name, "VAZO_HOEHE_FEIN");
  EXPECT_EQ(h.size_mm, 100);

  struct Expected {
    const char* path;
    int32_t type, resource, x, y, ox, oy;
    uint32_t flags;
  } expected[] = {{"root", ELEMENT_STATIC_IMAGE, 255, 0, 0, 0, 0, 0x1},
                  {CARD, ELEMENT_SPRITE, 12288, 20, 0, 149, 129, 0x1},
                  {WINDOW, ELEMENT_STRING, -1, 115, 50, 0, 0, 0x4},
                  {POINTER, ELEMENT_NEEDLE, 8192, 150, 145, 52, 18, 0x3}};
  ASSERT_EQ(g.Elements().size(), 4u);
  const FailureRecord* failures = g.Element("root")->element->failure_list;
  ASSERT_NE(failures, nullptr);
  EXPECT_EQ(failures[0].failure_key, 1);
  EXPECT_EQ(failures[0].failure_action, 2);
  EXPECT_EQ(failures[1].failure_key, 0);
  EXPECT_EQ(failures[1].failure_action, 0);
  for (const auto& e : expected) {
    SCOPED_TRACE(e.path);
    const ElementHeader* el = g.Element(e.path)->element;
    EXPECT_EQ(el->element_type, e.type);
    EXPECT_EQ(el->resource_id, e.resource);
    EXPECT_EQ(el->position.x, e.x);
    EXPECT_EQ(el->position.y, e.y);
    EXPECT_EQ(el->offset.x, e.ox);
    EXPECT_EQ(el->offset.y, e.oy);
    EXPECT_EQ(el->image_flags, e.flags);
    EXPECT_EQ(el->aspect, 0);
    EXPECT_EQ(Copy(el->failure_list), failures);
  }

  const auto* card = reinterpret_cast<const SpriteElement*>(g.Element(CARD)->element);
  EXPECT_EQ(card->var_a.token_id, 0);
  EXPECT_EQ(card->var_b.token_id, 0);
  EXPECT_EQ(card->angle_var.token_id, 0);
  EXPECT_EQ(Copy(card->callback_a), nullptr);
  EXPECT_EQ(Copy(card->callback_b), nullptr);
  EXPECT_EQ(Copy(card->factor_a), 0.0);
  EXPECT_EQ(Copy(card->factor_b), 0.0);
  EXPECT_EQ(Copy(card->angle_factor), 1.0);
  EXPECT_EQ(card->scale_x, 1.0f);
  EXPECT_EQ(card->scale_y, 1.0f);
  EXPECT_EQ(card->sprite_aux_x, 0);
  EXPECT_EQ(card->sprite_aux_y, 0);

  const auto* window = reinterpret_cast<const StringElement*>(g.Element(WINDOW)->element);
  EXPECT_EQ(window->source_vars[0].token_id, 75);
  EXPECT_EQ(window->source_vars[1].token_id, 0);
  EXPECT_EQ(window->source_vars[2].token_id, 0);
  for (int c = 0; c < 3; ++c) EXPECT_NE(Copy(window->var_callbacks[c]), nullptr) << c;
  EXPECT_NE(Copy(window->update_callback), nullptr);
  EXPECT_EQ(window->text_width, 60);
  EXPECT_EQ(window->text_height, 27);
  EXPECT_EQ(window->text_color, 0x00CDCDCDu);
  EXPECT_EQ(window->back_color, 0u);
  EXPECT_EQ(window->accent_color, 0u);
  EXPECT_EQ(std::memcmp(window->font_name, "Courier New\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 32), 0);
  EXPECT_EQ(window->font_weight, 400);
  EXPECT_EQ(window->font_charset, 1);
  EXPECT_EQ(window->text_format, 0x25u);
  EXPECT_EQ(window->char_count, 4);

  const auto* pointer = reinterpret_cast<const NeedleElement*>(g.Element(POINTER)->element);
  EXPECT_EQ(pointer->source_var.token_id, 74);
  EXPECT_EQ(pointer->aux_x, 15);
  EXPECT_EQ(pointer->aux_y, 15);
  EXPECT_EQ(Copy(pointer->nonlinearity), nullptr);
  EXPECT_EQ(pointer->nonlinearity_count, 0);
  EXPECT_EQ(pointer->aux_word, 90);
  EXPECT_EQ(Copy(pointer->header.child_list), nullptr);

  EXPECT_TRUE(g.image().FindBitmap(12291).has_value());  // the card's window, named by no element

  // The outermost group over the whole instrument, then the two halves of
  // the knob (the host lists groups and areas, not the closing records).
  g.Start();
  std::vector<host::MouseArea> areas = g.MouseAreas();
  ASSERT_EQ(areas.size(), 3u);
  const struct {
    int index, type, x, y, width, height, cursor;
    uint32_t flags;
  } rects[] = {{0, MOUSE_GROUP, 0, 0, 296, 334, -1, 0},
               {1, MOUSE_AREA, 110, 280, 30, 50, 2, 0x20200000u},
               {2, MOUSE_AREA, 145, 280, 30, 50, 1, 0x20200000u}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(areas[i].index, rects[i].index);
    EXPECT_EQ(areas[i].type, rects[i].type);
    EXPECT_EQ(areas[i].x, rects[i].x);
    EXPECT_EQ(areas[i].y, rects[i].y);
    EXPECT_EQ(areas[i].width, rects[i].width);
    EXPECT_EQ(areas[i].height, rects[i].height);
    EXPECT_EQ(areas[i].help_id, 0);
    EXPECT_EQ(areas[i].cursor, rects[i].cursor);
    EXPECT_EQ(areas[i].mouse_flags, rects[i].flags);
  }
  EXPECT_TRUE(panel.faults().empty());
}

// One life as the host records it: the mouse list taken into use at
// install with the root image's address plus 4, the unit setting bound at
// initialize and read inside the pointer's callback, kill withdrawing the
// mouse list before the tree. The card's callback runs first and still sees
// the 0 m it was loaded with.
TEST(FineAltimeterLifeCycle, AsTheHostSeesIt) {
  host::PanelHost panel;
  host::Gauge& g = panel.Load(GAUGE_MODULE_DIR "/VAZO_HOEHE_FEIN.so");
  panel.trace().Clear();
  panel.SetVar(TOKEN_UNITS, 2.0);
  panel.SetVar(TOKEN_ALTITUDE, 1000);
  panel.SetVar(TOKEN_BARO, 1013);
  g.Start();
  g.Cycle();
  g.Kill();
  const std::vector<std::string> expected = {
      "VAZO_HOEHE_FEIN: query_routine",
      "VAZO_HOEHE_FEIN:   QueryElementList(root)",
      "VAZO_HOEHE_FEIN: install_routine(0)",
      "VAZO_HOEHE_FEIN:   InstallElementList(root, 0)",
      "VAZO_HOEHE_FEIN:   InstallMouseRects(mouse_list, header, image 255+4)",
      "VAZO_HOEHE_FEIN:   RegisterMouseRects(mouse_list, header)",
      "VAZO_HOEHE_FEIN: initialize_routine",
      "VAZO_HOEHE_FEIN:   InitializeElementList(root)",
      "VAZO_HOEHE_FEIN:   InitVar(var(token 335)) = 2",
      "VAZO_HOEHE_FEIN: update_routine",
      "VAZO_HOEHE_FEIN:   UpdateElementList(root)",
      "VAZO_HOEHE_FEIN:     root/0 angle_callback(-) -> -0 [8000000000000000]",
      "VAZO_HOEHE_FEIN:     root/0/0 var_callbacks[0](token 75 = 1013) -> 1013 [408FA80000000000]",
      "VAZO_HOEHE_FEIN:     root/0/0 var_callbacks[1](-) -> 0 [0000000000000000]",
      "VAZO_HOEHE_FEIN:     root/0/0 var_callbacks[2](-) -> 0 [0000000000000000]",
      "VAZO_HOEHE_FEIN:     root/0/0 update_callback(1013) -> 1013 [408FA80000000000]",
      "VAZO_HOEHE_FEIN:     root/0/0 text \"1013\"",
      "VAZO_HOEHE_FEIN:       ReadVar(var(token 335)) = 2",
      "VAZO_HOEHE_FEIN:     root/0/0/0 update_callback(token 74 = 1000) -> 450 [407C200000000000]",
      "VAZO_HOEHE_FEIN: generate_routine(0)",
      "VAZO_HOEHE_FEIN:   GenerateElementList(root, 0)",
      "VAZO_HOEHE_FEIN: draw_routine",
      "VAZO_HOEHE_FEIN:   DrawElementList(root)",
      "VAZO_HOEHE_FEIN: kill_routine",
      "VAZO_HOEHE_FEIN:   UnregisterMouseRects(mouse_list, header)",
      "VAZO_HOEHE_FEIN:   KillElementList(root)",
  };
  EXPECT_EQ(panel.trace().lines(), expected);
  EXPECT_TRUE(panel.faults().empty());
}

TEST_F(FineAltimeter, MouseListLivesFromInstallToKill) {
  EXPECT_TRUE(gauge_->mouse_registered());
  std::vector<host::MouseArea> areas = gauge_->MouseAreas();
  int clickable = 0;
  for (const host::MouseArea& area : areas) clickable += area.clickable ? 1 : 0;
  EXPECT_EQ(clickable, 2);
  gauge_->Kill();
  EXPECT_FALSE(gauge_->mouse_registered());
  EXPECT_FALSE(gauge_->Click(120, 300).hit);
  EXPECT_TRUE(host_.key_events().empty());
}

}  // namespace
