// Bitmaps of the fine altimeter: the dial, the pointer, the thousands card and
// the card's window.
//
// The pointer turns about the dial centre (150, 145), zero at six o'clock,
// clockwise, one turn per 1000 m (36 degrees per 100 m). The card is a sprite:
// the host lays the window bitmap over the dial and draws the turning card
// only onto its (1, 1, 1) pixels, so the window decides what shows of it.
#include <algorithm>
#include <string>

#include "art.h"

namespace art {
namespace {

constexpr Point kCentre{150.5, 145.5};  // pixel (150, 145)
constexpr Rgb kFlange{46, 46, 46};
constexpr Rgb kFlangeEdge{78, 78, 78};
constexpr Rgb kCase{30, 30, 30};
constexpr Rgb kFace{12, 12, 12};
constexpr Rgb kMark{235, 235, 235};
constexpr Rgb kBlade{224, 112, 0};
constexpr Rgb kHub{96, 96, 96};
constexpr Rgb kCardFace{24, 24, 24};
constexpr Rgb kKnob{84, 84, 84};
constexpr Rgb kKnobRib{52, 52, 52};

// Dial direction for metres on the fine scale, clockwise from twelve o'clock.
double MetresToDegrees(double metres) { return 180.0 + metres * 0.36; }

IndexedImage Dial() {
  Canvas c(296, 334);
  // Setting knob below the case, drawn first so the case overlaps its top.
  c.FillRoundedRect(110, 276, 66, 54, 6, kKnob);
  for (int x = 114; x < 174; x += 6) c.FillRect(x, 284, 3, 44, kKnobRib);
  // Square flange with four mounting holes.
  c.FillRoundedRect(3, 1, 291, 289, 18, kFlangeEdge);
  c.FillRoundedRect(5, 3, 287, 285, 16, kFlange);
  for (Point hole : {Point{26, 23}, Point{271, 23}, Point{26, 268}, Point{271, 268}}) c.FillCircle(hole, 8, kBlack);
  c.FillCircle(kCentre, 138, kCase);
  c.FillCircle(kCentre, 128, kFace);
  // Faint darker triangle where the card's window lies (the window bitmap's
  // triangle moved by the sprite's corner (20, 0)), over the zero mark.
  c.FillPolygon({{144, 218}, {152, 218}, {185, 251}, {176, 256}, {120, 256}, {111, 251}}, Rgb{6, 6, 6});
  // Graduation: a mark every 10 m, longer every 50 m, major every 100 m.
  for (int i = 0; i < 100; ++i) {
    const double deg = MetresToDegrees(i * 10.0);
    if (i % 10 == 0)
      c.Tick(kCentre, deg, 104, 126, 4, kMark);
    else if (i % 5 == 0)
      c.Tick(kCentre, deg, 112, 126, 2.5, kMark);
    else
      c.Tick(kCentre, deg, 118, 126, 1.6, kMark);
  }
  for (int n = 1; n <= 9; ++n) {
    if (n == 5) continue;  // the setting window stands at 0.5
    const std::string label = "0." + std::to_string(n);
    c.Text(label, Polar(kCentre, 84, MetresToDegrees(n * 100.0)), kSans, 22, kMark, true);
  }
  c.Text("m × 1000", Polar(kCentre, 58, MetresToDegrees(100.0) + 8), kSans, 13, kMark);
  // Small index under the card's window.
  c.FillPolygon({{146.5, 262}, {154.5, 262}, {150.5, 256}}, kMark);
  return Quantize(c, {kFace, kMark, kCase, kFlange});
}

IndexedImage Pointer() {
  Canvas c(150, 38);
  const Point hub{52.5, 18.5};
  // Rounded counterweight to the left.
  c.FillPolygon({{hub.x, hub.y - 4}, {22, hub.y - 5}, {22, hub.y + 5}, {hub.x, hub.y + 4}}, kHub);
  c.FillCircle({18, hub.y}, 12, kHub);
  // Blade from the hub to the tip at the right edge.
  c.FillPolygon({{hub.x, hub.y - 5}, {134, hub.y - 3}, {150, hub.y}, {134, hub.y + 3}, {hub.x, hub.y + 5}}, kBlade);
  c.FillCircle(hub, 11, kHub);
  c.Line({hub.x - 6, hub.y}, {hub.x + 6, hub.y}, 2, kFace);
  c.Line({hub.x, hub.y - 6}, {hub.x, hub.y + 6}, 2, kFace);
  return Quantize(c, {kBlade, kHub});
}

// Twenty digits 18 degrees apart; the k-th counter-clockwise from the bottom
// shows k mod 10 and has its top toward the centre. The ring is centred on
// pixel (128, 128), the pixel the host turns the card about, so the card
// turns without wobble and stands on whole pixels, crisp, at rest.
IndexedImage Card() {
  Canvas c(256, 256);
  c.FillRect(0, 0, 256, 256, kCardFace);
  const Point centre{128.5, 128.5};
  for (int k = 0; k < 20; ++k) {
    const double deg = 180.0 - 18.0 * k;
    c.Text(std::to_string(k % 10), Polar(centre, 109, deg), kSans, 26, kWhite, true, deg - 180.0);
  }
  return Quantize(c, {kCardFace, kWhite});
}

}  // namespace

// The window over the card's bottom digit: a triangle with its apex at the
// top, 8 pixels wide at row 218 and one pixel wider on each side per row down
// to row 250 (72 wide), then a rounded foot to row 255. 1554 pixels in all.
// Drawn pixel by pixel: window at index 255, black at 254, nothing else.
IndexedImage FineAltimeterWindow() {
  IndexedImage img(256, 256);
  for (auto& c : img.palette) c = kBlack;
  img.palette[kWindowIndex] = kWindow;
  std::fill(img.pixels.begin(), img.pixels.end(), static_cast<uint8_t>(kBlackIndex));
  auto span = [&img](int row, int first, int last) {
    for (int x = first; x <= last; ++x) img.Index(x, row) = kWindowIndex;
  };
  for (int k = 0; k <= 32; ++k) span(218 + k, 124 - k, 131 + k);
  // Foot: widths 68, 60, 50, 36, 20, centred on the triangle's axis.
  constexpr int kFoot[] = {68, 60, 50, 36, 20};
  for (int i = 0; i < 5; ++i) span(251 + i, 128 - kFoot[i] / 2, 127 + kFoot[i] / 2);
  return img;
}

Instrument FineAltimeterArt() {
  return Instrument{"fine_altimeter",
                    {
                        {255, 296, 334, Dial},
                        {8192, 150, 38, Pointer},
                        {12288, 256, 256, Card},
                        {12291, 256, 256, FineAltimeterWindow},
                    }};
}

}  // namespace art
