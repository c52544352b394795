// Every bitmap of every instrument: size, colour table, transparency, the
// sprite window colour, named colours, needle directions and dial marks.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "test_util.h"

namespace {

using art::Rgb;
using art_test::At;
using art_test::IsBlack;
using art_test::IsBright;
using art_test::Load;

struct Expected {
  const char* folder;
  int id;
  int width;
  int height;
  bool window;      // may contain (1, 1, 1)
  bool black_edge;  // pure black at the corners (drawn with transparency)
};

// The bitmaps each module embeds, with the sizes its records assume.
const Expected kAll[] = {
    {"dual_dme", 4096, 268, 106, false, true},
    {"fine_altimeter", 255, 296, 334, false, true},
    {"fine_altimeter", 8192, 150, 38, false, true},
    {"fine_altimeter", 12288, 256, 256, false, false},
    {"fine_altimeter", 12291, 256, 256, true, true},
    {"rmi", 4096, 200, 230, true, true},
    {"rmi", 4352, 256, 256, false, true},
    {"rmi", 4355, 154, 154, false, true},
    {"rmi", 4608, 10, 154, false, true},
    {"rmi", 4864, 20, 153, false, true},
    {"rmi", 5120, 30, 30, false, true},
    {"rmi", 5123, 30, 30, false, true},
    {"rmi", 5126, 30, 30, false, true},
    {"rmi", 5376, 30, 30, false, true},
    {"rmi", 5379, 30, 30, false, true},
    {"rmi", 5382, 30, 30, false, true},
    {"rmi", 5632, 50, 16, false, false},
    {"rmi", 5635, 50, 16, false, false},
    {"rmi", 5638, 50, 16, false, false},
    {"rmi", 5888, 50, 16, false, false},
    {"rmi", 5891, 50, 16, false, false},
    {"rmi", 5894, 50, 16, false, false},
    {"tachometer", 4096, 296, 298, false, true},
    {"tachometer", 8192, 168, 13, false, true},
    {"tachometer", 12288, 168, 13, false, true},
    {"radio_altimeter", 4096, 302, 302, false, true},
    {"radio_altimeter", 8192, 111, 10, false, true},
    {"radio_altimeter", 12288, 125, 10, false, true},
    {"radio_altimeter", 16384, 69, 48, false, true},
    {"metric_altimeter", 4096, 308, 308, false, true},
    {"metric_altimeter", 8192, 87, 29, false, true},
    {"metric_altimeter", 12288, 136, 29, false, true},
};

// The shipped instruments' (those of gauges/; an example elsewhere draws
// its own).
TEST(Pictures, ProgramDrawsExactlyTheseBitmaps) {
  std::set<std::tuple<std::string, int>> expected, listed;
  for (const Expected& e : kAll) expected.insert({e.folder, e.id});
  for (const art::Instrument& inst : art::Instruments()) {
    if (!std::filesystem::is_directory(std::filesystem::path(GAUGE_SHIPPED_DIR) / inst.folder)) continue;
    for (const art::Picture& p : inst.pictures) listed.insert({inst.folder, p.id});
  }
  EXPECT_EQ(listed, expected);
}

void PrintTo(const Expected& e, std::ostream* out) { *out << e.folder << " " << e.id; }

class EachPicture : public testing::TestWithParam<Expected> {};

TEST_P(EachPicture, SizeTransparencyAndWindowColour) {
  const Expected& e = GetParam();
  const art::Picture* pic = art::FindPicture(*art::FindInstrument(e.folder), e.id);
  ASSERT_NE(pic, nullptr);
  const std::vector<uint8_t> first = art::EncodeBmp(art::Render(*pic));
  const art::IndexedImage img = art::DecodeBmp(first);
  EXPECT_EQ(img.width, e.width);
  EXPECT_EQ(img.height, e.height);
  EXPECT_EQ(first[28], 8);  // bits per pixel
  EXPECT_EQ(first[46], 0);  // 256 colours used (0x100)
  EXPECT_EQ(first[47], 1);
  if (e.black_edge) {
    for (auto [x, y] : {std::pair{0, 0}, {e.width - 1, 0}, {0, e.height - 1}, {e.width - 1, e.height - 1}})
      EXPECT_TRUE(IsBlack(img.At(x, y))) << "corner " << x << "," << y;
  }
  int window_pixels = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) window_pixels += img.At(x, y) == art::kWindow;
  if (e.window)
    EXPECT_GT(window_pixels, 0);
  else
    EXPECT_EQ(window_pixels, 0);
  // Drawing again gives the same bytes.
  EXPECT_EQ(art::EncodeBmp(art::Render(*pic)), first);
}

