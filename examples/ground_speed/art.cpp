// Bitmaps of the ground speed example: the dial and the needle.
//
// The scale runs clockwise round the pivot (110, 110), 0 kt at 225 degrees
// from twelve (half past seven) to 400 kt at 135 degrees (half past four),
// 0.675 degrees per knot. The needle points right from its hub at (20, 5).
#include <string>

#include "art.h"

namespace art {
namespace {

constexpr Point kPivot{110.5, 110.5};
constexpr Rgb kBezel{52, 52, 56};
constexpr Rgb kFace{12, 12, 14};
constexpr Rgb kNeedle{236, 236, 236};
constexpr Rgb kHub{90, 90, 90};

double KnotsToDegrees(double knots) { return 225.0 + 0.675 * knots; }

IndexedImage Dial() {
  Canvas c(220, 220);
  c.FillCircle(kPivot, 109, kBezel);
  c.FillCircle(kPivot, 101, kFace);
  for (int kt = 0; kt <= 400; kt += 10) {
    if (kt % 100 == 0)
      c.Tick(kPivot, KnotsToDegrees(kt), 78, 96, 4, kWhite);
    else if (kt % 50 == 0)
      c.Tick(kPivot, KnotsToDegrees(kt), 84, 96, 2.6, kWhite);
    else
      c.Tick(kPivot, KnotsToDegrees(kt), 89, 96, 1.6, kWhite);
  }
  for (int kt = 0; kt <= 400; kt += 100)
    c.Text(std::to_string(kt), Polar(kPivot, 62, KnotsToDegrees(kt)), kSans, 17, kWhite, true);
  c.Text("KT", {kPivot.x, kPivot.y + 38}, kSans, 15, kWhite, true);
  return Quantize(c, {kFace, kWhite, kBezel});
}

// A needle pointing right from its hub at (20, 5) to the tip at x = 99.
IndexedImage Needle() {
  Canvas c(100, 11);
  const Point hub{20.5, 5.5};
  c.FillPolygon({{hub.x, hub.y - 2.5}, {90, hub.y - 1.2}, {100, hub.y}, {90, hub.y + 1.2}, {hub.x, hub.y + 2.5}},
                kNeedle);
  c.FillPolygon({{hub.x, hub.y - 2}, {4, hub.y - 3}, {4, hub.y + 3}, {hub.x, hub.y + 2}}, kHub);
  c.FillCircle(hub, 5, kHub);
  return Quantize(c, {kNeedle, kHub});
}

}  // namespace

Instrument GroundSpeedArt() {
  return Instrument{"ground_speed",
                    {
                        {4096, 220, 220, Dial},
                        {8192, 100, 11, Needle},
                    }};
}

}  // namespace art
