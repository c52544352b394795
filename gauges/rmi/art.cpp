// Bitmaps of the radio-magnetic indicator.
//
// The fixed bezel is a grey ring round a near-black (1, 1, 1) inside: that
// colour is the sprite window, so the host draws the turning compass card
// across the whole inside of the ring, then the card's second bitmap lays a
// grey hub over its centre. Both pointers point up, pivot on their own axis
// at row 76; knobs and labels come in three images, one per source position
// (РСБН, VOR, АРК).
#include <string>

#include "art.h"

namespace art {
namespace {

constexpr Point kCentre{100.5, 100.5};
constexpr Rgb kBezel{65, 65, 65};
constexpr Rgb kCard{32, 32, 32};
constexpr Rgb kHub{56, 56, 56};
constexpr Rgb kYellow{252, 252, 0};
constexpr Rgb kLabelFace{16, 16, 16};
constexpr Rgb kKnob{72, 72, 72};
constexpr Rgb kKnobEdge{110, 110, 110};
constexpr double kRingOuter = 93;
constexpr double kRingInner = 76.5;  // the card's area (24, 24) to (177, 177) holds the inside

IndexedImage Bezel() {
  Canvas c(200, 230);
  c.FillCircle(kCentre, kRingOuter, kBezel);
  // The inside is drawn without smoothing so that its edge pixels are either
  // exactly the window colour or ring grey.
  cairo_set_antialias(c.cr(), CAIRO_ANTIALIAS_NONE);
  c.FillCircle(kCentre, kRingInner, kWindow);
  cairo_set_antialias(c.cr(), CAIRO_ANTIALIAS_DEFAULT);
  for (int deg = 0; deg < 360; deg += 10) {
    if (deg % 90 == 0) continue;
    c.Tick(kCentre, deg, kRingInner + 1, deg % 30 == 0 ? kRingInner + 6 : kRingInner + 4, 1.3, kWhite);
  }
  for (int deg = 30; deg < 360; deg += 30) {
    if (deg % 90 == 0) continue;
    c.Text(std::to_string(deg / 10), Polar(kCentre, kRingInner + 11, deg), kSans, 10, kWhite, true, deg);
  }
  for (int deg = 0; deg < 360; deg += 90) {
    const Point tip = Polar(kCentre, kRingInner + 0.5, deg);
    const Point l = Polar(kCentre, kRingOuter - 2, deg - 4);
    const Point r = Polar(kCentre, kRingOuter - 2, deg + 4);
    c.FillPolygon({tip, l, r}, kWhite);
  }
  c.MarkWindowCircle(kCentre, kRingInner + 1);
  return Quantize(c, {kBezel, kWhite});
}

// Centred on pixel (128, 128), the pixel the host turns the card about, so
// the card turns without wobble.
IndexedImage Card() {
  Canvas c(256, 256);
  const Point centre{128.5, 128.5};
  c.FillCircle(centre, 128, kCard);
  for (int deg = 0; deg < 360; deg += 10)
    c.Tick(centre, deg, deg % 30 == 0 ? 104 : 110, 124, deg % 30 == 0 ? 3.5 : 2.5, kWhite);
  for (int deg = 0; deg < 360; deg += 30)
    c.Text(std::to_string(deg / 10), Polar(centre, 88, deg), kSans, 22, kWhite, true, deg);
  return Quantize(c, {kCard, kWhite});
}

IndexedImage Hub() {
  Canvas c(154, 154);
  c.FillCircle({77, 77}, 25, kHub);
  c.FillCircle({77, 77}, 21, Rgb{44, 44, 44});
  return Quantize(c, {kHub});
}

// Pointer 1: a single bar with an arrow head above the pivot (5, 76) and a
// tail below it, leaving a gap round the pivot for the hub.
IndexedImage Pointer1() {
  Canvas c(10, 154);
  c.FillPolygon({{5, 0}, {10, 18}, {0, 18}}, kYellow);
  c.FillRect(3.5, 17, 3, 32, kYellow);                     // head bar, to y 49
  c.FillRect(3.5, 104, 3, 44, kYellow);                    // tail bar
  c.FillPolygon({{1, 151}, {5, 138}, {9, 151}}, kYellow);  // tail feather
  return Quantize(c, {kYellow});
}

// Pointer 2: two outlined bars and an outlined head, pivot (10, 76).
IndexedImage Pointer2() {
  Canvas c(20, 153);
  auto outline = [&c](std::vector<Point> pts) {
    cairo_t* cr = c.cr();
    cairo_new_path(cr);
    cairo_move_to(cr, pts[0].x, pts[0].y);
    for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x, pts[i].y);
    cairo_close_path(cr);
    c.SetColor(kWhite);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
  };
  outline({{10, 1}, {19, 20}, {1, 20}});
  for (double x : {5.0, 15.0}) {
    c.Line({x, 20}, {x, 49}, 1.5, kWhite);
    c.Line({x, 104}, {x, 150}, 1.5, kWhite);
  }
  c.Line({5, 49}, {15, 49}, 1.5, kWhite);
  c.Line({5, 104}, {15, 104}, 1.5, kWhite);
  c.Line({5, 150}, {15, 150}, 1.5, kWhite);
  return Quantize(c, {kWhite});
}

// Knob images: position 0 points the bar's tip to the lower left, 1 straight
// down, 2 to the lower right.
IndexedImage Knob(int position, bool outlined) {
  Canvas c(30, 30);
  const Point centre{15, 15};
  c.FillCircle(centre, 14.5, kKnobEdge);
  c.FillCircle(centre, 13, kKnob);
  const double deg = 225.0 - 45.0 * position;
  // A bar across the knob, pointed at its tip end.
  const Point n = Direction(deg + 90);
  auto at = [&](double along, double across) {
    const Point p = Polar(centre, along, deg);
    return Point{p.x + across * n.x, p.y + across * n.y};
  };
  const std::vector<Point> bar = {at(-8, 3), at(7, 3), at(13, 0), at(7, -3), at(-8, -3)};
  c.FillPolygon(bar, kWhite);
  if (outlined) {
    const std::vector<Point> inner = {at(-6.5, 1.5), at(6.5, 1.5), at(10, 0), at(6.5, -1.5), at(-6.5, -1.5)};
    c.FillPolygon(inner, kKnob);
  }
  return Quantize(c, {kKnob, kWhite});
}

IndexedImage Label(const char* text) {
  Canvas c(50, 16);
  c.FillRect(0, 0, 50, 16, kLabelFace);
  TextInBox(c, text, 2, 3, 46, 10, kSansNarrow, kWhite, true);
  return Quantize(c, {kLabelFace, kWhite});
}

}  // namespace

Instrument RmiArt() {
  return Instrument{"rmi",
                    {
                        {4096, 200, 230, Bezel},
                        {4352, 256, 256, Card},
                        {4355, 154, 154, Hub},
                        {4608, 10, 154, Pointer1},
                        {4864, 20, 153, Pointer2},
                        {5120, 30, 30, [] { return Knob(0, false); }},
                        {5123, 30, 30, [] { return Knob(1, false); }},
                        {5126, 30, 30, [] { return Knob(2, false); }},
                        {5376, 30, 30, [] { return Knob(0, true); }},
                        {5379, 30, 30, [] { return Knob(1, true); }},
                        {5382, 30, 30, [] { return Knob(2, true); }},
                        {5632, 50, 16, [] { return Label("РСБН 1"); }},
                        {5635, 50, 16, [] { return Label("VOR 1"); }},
                        {5638, 50, 16, [] { return Label("АРК 1"); }},
                        {5888, 50, 16, [] { return Label("РСБН 2"); }},
                        {5891, 50, 16, [] { return Label("VOR 2"); }},
                        {5894, 50, 16, [] { return Label("АРК 2"); }},
                    }};
}

}  // namespace art
