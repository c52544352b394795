// Bitmaps of the radio altimeter: the dial, the height pointer, the
// decision-height index and the warning flag.
//
// The scale is strongly non-linear: the dial places of the marked heights
// (clockwise from twelve o'clock round the pivot (149, 153)) are those of the
// needles' scale table, and marks between them are interpolated linearly.
// The flag covers a window of the dial between the 1500 and 0 marks.
#include <cmath>
#include <numbers>
#include <string>

#include "art.h"

namespace art {
namespace {

constexpr Point kPivot{149.5, 153.5};
constexpr Rgb kFace{44, 44, 44};
constexpr Rgb kBezel{20, 20, 20};
constexpr Rgb kPointer{247, 247, 247};
constexpr Rgb kIndex{247, 247, 0};
constexpr Rgb kFlag{247, 0, 0};
constexpr Rgb kFlagWindow{24, 16, 8};
constexpr Rgb kHub{26, 26, 26};

// The flag's window: an annular sector between these directions and radii.
constexpr double kWindowFrom = 322, kWindowTo = 350;
constexpr double kWindowInner = 104, kWindowOuter = 124;
// The flag sits at (67, 28) on the dial.
constexpr Point kFlagOrigin{67, 28};

struct ScalePoint {
  double value;
  double degrees;
};
constexpr ScalePoint kScale[] = {{0, 0},     {100, 105}, {150, 159},  {200, 187}, {300, 224},
                                 {400, 248}, {600, 277}, {1000, 303}, {1500, 312}};

double HeightToDegrees(double h) {
  for (size_t i = 0; i + 1 < std::size(kScale); ++i)
    if (h <= kScale[i + 1].value) {
      const double t = (h - kScale[i].value) / (kScale[i + 1].value - kScale[i].value);
      return kScale[i].degrees + t * (kScale[i + 1].degrees - kScale[i].degrees);
    }
  return kScale[std::size(kScale) - 1].degrees;
}

void Sector(Canvas& c, Point centre, double from, double to, double inner, double outer, Rgb colour) {
  const double k = std::numbers::pi / 180.0;
  cairo_t* cr = c.cr();
  cairo_new_path(cr);
  // cairo angles: 0 at three o'clock, clockwise on screen.
  cairo_arc(cr, centre.x, centre.y, outer, (from - 90) * k, (to - 90) * k);
  cairo_arc_negative(cr, centre.x, centre.y, inner, (to - 90) * k, (from - 90) * k);
  cairo_close_path(cr);
  c.SetColor(colour);
  cairo_fill(cr);
}

IndexedImage Dial() {
  Canvas c(302, 302);
  c.FillRoundedRect(0.5, 0.5, 301, 301, 22, Rgb{34, 34, 34});
  c.FillCircle(kPivot, 146, kBezel);
  c.FillCircle(kPivot, 132, kFace);
  DrawScrew(c, {18, 18}, 10, 40);
  DrawScrew(c, {283, 18}, 10, 120);
  DrawScrew(c, {18, 283}, 6, 140);
  DrawScrew(c, {283, 283}, 6, 10);
  // Lower corners: a grey ring at the left, the glossy yellow knob at the
  // right, each beside its corner's screw.
  c.FillRing({43, 275.5}, 9, 15, Rgb{128, 128, 128});
  c.FillCircle({258.5, 275.5}, 16, Rgb{190, 150, 0});
  c.FillCircle({258.5, 275.5}, 13.5, Rgb{236, 200, 20});
  c.FillCircle({253.5, 270}, 5, Rgb{252, 240, 160});

  Sector(c, kPivot, kWindowFrom, kWindowTo, kWindowInner, kWindowOuter, kFlagWindow);

  std::vector<double> marks;
  for (int h = 0; h <= 100; h += 5) marks.push_back(h);
  for (int h = 110; h <= 150; h += 10) marks.push_back(h);
  for (int h : {175, 200, 250, 300, 400, 500, 600, 700, 800, 900, 1000, 1500}) marks.push_back(h);
  for (double h : marks) {
    const int v = static_cast<int>(h);
    const bool major = v <= 100 ? v % 20 == 0 : (v % 100 == 0 || v == 150 || v == 1500);
    c.Tick(kPivot, HeightToDegrees(h), major ? 100 : 108, 121, major ? 4 : 2, kWhite);
  }
  // The compressed end of the scale: 1000 stands further in, below 1500.
  for (int v : {0, 20, 40, 60, 80, 100, 200, 400, 600, 1000})
    c.Text(std::to_string(v), Polar(kPivot, v == 1000 ? 64 : 82, HeightToDegrees(v)), kSans, 19, kWhite, true);
  for (int v : {150, 300, 500, 1500})
    c.Text(std::to_string(v), Polar(kPivot, v == 1500 ? 90 : 86, HeightToDegrees(v)), kSans, 12, kWhite, true);
  c.Text("МЕТРЫ", {kPivot.x, kPivot.y + 48}, kSans, 15, kWhite, true);
  c.FillCircle(kPivot, 16, kHub);
  return Quantize(c, {kFace, kWhite, kFlagWindow});
}

// The height pointer: pivot at the left end (0, 4), 30 black columns, then
// the blade, tapering to a point over its last 30 columns.
IndexedImage Pointer() {
  Canvas c(111, 10);
  c.FillPolygon({{30, 2}, {81, 2}, {111, 4.5}, {81, 7}, {30, 7}}, kPointer);
  return Quantize(c, {kPointer});
}

// The index: a triangle in the last ten columns (115 to 124), its base on
// the right edge, its point toward the pivot on the needle's axis (row 4).
IndexedImage Index() {
  Canvas c(125, 10);
  c.FillPolygon({{115, 4.5}, {125, 1}, {125, 8}}, kIndex);
  return Quantize(c, {kIndex});
}

IndexedImage Flag() {
  Canvas c(69, 48);
  const Point pivot{kPivot.x - kFlagOrigin.x, kPivot.y - kFlagOrigin.y};
  Sector(c, pivot, kWindowFrom - 2, kWindowTo + 2, kWindowInner - 2, kWindowOuter + 2, kFlag);
  const double mid = (kWindowFrom + kWindowTo) / 2;
  c.Text("НРеш", Polar(pivot, (kWindowInner + kWindowOuter) / 2, mid), kSans, 14, kWhite, true, mid - 360);
  return Quantize(c, {kFlag, kWhite});
}

}  // namespace

Instrument RadioAltimeterArt() {
  return Instrument{"radio_altimeter",
                    {
                        {4096, 302, 302, Dial},
                        {8192, 111, 10, Pointer},
                        {12288, 125, 10, Index},
                        {16384, 69, 48, Flag},
                    }};
}

}  // namespace art
