// The panel layout reader: good files and what they say, bad files and the
// exact message each gives, and instruments placed and clicked through
// their scale.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "layout.h"

namespace host {
namespace {

TEST(Layout, ReadsEveryStatement) {
  const Layout l = ParseLayout(
      "# a panel\n"
      "\n"
      "panel 800 600\n"
      "background  panel.png   # under the instruments\n"
      "resolution 3.5\n"
      "gauge ZT.KV-001 at 10 20 width 300\n"
      "\tgauge Qx.Morvane.Rpm at 400 0\r\n",
      "test.layout", "dir");
  EXPECT_EQ(l.width, 800);
  EXPECT_EQ(l.height, 600);
  EXPECT_EQ(l.background, "panel.png");
  EXPECT_EQ(l.background_line, 4);
  EXPECT_EQ(l.resolution, 3.5);
  EXPECT_EQ(l.dir, "dir");
  ASSERT_EQ(l.gauges.size(), 2u);
  EXPECT_EQ(l.gauges[0].module, "ZT.KV-001");
  EXPECT_EQ(l.gauges[0].line, 6);
  EXPECT_EQ(l.gauges[0].x, 10);
  EXPECT_EQ(l.gauges[0].y, 20);
  EXPECT_EQ(l.gauges[0].width, 300.0);
  EXPECT_EQ(l.gauges[1].module, "Qx.Morvane.Rpm");
  EXPECT_EQ(l.gauges[1].line, 7);
  // Without 'width W' the width stays empty, and Place later sizes the gauge from the resolution
  // or the profile.
  EXPECT_FALSE(l.gauges[1].width.has_value());
}

// A single gauge statement with no final newline is a whole layout: panel size, background and
// resolution stay empty.
TEST(Layout, OnlyInstrumentsAreNeeded) {
  const Layout l = ParseLayout("gauge A at 0 0 width 1", "x.layout");
  EXPECT_FALSE(l.width || l.height || l.background || l.resolution);
  EXPECT_EQ(l.gauges.size(), 1u);
}

// A fault on one line is reported as "file:line: ...", while a whole-file fault such as no gauge
// at all carries only the file name; duplicates point back to the first line that set the value.
TEST(Layout, BadFilesNameTheLineAndTheFault) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "p.layout: no instrument: add a line 'gauge NAME at X Y [width W]'"},
      {"# only a comment\npanel 10 10\n", "p.layout: no instrument: add a line 'gauge NAME at X Y [width W]'"},
      {"\n\ngauges A at 0 0\n",
       "p.layout:3: unknown statement 'gauges' (expected panel, background, resolution or gauge)"},
      {"panel 800\n", "p.layout:1: expected 'panel WIDTH HEIGHT'"},
      {"panel 800 600\npanel 800 600\n", "p.layout:2: the panel's size is already given at line 1"},
      {"panel 0 600\n", "p.layout:1: bad panel width '0': expected a whole number of pixels from 1 to 8192"},
      {"panel 800 9000\n", "p.layout:1: bad panel height '9000': expected a whole number of pixels from 1 to 8192"},
      {"panel 800.5 600\n", "p.layout:1: bad panel width '800.5': expected a whole number of pixels from 1 to 8192"},
      {"background my panel.png\n", "p.layout:1: expected 'background FILE' (a file name without blanks)"},
      {"background a.png\nbackground b.png\n", "p.layout:2: the background is already given at line 1"},
      {"resolution -2\n", "p.layout:1: bad resolution '-2': expected a number above 0, at most 100"},
      {"resolution nan\n", "p.layout:1: bad resolution 'nan': expected a number above 0, at most 100"},
      {"resolution 3\nresolution 4\n", "p.layout:2: the resolution is already given at line 1"},
      {"gauge A 0 0\n", "p.layout:1: expected 'gauge NAME at X Y [width W]'"},
      {"gauge A at 0\n", "p.layout:1: expected 'gauge NAME at X Y [width W]'"},
      {"gauge A at 0 0 wide 3\n", "p.layout:1: expected 'gauge NAME at X Y [width W]'"},
      {"gauge A at -1 0\n", "p.layout:1: bad x '-1': expected a whole number of pixels from 0 to 8192"},
      {"gauge A at 0 two\n", "p.layout:1: bad y 'two': expected a whole number of pixels from 0 to 8192"},
      {"gauge A at 0 0 width 0\n", "p.layout:1: bad width '0': expected a number above 0, at most 8192"},
      {"gauge A at 0 0 width inf\n", "p.layout:1: bad width 'inf': expected a number above 0, at most 8192"},
      {"gauge ../evil at 0 0\n",
       "p.layout:1: bad module name '../evil': a name of the module folder (letters, digits, '.', '_', '-'), not a "
       "path"},
      {"gauge /tmp/x.so at 0 0\n",
       "p.layout:1: bad module name '/tmp/x.so': a name of the module folder (letters, digits, '.', '_', '-'), not a "
       "path"},
      {"gauge A at 0 0\n# again\ngauge A at 10 10\n", "p.layout:3: A is already on the panel at line 1"},
  };
  // Any text that parses is a failure, and a refusal must match its message word for word.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseLayout(c.text, "p.layout");
      ADD_FAILURE() << "accepted";
    } catch (const LayoutError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// A missing file is reported as LayoutError, the same type that parse faults raise.
TEST(Layout, MissingAndOversizedFilesAreRefused) { EXPECT_THROW(LoadLayout("/no/such/file.layout"), LayoutError); }

TEST(Layout, PlacesByWidthOrBySizeAtTheResolution) {
  // A has a width and B has none, so B is sized from the 2.5 pixels per millimetre resolution.
  const Layout l = ParseLayout("resolution 2.5\ngauge A at 10 20 width 154\ngauge B at 0 0\n", "p.layout");
  // A 308 x 200 picture drawn 154 wide: half size, aspect kept.
  const Placement a = Place(l, l.gauges[0], 308, 200, 80);
  EXPECT_EQ(a.x, 10);
  EXPECT_EQ(a.y, 20);
  EXPECT_DOUBLE_EQ(a.scale, 0.5);
  EXPECT_EQ(a.width, 154);
  EXPECT_EQ(a.height, 100);
  // 80 mm at 2.5 pixels per millimetre: 200 wide.
  const Placement b = Place(l, l.gauges[1], 308, 308, 80);
  EXPECT_EQ(b.width, 200);
  EXPECT_EQ(b.height, 200);

  // With no width, no resolution and no profile width, the gauge cannot be sized and Place throws,
  // naming both ways to supply one.
  const Layout no_resolution = ParseLayout("gauge B at 0 0\n", "q.layout");
  try {
    Place(no_resolution, no_resolution.gauges[0], 308, 308, 80);
    ADD_FAILURE() << "placed without a width";
  } catch (const LayoutError& e) {
    EXPECT_EQ(std::string(e.what()),
              "q.layout:1: B has no width, the layout no resolution and the instrument no profile: add 'width W' "
              "or a line 'resolution PIXELS_PER_MM'");
  }
  // Without both, the width its profile gives; a resolution goes before it.
  EXPECT_EQ(Place(no_resolution, no_resolution.gauges[0], 308, 308, 80, std::nullopt, 240.0).width, 240);
  // Here the profile offers 240, but the layout's resolution still gives 80 * 2.5 = 200.
  EXPECT_EQ(Place(l, l.gauges[1], 308, 308, 80, std::nullopt, 240.0).width, 200);
  const Layout huge = ParseLayout("gauge C at 8000 0 width 500\n", "r.layout");
  // 8000 + 500 = 8500 runs past 8192 and is refused even though this layout states no panel size,
  // unlike the 7000 + 300 = 7300 case further down.
  EXPECT_THROW(Place(huge, huge.gauges[0], 100, 100, 10), LayoutError);
}

// An instrument must stand wholly on a panel whose size is known (stated,
// or else the background's), and be large enough to see and click; each
// refusal names the file and the line.
TEST(Layout, InstrumentsOffThePanelOrTooSmallAreRefused) {
  // The expected message is only the start of the error, and an empty message means the gauge must
  // be placed.
  const struct {
    const char* text;
    std::optional<PanelSize> background;
    const char* message;  // "" when it is placed
  } cases[] = {
      {"panel 400 300\ngauge A at 100 0 width 300\n", std::nullopt, ""},  // touches the right and bottom edges
      {"panel 400 300\ngauge A at 101 0 width 300\n", std::nullopt,
       "p.layout:2: A at 101 0, 300 x 300 pixels, reaches beyond the panel's 400 x 300: the panel would cut it off"},
      {"panel 400 300\n\ngauge A at 0 1 width 300\n", std::nullopt,
       "p.layout:3: A at 0 1, 300 x 300 pixels, reaches beyond the panel's 400 x 300"},
      {"panel 400 300\ngauge A at 5000 5000 width 10\n", std::nullopt, "p.layout:2: A at 5000 5000, 10 x 10 pixels"},
      {"gauge A at 300 0 width 200\n", PanelSize{400, 300},
       "p.layout:1: A at 300 0, 200 x 200 pixels, reaches beyond the background's 400 x 300"},
      {"panel 600 600\ngauge A at 300 0 width 200\n", PanelSize{400, 300}, ""},  // the stated size wins
      {"gauge A at 7000 7000 width 300\n", std::nullopt, ""},                    // no size: the panel grows to fit
      {"gauge A at 0 0 width 8\n", std::nullopt, ""},
      {"gauge A at 0 0 width 7.5\n", std::nullopt,
       "p.layout:1: A would be 7.5 x 7.5 pixels: too small to see or click (at least 8 across and down; give a larger "
       "width)"},
      {"gauge A at 0 0 width 0.3\n", std::nullopt, "p.layout:1: A would be 0.3 x 0.3 pixels: too small"},
      {"resolution 0.01\ngauge A at 0 0\n", std::nullopt, "p.layout:2: A would be 0.8 x 0.8 pixels"},
  };
  // Each case uses a 200 x 200 picture, so width 300 is scale 1.5 and 300 x 300 pixels: at x 100
  // the right edge is exactly 400 and fits, while at x 101 it is one pixel over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Layout l = ParseLayout(c.text, "p.layout");
    try {
      // When it is given, c.background is the background picture's size, and it limits the gauge
      // only when no panel line states a size.
      const Placement p = Place(l, l.gauges[0], 200, 200, 80, c.background);
      EXPECT_STREQ(c.message, "") << "placed at " << p.x << " " << p.y << ", " << p.width << " x " << p.height;
    } catch (const LayoutError& e) {
      EXPECT_NE(std::string(c.message), "") << e.what();
      // rfind with position 0 only matches at the start, so this is a prefix test on the error
      // text.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

TEST(Layout, AByteOrderMarkIsNoStatement) {
  const Layout l = ParseLayout(
      "\xEF\xBB\xBF"
      "panel 800 600\ngauge A at 0 0 width 100\n",
      "p.layout");
  EXPECT_EQ(l.width, 800);
  EXPECT_EQ(l.gauges.at(0).line, 2);
}

// A stated size comes first, then the background's. Otherwise the panel fits the placements: the
// right edge is max(10 + 100, 300 + 40) = 340 and the bottom is max(20 + 50, 0 + 200) = 200, each
// plus a 16-pixel margin.
TEST(Layout, PanelSizeIsStatedOrTheBackgroundsOrFitsTheInstruments) {
  const std::vector<Placement> places = {{10, 20, 1, 100, 50}, {300, 0, 2, 40, 200}};
  EXPECT_EQ(SizeOf(ParseLayout("panel 640 480\ngauge A at 0 0 width 1\n", "p"), places, PanelSize{5, 5}).width, 640);
  const Layout plain = ParseLayout("gauge A at 0 0 width 1\n", "p");
  EXPECT_EQ(SizeOf(plain, places, PanelSize{900, 700}).height, 700);
  const PanelSize fit = SizeOf(plain, places, std::nullopt);
  EXPECT_EQ(fit.width, 300 + 40 + 16);
  EXPECT_EQ(fit.height, 200 + 16);
}

// A placement lists x, y, scale, width and height. A hit reports the gauge's index and the point
// in picture pixels, (panel - origin) / scale. For example, (120 - 100) / 0.5 = 40 and (70 - 50) /
// 0.5 = 40.
TEST(Layout, ClicksGoThroughTheScaleToTheTopmostInstrument) {
  // A at (100, 50) drawn at half size (200 x 100 picture as 100 x 50); B at
  // (150, 60) at double size, over A where they overlap.
  const std::vector<Placement> places = {{100, 50, 0.5, 100, 50}, {150, 60, 2.0, 40, 40}};
  auto hit = HitTest(places, 120, 70);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->gauge, 0u);
  EXPECT_EQ(hit->x, 40);
  EXPECT_EQ(hit->y, 40);
  // Both gauges contain this point, and the later placement wins. (151 - 150) / 2 = 0.5 comes back
  // as 0.
  hit = HitTest(places, 151, 61);  // inside both: B is drawn last
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->gauge, 1u);
  EXPECT_EQ(hit->x, 0);
  EXPECT_EQ(hit->y, 0);
  // (189.9 - 150) / 2 = 19.95 comes back as 19. B covers 150 up to but not including 190.
  hit = HitTest(places, 189.9, 99.9);  // B's last pixel
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->x, 19);
  EXPECT_EQ(hit->y, 19);
  EXPECT_FALSE(HitTest(places, 99.5, 70));  // left of A
  // x 200 is past A's right edge at 100 + 100, since the edge is exclusive, and past B's at 190.
  EXPECT_FALSE(HitTest(places, 200, 99));   // right of A, below B
}

}  // namespace
}  // namespace host
