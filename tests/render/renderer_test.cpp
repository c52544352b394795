// The renderer's drawing rules on small hand-made frames: transparency,
// needle turning, the sprite window, strings, night dimming, the overlay.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>

#include "phase.h"
#include "render.h"

namespace host::render {
namespace {

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kGrey{100, 100, 100};
constexpr Rgb kWindow{1, 1, 1};

// A bitmap filled by a function of (x, y) giving a colour; the palette is
// built as colours appear.
template <typename Fn>
Bitmap MakeBitmap(int w, int h, Fn colour) {
  Bitmap b;
  b.width = w;
  b.height = h;
  b.pixels.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgb c = colour(x, y);
      int i = 0;
      while (i < b.palette_size && !(b.palette[i] == c)) ++i;
      if (i == b.palette_size) {
        if (i == 256) throw std::logic_error("more than 256 colours");
        b.palette[b.palette_size++] = c;
      }
      b.pixels[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(i);
    }
  return b;
}

Bitmap Solid(int w, int h, Rgb c) {
  return MakeBitmap(w, h, [c](int, int) { return c; });
}

DrawItem Image(const Bitmap& b, int x, int y, uint32_t flags) {
  DrawItem item;
  item.kind = DrawKind::StaticImage;
  item.bitmap = &b;
  item.x = x;
  item.y = y;
  item.image_flags = flags;
  return item;
}

Frame MakeFrame(int w, int h, std::vector<DrawItem> items) {
  Frame f;
  f.gauge = "test";
  f.width = w;
  f.height = h;
  f.items = std::move(items);
  return f;
}

bool Near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string Show(Rgb c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

TEST(Renderer, BlackIsTransparentOnlyWithFlagBitZero) {
  const Bitmap below = Solid(10, 10, kRed);
  // Left half black, right half green.
  const Bitmap over = MakeBitmap(10, 10, [](int x, int) { return x < 5 ? kBlack : kGreen; });
  for (uint32_t flags : {0x1u, 0x3u, 0x5u, 0x7u, 0x0u, 0x2u, 0x4u, 0x6u}) {
    SCOPED_TRACE("flags " + std::to_string(flags));
    const Frame frame = MakeFrame(10, 10, {Image(below, 0, 0, 0), Image(over, 0, 0, flags)});
    const auto picture = RenderFrame(frame, {});
    EXPECT_EQ(picture.At(2, 5), (flags & 1) ? kRed : kBlack);
    EXPECT_EQ(picture.At(7, 5), kGreen);
  }
}

TEST(Renderer, RootTransparentBlackShowsBlackOutsideThePicture) {
  const Bitmap root = MakeBitmap(4, 4, [](int x, int) { return x < 2 ? kBlack : kWhite; });
  const auto picture = RenderFrame(MakeFrame(4, 4, {Image(root, 0, 0, 1)}), {});
  EXPECT_EQ(picture.At(0, 0), kBlack);
  EXPECT_EQ(picture.At(3, 3), kWhite);
}

TEST(Renderer, ImagesArePlacedAtTheirCornerAndLaterItemsDrawOver) {
  const Bitmap root = Solid(20, 20, kGrey);
  const Bitmap a = Solid(4, 4, kRed);
  const Bitmap b = Solid(4, 4, kBlue);
  const auto picture = RenderFrame(MakeFrame(20, 20, {Image(root, 0, 0, 0), Image(a, 5, 6, 0), Image(b, 7, 8, 0)}), {});
  EXPECT_EQ(picture.At(4, 6), kGrey);
  EXPECT_EQ(picture.At(5, 6), kRed);
  EXPECT_EQ(picture.At(6, 7), kRed);
  EXPECT_EQ(picture.At(8, 7), kRed);
  EXPECT_EQ(picture.At(8, 10), kBlue);  // the later item covers the earlier
  EXPECT_EQ(picture.At(10, 11), kBlue);
  EXPECT_EQ(picture.At(11, 12), kGrey);
}

// A needle 21 x 5 pointing right: a white bar from its pivot (2, 2) to the
// tip at x = 20, drawn with the pivot on (50, 50) of a 101 x 101 dial.
struct NeedleCase {
  double angle;
  int tip_x, tip_y;  // where the tip lands: 18 pixels from the pivot
};

class NeedleTurning : public ::testing::TestWithParam<NeedleCase> {};

TEST_P(NeedleTurning, TurnsClockwiseAboutItsPivotPlacedOnThePosition) {
  const NeedleCase c = GetParam();
  const Bitmap dial = Solid(101, 101, kBlack);
  const Bitmap needle = MakeBitmap(21, 5, [](int x, int y) { return y == 2 && x >= 2 ? kWhite : kBlack; });
  DrawItem item;
  item.kind = DrawKind::Needle;
  item.bitmap = &needle;
  item.image_flags = 0x1;
  item.x = 50;
  item.y = 50;
  item.offset_x = 2;
  item.offset_y = 2;
  item.angle = c.angle;
  const auto picture = RenderFrame(MakeFrame(101, 101, {Image(dial, 0, 0, 0), item}), {});
  EXPECT_GT(picture.At(50, 50).r, 200) << "pivot";
  EXPECT_GT(picture.At(c.tip_x, c.tip_y).r, 200) << "tip";
  // Nothing on the opposite side of the pivot.
  EXPECT_EQ(picture.At(100 - c.tip_x, 100 - c.tip_y), kBlack);
}

INSTANTIATE_TEST_SUITE_P(Angles, NeedleTurning,
                         ::testing::Values(NeedleCase{0, 68, 50}, NeedleCase{90, 50, 68}, NeedleCase{-90, 50, 32},
                                           NeedleCase{180, 32, 50}, NeedleCase{45, 62, 62},
                                           // Any number of turns: the angle counts modulo one turn.
                                           NeedleCase{450, 50, 68}, NeedleCase{-270, 50, 68},
                                           NeedleCase{3600 + 180, 32, 50}, NeedleCase{-7200 - 90, 50, 32}));

// A sprite as the fine altimeter and the indicator use it: a window bitmap
// (black, a window of (1, 1, 1) and a grey hub) and a turning image.
struct SpriteFixture : ::testing::Test {
  // 20 x 20 area at (10, 10) of a 40 x 40 red instrument; the window is the
  // left half, with a grey 4 x 4 hub in it at (4, 8).
  Bitmap root = Solid(40, 40, kRed);
  Bitmap window = MakeBitmap(20, 20, [](int x, int y) {
    if (x >= 4 && x < 8 && y >= 8 && y < 12) return kGrey;
    return x < 10 ? kWindow : kBlack;
  });
  // 40 x 40: top half green, bottom half blue.
  Bitmap card = MakeBitmap(40, 40, [](int, int y) { return y < 20 ? kGreen : kBlue; });

  DrawItem Sprite(double angle, double scale) const {
    DrawItem item;
    item.kind = DrawKind::Sprite;
    item.bitmap = &card;
    item.window = &window;
    item.image_flags = 0x1;
    item.x = 10;
    item.y = 10;
    item.centre_x = 19.5;  // the area's centre (pixel centres at +0.5)
    item.centre_y = 19.5;
    item.sprite_angle = angle;
    item.scale_x = scale;
    item.scale_y = scale;
    return item;
  }
  host::render::Image Draw(double angle, double scale = 1.0) const {
    return RenderFrame(MakeFrame(40, 40, {Image(root, 0, 0, 0), Sprite(angle, scale)}), {});
  }
};

TEST_F(SpriteFixture, TurningImageShowsOnlyThroughTheWindowColour) {
  const auto picture = Draw(0);
  EXPECT_EQ(picture.At(12, 12), kGreen);  // window, upper half of the card
  EXPECT_EQ(picture.At(12, 26), kBlue);   // window, lower half
  EXPECT_EQ(picture.At(25, 12), kRed);    // black of the window bitmap: what is below
  EXPECT_EQ(picture.At(25, 26), kRed);
  EXPECT_EQ(picture.At(15, 19), kGrey);  // the hub stays over the card
  EXPECT_EQ(picture.At(5, 5), kRed);     // outside the area
}

TEST_F(SpriteFixture, PositiveAngleTurnsAnticlockwise) {
  // Turned 90 degrees anticlockwise the green top goes to the left: the
  // window (left half) is all green.
  const auto ccw = Draw(90);
  EXPECT_EQ(ccw.At(12, 12), kGreen);
  EXPECT_EQ(ccw.At(12, 26), kGreen);
  const auto cw = Draw(-90);
  EXPECT_EQ(cw.At(12, 12), kBlue);
  EXPECT_EQ(cw.At(12, 26), kBlue);
}

TEST_F(SpriteFixture, ScaleShrinksTheImage) {
  // At scale 4 the 40-pixel card is 10 across: the window's corners, 8 or
  // more pixels from the centre, are beyond it and show the window colour.
  const auto picture = Draw(0, 4.0);
  EXPECT_EQ(picture.At(10, 10), kWindow);
  EXPECT_EQ(picture.At(10, 29), kWindow);
  EXPECT_EQ(picture.At(17, 16), kGreen);
  EXPECT_EQ(picture.At(17, 23), kBlue);
}

TEST_F(SpriteFixture, UnturnedImageStandsOnWholePixels) {
  // A checkered card whose centre pixel (20, 20) turns about pixel (20, 20):
  // at rest every picture pixel is one card pixel, unblended.
  const Bitmap checks = MakeBitmap(40, 40, [](int x, int y) { return (x + y) % 2 ? kGreen : kBlue; });
  const Bitmap all_window = Solid(20, 20, kWindow);
  DrawItem item = Sprite(0, 1.0);
  item.bitmap = &checks;
  item.window = &all_window;
  item.centre_x = 20;
  item.centre_y = 20;
  const auto picture = RenderFrame(MakeFrame(40, 40, {Image(root, 0, 0, 0), item}), {});
  for (int y = 10; y < 30; ++y)
    for (int x = 10; x < 30; ++x)
      ASSERT_EQ(picture.At(x, y), (x + y) % 2 ? kGreen : kBlue) << x << "," << y << " " << Show(picture.At(x, y));
}

TEST(Renderer, NightIsTheLampsLightDimmedWithoutFlagBitTwo) {
  const Bitmap left = Solid(10, 10, Rgb{200, 100, 40});
  const Bitmap right = Solid(10, 10, Rgb{200, 100, 40});
  const Frame frame = MakeFrame(20, 10, {Image(left, 0, 0, 0x1), Image(right, 10, 0, 0x5)});
  RenderOptions night;
  night.night = true;
  const auto day = RenderFrame(frame, {});
  const auto dark = RenderFrame(frame, night);
  EXPECT_EQ(day.At(5, 5), (Rgb{200, 100, 40}));
  // Lit: the lamps' warm light (1.00, 0.85, 0.62); unlit: 0.35 of that.
  EXPECT_TRUE(Near(dark.At(15, 5), Rgb{200, 85, 25}, 1)) << Show(dark.At(15, 5));
  EXPECT_TRUE(Near(dark.At(5, 5), Rgb{70, 30, 9}, 1)) << Show(dark.At(5, 5));
}

// Lit pixels of a picture inside a rectangle.
struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  bool empty() const { return x1 < 0; }
};
template <typename Pred>
Box LitBox(const host::render::Image& p, Pred lit) {
  Box b;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      if (lit(p.At(x, y))) {
        b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
      }
  return b;
}

DrawItem Text(std::string text, std::string font, uint32_t colour, int x, int y, int w, int h) {
  DrawItem item;
  item.kind = DrawKind::String;
  item.text = std::move(text);
  item.font_name = std::move(font);
  item.text_color = colour;
  item.x = x;
  item.y = y;
  item.width = w;
  item.height = h;
  item.image_flags = 0x1;
  return item;
}

TEST(Renderer, StringIsCentredInItsBoxSizedToItsHeightAndColouredBgr) {
  for (const char* font : {"Arial", "Courier New"}) {
    SCOPED_TRACE(font);
    // 0x000000FF is red in 0x00BBGGRR.
    const Frame frame = MakeFrame(200, 60, {Text("888", font, 0x000000FF, 40, 10, 120, 30)});
    const auto picture = RenderFrame(frame, {});
    const Box box = LitBox(picture, [](Rgb c) { return c.r > 128; });
    ASSERT_FALSE(box.empty());
    EXPECT_EQ(LitBox(picture, [](Rgb c) { return c.g > 40 || c.b > 40; }).x1, -1) << "only red";
    EXPECT_NEAR((box.x0 + box.x1) / 2.0, 40 + 60, 2.0);
    // Digits take about three quarters of the font's full height and sit
    // within the box.
    const int digit_height = box.y1 - box.y0 + 1;
    EXPECT_GE(digit_height, 17);
    EXPECT_LE(digit_height, 25);
    EXPECT_GE(box.y0, 10);
    EXPECT_LE(box.y1, 39);
  }
}

TEST(Renderer, StringsUseTheirOwnFontAndAreClippedToTheBox) {
  // Monospaced: "111" and "WWW" are as wide; proportional: not.
  auto width = [](const char* text, const char* font) {
    const auto p = RenderFrame(MakeFrame(300, 40, {Text(text, font, 0x00FFFFFF, 0, 0, 300, 40)}), {});
    const Box b = LitBox(p, [](Rgb c) { return c.r > 128; });
    return b.x1 - b.x0;
  };
  EXPECT_GT(width("WWW", "Arial"), 2 * width("i1i", "Arial"));
  EXPECT_LT(width("WWW", "Courier New"), width("i1i", "Courier New") + 22);
  // A box too narrow for its text: nothing outside the box.
  const auto p = RenderFrame(MakeFrame(100, 40, {Text("WWWWWW", "Arial", 0x00FFFFFF, 40, 10, 20, 20)}), {});
  const Box b = LitBox(p, [](Rgb c) { return c.r > 0; });
  EXPECT_GE(b.x0, 40);
  EXPECT_LE(b.x1, 59);
  EXPECT_GE(b.y0, 10);
  EXPECT_LE(b.y1, 29);
  EXPECT_EQ(FontFamilyFor("Arial"), "Liberation Sans");
  EXPECT_EQ(FontFamilyFor("Courier New"), "Liberation Mono");
}

TEST(Renderer, NumbersPaddedWithBlanksKeepTheirColumns) {
  // In a proportional face the blank and the point are narrower than a
  // digit; in fixed cells the last digit of each number ends at one column.
  auto right_edge = [](const char* text) {
    const auto p = RenderFrame(MakeFrame(120, 40, {Text(text, "Arial", 0x00FFFFFF, 10, 5, 93, 30)}), {});
    return LitBox(p, [](Rgb c) { return c.r > 128; }).x1;
  };
  const int reference = right_edge("188.8");
  for (const char* text : {"  1.8", " 18.8", "    8", "   88"}) EXPECT_NEAR(right_edge(text), reference, 1) << text;
}

TEST(Renderer, NightDimsAnUnlitString) {
  const Frame frame = MakeFrame(100, 40, {Text("88", "Arial", 0x00FFFFFF, 0, 0, 100, 40)});
  RenderOptions night;
  night.night = true;
  const auto dark = RenderFrame(frame, night);
  const Box lit = LitBox(dark, [](Rgb c) { return c.r > 100; });
  EXPECT_TRUE(lit.empty());
  EXPECT_FALSE(LitBox(dark, [](Rgb c) { return c.r > 60; }).empty());
}

TEST(Renderer, ScaleEnlargesThePicture) {
  const Bitmap root = MakeBitmap(10, 8, [](int x, int) { return x < 5 ? kRed : kBlue; });
  RenderOptions big;
  big.scale = 2.0;
  const auto picture = RenderFrame(MakeFrame(10, 8, {Image(root, 0, 0, 0)}), big);
  ASSERT_EQ(picture.width, 20);
  ASSERT_EQ(picture.height, 16);
  EXPECT_EQ(picture.At(8, 8), kRed);
  EXPECT_EQ(picture.At(11, 8), kBlue);
  RenderOptions bad;
  bad.scale = 0;
  EXPECT_THROW(RenderFrame(MakeFrame(10, 8, {}), bad), std::invalid_argument);
}

TEST(Renderer, OverlayOutlinesEachAreaOnlyWhenAsked) {
  const Bitmap root = Solid(100, 100, kBlack);
  const Frame frame = MakeFrame(100, 100, {Image(root, 0, 0, 0)});
  std::vector<MouseArea> areas(2);
  areas[0].index = 0;
  areas[0].type = 1;  // the outermost group: the whole instrument
  areas[0].help_id = 0xA001;
  areas[1].index = 1;
  areas[1].type = 2;
  areas[1].x = 60, areas[1].y = 40, areas[1].width = 30, areas[1].height = 20;
  areas[1].cursor = 1;
  RenderOptions overlay;
  overlay.mouse_overlay = true;
  int asked = 0;
  overlay.help_text = [&asked](int id) {
    ++asked;
    return id == 0xA001 ? std::string("Altimeter") : "";
  };
  const auto plain = RenderFrame(frame, {}, &areas);
  const auto shown = RenderFrame(frame, overlay, &areas);
  EXPECT_EQ(LitBox(plain, [](Rgb c) { return c.r || c.g || c.b; }).x1, -1);
  EXPECT_EQ(asked, 1);
  // The area's right edge and the group's bottom edge are outlined in
  // different colours.
  const Rgb area_edge = shown.At(89, 50);
  const Rgb group_edge = shown.At(50, 99);
  EXPECT_GT(std::max({area_edge.r, area_edge.g, area_edge.b}), 150);
  EXPECT_GT(std::max({group_edge.r, group_edge.g, group_edge.b}), 150);
  EXPECT_FALSE(Near(area_edge, group_edge, 40));
  EXPECT_EQ(shown.At(30, 30), kBlack);  // inside the group, outside the area
}

// Areas that start at the same corner (the indicator's knob halves inside
// their group) would print their labels over each other.
TEST(Renderer, OverlayLabelsDoNotCoverEachOther) {
  const std::vector<LabelBox> wanted = {
      {10, 10, 60, 12}, {10, 10, 40, 12}, {12, 14, 50, 12}, {90, 95, 30, 12}, {85, 95, 20, 12}};
  const auto placed = PlaceLabels(wanted, 100, 100);
  ASSERT_EQ(placed.size(), wanted.size());
  EXPECT_EQ(placed[0].y, 10);  // the first keeps its place
  for (size_t i = 0; i < placed.size(); ++i) {
    const LabelBox& a = placed[i];
    EXPECT_GE(a.x, 0);
    EXPECT_GE(a.y, 0);
    EXPECT_LE(a.x + a.w, 100);
    EXPECT_LE(a.y + a.h, 100);
    EXPECT_EQ(a.w, wanted[i].w);
    for (size_t j = 0; j < i; ++j) {
      const LabelBox& b = placed[j];
      EXPECT_FALSE(a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h) << i << " covers " << j;
    }
  }
}

TEST(Renderer, PanelShowsEveryInstrumentOnItsBackground) {
  const Bitmap a = MakeBitmap(30, 30, [](int x, int) { return x < 3 ? kBlack : kRed; });
  const Bitmap b = Solid(50, 20, kBlue);
  const Frame fa = MakeFrame(30, 30, {Image(a, 0, 0, 1)});
  const Frame fb = MakeFrame(50, 20, {Image(b, 0, 0, 0)});
  const auto panel = RenderPanel({{"A", &fa, nullptr}, {"B", &fb, nullptr}}, {});
  EXPECT_GE(panel.width, 80);
  EXPECT_GE(panel.height, 30);
  EXPECT_EQ(LitBox(panel, [](Rgb c) { return c == kRed; }).x1 - LitBox(panel, [](Rgb c) { return c == kRed; }).x0, 26);
  EXPECT_FALSE(LitBox(panel, [](Rgb c) { return c == kBlue; }).empty());
  // Transparent black of the root shows the panel, which is not black.
  const Box red = LitBox(panel, [](Rgb c) { return c == kRed; });
  EXPECT_NE(panel.At(red.x0 - 2, red.y0 + 5), kBlack);
  EXPECT_EQ(panel.At(red.x0 - 2, red.y0 + 5), panel.At(1, 1));
}

TEST(Renderer, SameFrameGivesSamePixelsAndPngKeepsThem) {
  const Bitmap root = MakeBitmap(64, 48, [](int x, int y) {
    return Rgb{uint8_t(x / 8 * 32), uint8_t(y / 8 * 40), 77};
  });
  const Frame frame = MakeFrame(64, 48, {Image(root, 0, 0, 0), Text("12.5", "Arial", 0x0000FFFF, 4, 4, 56, 20)});
  Renderer renderer;
  const auto first = renderer.RenderFrame(frame, {});
  EXPECT_EQ(first.pixels, renderer.RenderFrame(frame, {}).pixels);
  EXPECT_EQ(first.pixels, RenderFrame(frame, {}).pixels);
  const auto path = std::filesystem::temp_directory_path() / "gauge_render_roundtrip.png";
  WritePng(first, path.string());
  const auto back = ReadPng(path.string());
  std::filesystem::remove(path);
  EXPECT_EQ(back.width, 64);
  EXPECT_EQ(back.pixels, first.pixels);
  EXPECT_THROW(ReadPng("/nonexistent/picture.png"), std::runtime_error);
  EXPECT_THROW(WritePng(first, "/nonexistent/dir/picture.png"), std::runtime_error);
}

// A picture redrawn in place (only the items that changed, clipped) is the
// picture drawn afresh, to the bit: needles crossing a string and each
// other, a sprite turning (its window moving, or an icon coming under it),
// an icon coming and going, a string changing, items added and removed,
// alone and on a panel.
TEST(Renderer, RedrawnInPlaceIsDrawnAfresh) {
  const Bitmap dial = MakeBitmap(120, 90, [](int x, int y) {
    return Rgb{uint8_t(x / 8 * 16), uint8_t(y / 8 * 20), 60};
  });
  const Bitmap needle = MakeBitmap(41, 7, [](int x, int y) { return y >= 2 && y <= 4 && x >= 3 ? kWhite : kBlack; });
  const Bitmap icon = Solid(9, 9, kGreen);
  const Bitmap window = MakeBitmap(
      40, 40, [](int x, int y) { return (x - 20) * (x - 20) + (y - 20) * (y - 20) < 300 ? kWindow : kBlack; });
  const Bitmap card = MakeBitmap(64, 64, [](int x, int y) { return (x / 8 + y / 8) % 2 ? kRed : kBlue; });
  std::mt19937 rng(15);
  std::uniform_real_distribution<double> angle(-400, 400);
  auto make = [&](int step) {
    std::vector<DrawItem> items = {Image(dial, 0, 0, 0)};
    DrawItem s;
    s.kind = DrawKind::Sprite, s.bitmap = &card, s.window = &window, s.image_flags = 1;
    s.x = step % 5 == 3 ? 72 : 70, s.y = 40, s.centre_x = 89.5, s.centre_y = 59.5, s.sprite_angle = angle(rng);
    s.scale_x = s.scale_y = step % 3 ? 1.0 : 1.3;
    // The window moves now and then, or stops following the background
    // straight away: the backdrop that holds it must follow.
    if (step % 5 == 2) items.push_back(Image(icon, 72, 45, 0));
    items.push_back(s);
    items.push_back(Text(step % 4 < 2 ? "123" : "4.5", "Arial", 0x0000FFFF, 20, 30, 50, 18));
    for (int k = 0; k < 2 + step % 2; ++k) {
      DrawItem n;
      n.kind = DrawKind::Needle, n.bitmap = &needle, n.image_flags = 1;
      n.x = 45, n.y = 40, n.offset_x = 3, n.offset_y = 3, n.angle = step % 4 == k ? 10.0 * k : angle(rng);
      items.push_back(n);
    }
    if (step % 3 == 1) items.push_back(Image(icon, 5 + step, 70, 0));
    return MakeFrame(120, 90, items);
  };
  Renderer kept;
  for (double scale : {1.0, 1.5})
    for (int step = 0; step < 12; ++step) {
      RenderOptions o;
      o.scale = scale;
      const Frame frame = make(step);
      const Frame other = make(step + 1);
      SCOPED_TRACE(testing::Message() << "scale " << scale << ", step " << step);
      EXPECT_EQ(kept.DrawFrame(frame, o).pixels, RenderFrame(frame, o).pixels);
      const std::vector<PanelEntry> entries = {{"A", &frame, nullptr}, {"B", &other, nullptr}};
      EXPECT_EQ(kept.DrawPanel(entries, o).pixels, RenderPanel(entries, o).pixels);
    }
}

// The sample map (for measurements) holds exactly the pixels where a
// turned bitmap shows: on a blue dial, where a white needle turned about
// its pivot changes the picture, and not the rest of its reach, where its
// black is transparent.
TEST(Renderer, SampleMapHoldsThePixelsATurnedBitmapShowsOn) {
  const Bitmap dial = Solid(80, 80, kBlue);
  const Bitmap needle = MakeBitmap(41, 9, [](int x, int y) { return y >= 3 && y <= 5 && x >= 6 ? kWhite : kBlack; });
  DrawItem n;
  n.kind = DrawKind::Needle, n.bitmap = &needle, n.image_flags = 1;
  n.x = 40, n.y = 40, n.offset_x = 4, n.offset_y = 4, n.angle = 33;
  const Frame bare = MakeFrame(80, 80, {Image(dial, 0, 0, 0)});
  const Frame with = MakeFrame(80, 80, {Image(dial, 0, 0, 0), n});
  for (double scale : {1.0, 1.5}) {
    RenderOptions o;
    o.scale = scale;
    Renderer r;
    std::vector<uint8_t> map;
    r.MarkSamples(&map);
    const render::Image without = RenderFrame(bare, o);
    const render::Image& drawn = r.DrawFrame(with, o);
    ASSERT_EQ(map.size(), drawn.pixels.size());
    int marked = 0;
    for (size_t i = 0; i < map.size(); ++i) {
      marked += map[i];
      EXPECT_EQ(map[i] != 0, drawn.pixels[i] != without.pixels[i])
          << "scale " << scale << ", pixel (" << i % drawn.width << ", " << i / drawn.width << ")";
    }
    EXPECT_GT(marked, 30 * scale);
  }
}

}  // namespace
}  // namespace host::render

namespace {

// A long phase of a tool says it is still at work, until it ends; a short
// one says nothing.
TEST(Phase, ALongPhaseIsReportedUntilItEnds) {
  std::mutex mutex;
  std::condition_variable reported;
  std::vector<std::string> reports;
  {
    host::render::Phase phase(
        [&](const std::string& text) {
          std::lock_guard lock(mutex);
          reports.push_back(text);
          reported.notify_all();
        },
        "drawing the panel", 0.01);
    std::unique_lock lock(mutex);
    // Only a hang misses this deadline.
    ASSERT_TRUE(reported.wait_for(lock, std::chrono::minutes(2), [&] { return reports.size() >= 2; }));
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(reports[0].rfind("drawing the panel: ", 0), 0u) << reports[0];
  EXPECT_NE(reports[0].find(" s so far"), std::string::npos) << reports[0];
}

TEST(Phase, AShortPhaseSaysNothing) {
  std::vector<std::string> reports;
  {
    host::render::Phase phase([&](const std::string& text) { reports.push_back(text); }, "drawing", 3600);
  }
  EXPECT_TRUE(reports.empty());
}

}  // namespace