INSTANTIATE_TEST_SUITE_P(All, EachPicture, testing::ValuesIn(kAll), [](const auto& info) {
  return std::string(info.param.folder) + "_" + std::to_string(info.param.id);
});

// Named colours, each at a place where the instrument shows it.
struct ColourAt {
  const char* folder;
  int id;
  int x;
  int y;
  Rgb colour;
};

const ColourAt kColours[] = {
    {"dual_dme", 4096, 60, 25, {16, 16, 16}},  // inside a text box
    {"dual_dme", 4096, 200, 60, {16, 16, 16}},
    {"rmi", 4096, 100, 100, {1, 1, 1}},  // inside the ring: window
    {"rmi", 4096, 40, 100, {1, 1, 1}},
    {"rmi", 4096, 161, 40, {65, 65, 65}},  // ring, between marks
    {"rmi", 4096, 100, 220, {0, 0, 0}},    // strip below the ring
    {"rmi", 4352, 128, 128, {32, 32, 32}},
    {"rmi", 4608, 5, 30, {252, 252, 0}},  // pointer 1 bar above the pivot
    {"rmi", 5632, 1, 1, {16, 16, 16}},
    {"rmi", 5894, 48, 14, {16, 16, 16}},
    {"fine_altimeter", 8192, 100, 18, {224, 112, 0}},
    {"fine_altimeter", 12288, 128, 128, {24, 24, 24}},
    {"fine_altimeter", 12288, 2, 2, {24, 24, 24}},
    {"tachometer", 8192, 70, 6, {222, 222, 222}},
    {"tachometer", 12288, 140, 6, {222, 222, 222}},
    {"radio_altimeter", 8192, 60, 4, {247, 247, 247}},
    {"radio_altimeter", 8192, 15, 4, {0, 0, 0}},  // the first 30 columns are black
    {"radio_altimeter", 12288, 122, 4, {247, 247, 0}},
    {"radio_altimeter", 12288, 60, 4, {0, 0, 0}},
    {"radio_altimeter", 16384, 34, 24, {247, 0, 0}},
};

TEST(Pictures, NamedColoursWhereTheyBelong) {
  for (const ColourAt& c : kColours) {
    const art::IndexedImage img = Load(c.folder, c.id);
    EXPECT_EQ(img.At(c.x, c.y), c.colour) << c.folder << " " << c.id << " at " << c.x << "," << c.y;
  }
}

TEST(Pictures, LabelsCarryTheirRedColourInTheirColumns) {
  const art::IndexedImage img = Load("dual_dme", 4096);
  const Rgb label{200, 48, 24};
  for (auto [x0, x1] : {std::pair{76, 89}, {161, 171}, {221, 237}}) {
    int n = 0;
    for (int y = 89; y <= 97; ++y)
      for (int x = x0; x <= x1; ++x) n += img.At(x, y) == label;
    EXPECT_GT(n, 10) << "label at x " << x0;
  }
  // Nothing but face colour in the text boxes' rows (y 10 to 74, x 15 to 249).
  for (int y = 10; y < 75; ++y)
    for (int x = 15; x < 250; ++x) ASSERT_EQ(img.At(x, y), (Rgb{16, 16, 16})) << x << "," << y;
}

// The flag's window on the radio altimeter's dial lies under the flag image
// placed at (67, 28): every window pixel must be covered by a drawn flag pixel.
TEST(Pictures, RadioAltimeterFlagCoversItsWindow) {
  const art::IndexedImage dial = Load("radio_altimeter", 4096);
  const art::IndexedImage flag = Load("radio_altimeter", 16384);
  const Rgb window{24, 16, 8};
  int n = 0;
  for (int y = 0; y < dial.height; ++y)
    for (int x = 0; x < dial.width; ++x) {
      if (dial.At(x, y) != window) continue;
      ++n;
      const int fx = x - 67, fy = y - 28;
      ASSERT_TRUE(fx >= 0 && fy >= 0 && fx < flag.width && fy < flag.height) << x << "," << y;
      EXPECT_FALSE(IsBlack(flag.At(fx, fy))) << x << "," << y;
    }
  EXPECT_GT(n, 300);
}

