// Bitmaps of the metric altimeter: the dial and the two hands.
//
// The dial is divided into 100 equal parts around the hands' pivot, numerals
// 0 to 9 at every tenth mark, 0 at the top, rising clockwise. Both hands point
// to the right from a ring centred at (14, 14): the host turns them about
// that point, and at the angle -90 they point at the 0.
#include <string>

#include "art.h"

namespace art {
namespace {

constexpr Point kPivot{152.5, 153.5};  // pixel (152, 153)
constexpr Rgb kFace{14, 14, 14};
constexpr Rgb kBezel{58, 58, 58};
constexpr Rgb kBezelEdge{92, 92, 92};
constexpr Rgb kHand{208, 208, 208};
constexpr Rgb kHandEdge{150, 150, 150};

IndexedImage Dial() {
  Canvas c(308, 308);
  c.FillCircle(kPivot, 151.5, kBezelEdge);
  c.FillCircle(kPivot, 149, kBezel);
  c.FillCircle(kPivot, 140, kFace);
  for (int i = 0; i < 100; ++i) {
    const double deg = i * 3.6;
    if (i % 10 == 0)
      c.Tick(kPivot, deg, 112, 136, 4.5, kWhite);
    else if (i % 5 == 0)
      c.Tick(kPivot, deg, 120, 136, 3, kWhite);
    else
      c.Tick(kPivot, deg, 127, 136, 2, kWhite);
  }
  for (int n = 0; n < 10; ++n) c.Text(std::to_string(n), Polar(kPivot, 90, n * 36.0), kSans, 32, kWhite, true);
  c.Text("ВЫСОТА", {kPivot.x, kPivot.y - 48}, kSans, 15, kWhite, true);
  return Quantize(c, {kWhite, kFace, kBezel});
}

// A hand pointing right from its ring at (14, 14) to x = tip.
IndexedImage Hand(int width, double tip) {
  Canvas c(width, 29);
  const Point ring{14.5, 14.5};
  // Tapered blade from the ring to the tip.
  c.FillPolygon({{ring.x + 6, ring.y - 4.5},
                 {tip - 14, ring.y - 3},
                 {tip, ring.y},
                 {tip - 14, ring.y + 3},
                 {ring.x + 6, ring.y + 4.5}},
                kHand);
  c.Line({ring.x + 8, ring.y}, {tip - 6, ring.y}, 1, kHandEdge);
  c.FillCircle(ring, 12, kHand);
  c.FillCircle(ring, 8.5, kHandEdge);
  c.FillCircle(ring, 5, kBlack);
  return Quantize(c, {kHand, kHandEdge});
}

}  // namespace

Instrument MetricAltimeterArt() {
  return Instrument{"metric_altimeter",
                    {
                        {4096, 308, 308, Dial},
                        {8192, 87, 29, [] { return Hand(87, 86); }},
                        {12288, 136, 29, [] { return Hand(136, 135); }},
                    }};
}

}  // namespace art
