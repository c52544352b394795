// Bitmaps of the tachometer: the dial and the two engine pointers.
//
// The scale runs clockwise round the pivot (146, 150) at 3 degrees per
// percent: 0 % at two o'clock (60 degrees from twelve), 100 % at twelve,
// 110 % at one o'clock; nothing between one and two o'clock. The pointers
// point right from their hub at (55, 6); each carries its engine's letter,
// upright when the pointer stands at twelve o'clock.
#include <string>

#include "art.h"

namespace art {
namespace {

constexpr Point kPivot{146.5, 150.5};
constexpr Rgb kBezel{40, 40, 40};
constexpr Rgb kBezelEdge{72, 72, 72};
constexpr Rgb kFace{10, 10, 10};
constexpr Rgb kBlade{222, 222, 222};
constexpr Rgb kTail{70, 70, 70};
constexpr Rgb kHub{150, 150, 150};
// The letter band: black to the eye against the light blade, but not pure
// black, which the host makes transparent on the pointers (image flag bit
// 0), and lighter than the face, so that the band and its letter stand out
// wherever the pointer crosses the dial's own lettering.
constexpr Rgb kBand{48, 48, 48};

double PercentToDegrees(double percent) { return 60.0 + 3.0 * percent; }

IndexedImage Dial() {
  Canvas c(296, 298);
  c.FillRoundedRect(0.5, 0.5, 295, 297, 20, kBezel);
  c.FillCircle(kPivot, 144, kBezelEdge);
  c.FillCircle(kPivot, 140, kFace);
  DrawScrew(c, {18, 18}, 11, 30);
  DrawScrew(c, {277, 18}, 11, 110);
  DrawScrew(c, {18, 279}, 11, 160);
  DrawScrew(c, {277, 279}, 11, 70);
  for (int p = 0; p <= 110; ++p) {
    const double deg = PercentToDegrees(p);
    if (p % 10 == 0)
      c.Tick(kPivot, deg, 104, 128, 5, kWhite);
    else if (p % 5 == 0)
      c.Tick(kPivot, deg, 110, 128, 3, kWhite);
    else
      c.Tick(kPivot, deg, 117, 128, 1.6, kWhite);
  }
  for (int n = 0; n <= 10; n += 2)
    c.Text(std::to_string(n), Polar(kPivot, 82, PercentToDegrees(n * 10.0)), kSans, 30, kWhite, true);
  c.Text("n=10%", {kPivot.x, kPivot.y - 40}, kSans, 16, kWhite);
  c.Text("RPM", {kPivot.x, kPivot.y + 42}, kSans, 16, kWhite, true);
  return Quantize(c, {kFace, kWhite, kBezel});
}

// A pointer with its letter on a dark band from band_x0 to band_x1.
IndexedImage Pointer(const char* letter, double band_x0, double band_x1) {
  Canvas c(168, 13);
  const Point hub{55.5, 6.5};
  c.FillPolygon({{hub.x, hub.y - 3}, {6, hub.y - 5}, {2, hub.y}, {6, hub.y + 5}, {hub.x, hub.y + 3}}, kTail);
  c.FillPolygon({{hub.x, hub.y - 3.5}, {150, hub.y - 2}, {168, hub.y}, {150, hub.y + 2}, {hub.x, hub.y + 3.5}}, kBlade);
  c.FillCircle(hub, 6.3, kHub);
  c.FillCircle(hub, 2.5, kTail);
  c.FillRect(band_x0, 0.5, band_x1 - band_x0 + 1, 12, kBand);
  // The bitmap is turned 90 degrees anticlockwise to point at twelve, so the
  // letter is drawn turned 90 degrees clockwise.
  c.Text(letter, {(band_x0 + band_x1 + 1) / 2, hub.y}, kSans, 13, kWhite, true, 90);
  return Quantize(c, {kBlade, kWhite, kTail, kBand});
}

}  // namespace

Instrument TachometerArt() {
  return Instrument{"tachometer",
                    {
                        {4096, 296, 298, Dial},
                        {8192, 168, 13, [] { return Pointer("Л", 85, 107); }},
                        {12288, 168, 13, [] { return Pointer("П", 103, 123); }},
                    }};
}

}  // namespace art