// The needle's tip: the drawn pixel furthest along its pointing direction
// (dx, dy), the one nearest the needle's axis on ties.
std::pair<int, int> Tip(const art::IndexedImage& img, int px, int py, int dx, int dy) {
  std::pair<int, int> tip{px, py};
  double best = -1e9;
  int best_off = 1 << 30;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      if (IsBlack(img.At(x, y))) continue;
      const double along = (x - px) * dx + (y - py) * dy;
      const int off = std::abs((x - px) * dy - (y - py) * dx);
      if (along > best || (along == best && off < best_off)) best = along, best_off = off, tip = {x, y};
    }
  return tip;
}

struct Needle {
  const char* folder;
  int id;
  int pivot_x;
  int pivot_y;
  int tip_x;  // where the tip must be, within two pixels
  int tip_y;
};

const Needle kNeedles[] = {
    {"metric_altimeter", 8192, 14, 14, 86, 14},
    {"metric_altimeter", 12288, 14, 14, 135, 14},
    {"fine_altimeter", 8192, 52, 18, 149, 18},
    {"tachometer", 8192, 55, 6, 167, 6},
    {"tachometer", 12288, 55, 6, 167, 6},
    {"radio_altimeter", 8192, 0, 4, 110, 4},
    {"rmi", 4608, 5, 76, 5, 0},  // points up: the head is above the pivot
    {"rmi", 4864, 10, 76, 10, 0},
};

TEST(Pictures, NeedlesPointFromTheirPivot) {
  for (const Needle& n : kNeedles) {
    const art::IndexedImage img = Load(n.folder, n.id);
    const bool up = n.tip_y < n.pivot_y;
    const auto [x, y] = Tip(img, n.pivot_x, n.pivot_y, up ? 0 : 1, up ? -1 : 0);
    EXPECT_NEAR(x, n.tip_x, 2) << n.folder << " " << n.id;
    EXPECT_NEAR(y, n.tip_y, 2) << n.folder << " " << n.id;
  }
}

// The radio altimeter's decision-height index: a triangle in the last ten
// columns, 115 to 124, point toward the pivot.
TEST(Pictures, RadioAltimeterIndexIsTenPixelsLong) {
  const art::IndexedImage img = Load("radio_altimeter", 12288);
  int first = img.width, last = -1;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (!IsBlack(img.At(x, y))) first = std::min(first, x), last = std::max(last, x);
  EXPECT_EQ(first, 115);
  EXPECT_EQ(last, 124);
  // Wide at the rim, narrow at the point.
  auto height = [&img](int x) {
    int n = 0;
    for (int y = 0; y < img.height; ++y) n += !IsBlack(img.At(x, y));
    return n;
  };
  EXPECT_GE(height(124), 6);
  EXPECT_LE(height(115), 2);
}

// The tachometer pointers' letter bands are opaque on the pointer (pure
// black would be transparent there, and the dial's lettering would show
// round the letter) and stand out from the dial face (10, 10, 10).
TEST(Pictures, TachometerLetterBandsShowOverTheDial) {
  for (auto [id, x0, x1] : {std::tuple{8192, 85, 107}, {12288, 103, 123}}) {
    const art::IndexedImage img = Load("tachometer", id);
    int letter = 0;
    for (int y = 1; y <= 11; ++y)
      for (int x = x0; x <= x1; ++x) {
        const Rgb c = img.At(x, y);
        ASSERT_FALSE(IsBlack(c)) << id << " at " << x << "," << y;
        EXPECT_GE(c.r, 40) << id << " at " << x << "," << y;
        letter += IsBright(c);
      }
    EXPECT_GT(letter, 15) << id << ": no white letter on the band";
  }
}

TEST(Pictures, RmiPointersLeaveAGapAtThePivot) {
  for (auto [id, px] : {std::pair{4608, 5}, {4864, 10}}) {
    const art::IndexedImage img = Load("rmi", id);
    for (int y = 76 - 20; y <= 76 + 20; ++y)
      for (int x = 0; x < img.width; ++x) EXPECT_TRUE(IsBlack(img.At(x, y))) << id << " " << x << "," << y;
    // Head above, tail below.
    bool head = false, tail = false;
    for (int y = 0; y < 40; ++y) head |= !IsBlack(img.At(px, y));
    for (int y = 110; y < img.height; ++y) tail |= !IsBlack(img.At(px, y));
    EXPECT_TRUE(head && tail) << id;
  }
}

// Knob images: the bar's tip, its bright point furthest from the knob's
// centre, points to the lower left, straight down, to the lower right.
TEST(Pictures, RmiKnobsPointTheirWay) {
  for (int base : {5120, 5376}) {
    for (int n = 0; n < 3; ++n) {
      const art::IndexedImage img = Load("rmi", base + 3 * n);
      double best = 0, direction = 0;
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
          if (!IsBright(img.At(x, y))) continue;
          const double dx = x + 0.5 - 15, dy = y + 0.5 - 15;
          if (std::hypot(dx, dy) > best) {
            best = std::hypot(dx, dy);
            direction = std::atan2(dx, -dy) * 180 / std::numbers::pi;  // clockwise from twelve
          }
        }
      if (direction < 0) direction += 360;
      const double expected[3] = {225, 180, 135};
      EXPECT_NEAR(direction, expected[n], 20) << base << " image " << n;
    }
  }
}

// Dial marks: white at every mark direction, none where the scale has a gap.
struct Mark {
  const char* folder;
  int pivot_x;
  int pivot_y;
  double radius;
  double degrees;
  bool white;
};

std::vector<Mark> DialMarks() {
  std::vector<Mark> m;
  // Metric altimeter: 100 marks, 3.6 degrees apart, 0 at the top.
  for (int i = 0; i < 100; i += 7) m.push_back({"metric_altimeter", 152, 153, 132, i * 3.6, true});
  for (int i = 0; i < 100; i += 9) m.push_back({"metric_altimeter", 152, 153, 132, i * 3.6 + 1.8, false});
  // Tachometer: 3 degrees per percent from 60 degrees (0 %); no marks
  // between 110 % (30 degrees) and 0 %.
  for (int p = 0; p <= 110; p += 10) m.push_back({"tachometer", 146, 150, 122, 60.0 + 3 * p, true});
  for (double d : {35.0, 45.0, 55.0}) m.push_back({"tachometer", 146, 150, 122, d, false});
  // Radio altimeter: the scale table's places.
  for (double d : {0.0, 105.0, 159.0, 187.0, 224.0, 248.0, 277.0, 303.0, 312.0})
    m.push_back({"radio_altimeter", 149, 153, 114, d, true});
  for (int h = 5; h < 100; h += 15) m.push_back({"radio_altimeter", 149, 153, 114, h * 1.05, true});
  // Fine altimeter: zero at six o'clock, 36 degrees per 100 m.
  for (int k = 0; k < 10; ++k) m.push_back({"fine_altimeter", 150, 145, 120, 180.0 + 36 * k, true});
  return m;
}

TEST(Pictures, DialMarksWhereTheScaleSays) {
  const std::map<std::string, int> dial_id = {
      {"metric_altimeter", 4096}, {"tachometer", 4096}, {"radio_altimeter", 4096}, {"fine_altimeter", 255}};
  std::map<std::string, art::IndexedImage> dials;
  for (const auto& [folder, id] : dial_id) dials[folder] = Load(folder, id);
  for (const Mark& m : DialMarks()) {
    const art::IndexedImage& img = dials[m.folder];
    const auto p = At(m.pivot_x, m.pivot_y, m.radius, m.degrees);
    EXPECT_EQ(IsBright(img.At(p.x, p.y)), m.white) << m.folder << " at " << m.degrees << " degrees";
  }
}

}  // namespace

namespace {

// The host draws the compass card only inside the sprite's area, (24, 24)
// to (177, 177) on the bezel: window pixels outside it would stay near-black.
// Inside the ring the card must show everywhere.
TEST(Pictures, RmiWindowFillsTheRingInsideTheCardArea) {
  const art::IndexedImage img = Load("rmi", 4096);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const bool window = img.At(x, y) == art::kWindow;
      if (window) {
        ASSERT_TRUE(x >= 24 && x <= 177 && y >= 24 && y <= 177) << x << "," << y;
      }
      if (std::hypot(x + 0.5 - 100.5, y + 0.5 - 100.5) < 72) {
        ASSERT_TRUE(window) << x << "," << y;
      }
    }
}

// The hub under the pointers' pivot: a disc about 50 pixels across at the
// centre of the card's 154 x 154 second bitmap, black elsewhere.
TEST(Pictures, RmiHubIsADiscAboutFiftyAcross) {
  const art::IndexedImage img = Load("rmi", 4355);
  int first = -1, last = -1;
  for (int x = 0; x < img.width; ++x)
    if (!IsBlack(img.At(x, 77))) {
      if (first < 0) first = x;
      last = x;
    }
  EXPECT_NEAR(last - first + 1, 50, 4);
  EXPECT_NEAR((first + last) / 2.0, 76.5, 1.5);
  EXPECT_TRUE(IsBlack(img.At(77, 20)));
}

}  // namespace
