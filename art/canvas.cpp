// The drawing canvas: cairo on an opaque RGB surface.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string>

#include "art.h"

namespace art {

// Clockwise from twelve on a y-down screen: x is the sine and y the negated cosine, so 90 degrees
// gives (1, 0) and 180 degrees gives (0, 1).
Point Direction(double degrees) {
  const double r = degrees * std::numbers::pi / 180.0;
  return {std::sin(r), -std::cos(r)};
}

// For example, centre (110.5, 110.5), radius 62 and 225 degrees give the direction (-0.707, 0.707)
// and the point (66.7, 154.3).
Point Polar(Point c, double radius, double degrees) {
  const Point d = Direction(degrees);
  return {c.x + radius * d.x, c.y + radius * d.y};
}

// RGB24 has no alpha; the paint below starts every pixel as black, the transparent colour.
Canvas::Canvas(int width, int height)
    : width_(width),
      height_(height),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)),
      cr_(cairo_create(surface_)) {
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("cannot create a drawing surface");
  cairo_set_source_rgb(cr_, 0, 0, 0);
  cairo_paint(cr_);
  // Outline fonts without hinting: the same shapes whatever the font setup.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr_, options);
  cairo_font_options_destroy(options);
}

// Starts from the context's current options, so only the antialiasing changes and the unhinted
// setup from the constructor stays; it holds for all later text.
void Canvas::SetSmoothText(bool smooth) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_get_font_options(cr_, options);
  cairo_font_options_set_antialias(options, smooth ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  cairo_set_font_options(cr_, options);
  cairo_font_options_destroy(options);
}

// The context goes before the surface it draws on.
Canvas::~Canvas() {
  cairo_destroy(cr_);
  cairo_surface_destroy(surface_);
}

void Canvas::SetColor(Rgb c) { cairo_set_source_rgb(cr_, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

void Canvas::FillRect(double x, double y, double w, double h, Rgb c) {
  SetColor(c);
  cairo_rectangle(cr_, x, y, w, h);
  cairo_fill(cr_);
}

void Canvas::FillRoundedRect(double x, double y, double w, double h, double r, Rgb c) {
  const double pi = std::numbers::pi;
  // A new sub-path keeps the first arc from being joined by a line to a current point left over,
  // such as the one that text drawing leaves.
  cairo_new_sub_path(cr_);
  // Four quarter arcs, clockwise from the top right; cairo joins each arc to the end of the one
  // before with a straight side, and close_path adds the last side.
  cairo_arc(cr_, x + w - r, y + r, r, -pi / 2, 0);
  cairo_arc(cr_, x + w - r, y + h - r, r, 0, pi / 2);
  cairo_arc(cr_, x + r, y + h - r, r, pi / 2, pi);
  cairo_arc(cr_, x + r, y + r, r, pi, 3 * pi / 2);
  cairo_close_path(cr_);
  SetColor(c);
  cairo_fill(cr_);
}

void Canvas::FillCircle(Point c, double radius, Rgb colour) {
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, c.x, c.y, radius, 0, 2 * std::numbers::pi);
  SetColor(colour);
  cairo_fill(cr_);
}

// The outer circle runs clockwise and the inner one counter-clockwise, so under the winding rule
// their windings cancel inside the inner circle and only the ring is filled.
void Canvas::FillRing(Point c, double inner, double outer, Rgb colour) {
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, c.x, c.y, outer, 0, 2 * std::numbers::pi);
  cairo_new_sub_path(cr_);
  cairo_arc_negative(cr_, c.x, c.y, inner, 2 * std::numbers::pi, 0);
  SetColor(colour);
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
  cairo_fill(cr_);
}

void Canvas::StrokeCircle(Point c, double radius, double line_width, Rgb colour) {
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, c.x, c.y, radius, 0, 2 * std::numbers::pi);
  SetColor(colour);
  cairo_set_line_width(cr_, line_width);
  cairo_stroke(cr_);
}

void Canvas::FillPolygon(const std::vector<Point>& points, Rgb c) {
  if (points.empty()) return;
  // Discards any earlier path, so only these points are filled; an empty list draws nothing.
  cairo_new_path(cr_);
  cairo_move_to(cr_, points[0].x, points[0].y);
  for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr_, points[i].x, points[i].y);
  cairo_close_path(cr_);
  SetColor(c);
  cairo_fill(cr_);
}

void Canvas::Line(Point a, Point b, double line_width, Rgb c, cairo_line_cap_t cap) {
  cairo_new_path(cr_);
  cairo_move_to(cr_, a.x, a.y);
  cairo_line_to(cr_, b.x, b.y);
  SetColor(c);
  cairo_set_line_width(cr_, line_width);
  cairo_set_line_cap(cr_, cap);
  cairo_stroke(cr_);
  // Back to butt caps, so a round cap asked for here does not carry into later strokes.
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
}

void Canvas::Tick(Point c, double degrees, double r0, double r1, double line_width, Rgb colour) {
  Line(Polar(c, r0, degrees), Polar(c, r1, degrees), line_width, colour);
}

namespace {
void SelectFont(cairo_t* cr, const char* family, double size, bool bold) {
  cairo_select_font_face(cr, family, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}
}  // namespace

// Measures the ink box, not the advance; unlike Text it leaves this font selected on the context.
Point Canvas::TextExtent(std::string_view utf8, const char* family, double size, bool bold) {
  SelectFont(cr_, family, size, bold);
  const std::string text(utf8);
  cairo_text_extents_t e;
  cairo_text_extents(cr_, text.c_str(), &e);
  return {e.width, e.height};
}

void Canvas::Text(std::string_view utf8, Point at, const char* family, double size, Rgb c, bool bold,
                  double rotate_degrees) {
  const std::string text(utf8);
  // The save and restore undo the translation, the rotation and the font selection, so later
  // drawing is unaffected.
  cairo_save(cr_);
  SelectFont(cr_, family, size, bold);
  cairo_text_extents_t e;
  cairo_text_extents(cr_, text.c_str(), &e);
  cairo_translate(cr_, at.x, at.y);
  cairo_rotate(cr_, rotate_degrees * std::numbers::pi / 180.0);
  // Centre the ink box on the point.
  cairo_move_to(cr_, -e.x_bearing - e.width / 2, -e.y_bearing - e.height / 2);
  SetColor(c);
  cairo_show_text(cr_, text.c_str());
  cairo_restore(cr_);
}

void Canvas::Flush() { cairo_surface_flush(surface_); }

// Flushes pending cairo drawing first. RGB24 keeps each pixel as a native 32-bit word with red in
// bits 16 to 23, so reading it as uint32_t is byte-order independent. There is no bounds check: x
// and y must lie on the canvas.
Rgb Canvas::Get(int x, int y) {
  Flush();
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  uint32_t v;
  std::memcpy(&v, data + static_cast<size_t>(y) * stride + x * 4, 4);
  return Rgb{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

void Canvas::Set(int x, int y, Rgb c) {
  Flush();
  unsigned char* data = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  const uint32_t v = 0xFF000000u | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
  std::memcpy(data + static_cast<size_t>(y) * stride + x * 4, &v, 4);
  // Tells cairo that its memory was written directly, so later cairo drawing starts from the new
  // pixel.
  cairo_surface_mark_dirty(surface_);
}

void Canvas::MarkWindowCircle(Point c, double radius) {
  // Allocated on the first call; later calls add to the marks already made.
  if (window_.empty()) window_.assign(static_cast<size_t>(width_) * height_, false);
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) {
      const double dx = x + 0.5 - c.x;
      const double dy = y + 0.5 - c.y;
      // Tests pixel centres: with centre (110.5, 110.5) and radius 80, pixel (110, 30) has dy =
      // -80 and is inside. Shaded edge pixels are not exactly (1, 1, 1) and stay unmarked.
      if (dx * dx + dy * dy <= radius * radius && Get(x, y) == kWindow)
        window_[static_cast<size_t>(y) * width_ + x] = true;
    }
}

// False everywhere until MarkWindowCircle has been called.
bool Canvas::IsWindow(int x, int y) const { return !window_.empty() && window_[static_cast<size_t>(y) * width_ + x]; }

}  // namespace art

namespace art {

void DrawScrew(Canvas& canvas, Point c, double radius, double slot_degrees) {
  // A 1.5-pixel dark rim, a lighter face, and a highlight set up and to the left by a quarter of
  // the radius.
  canvas.FillCircle(c, radius, Rgb{70, 70, 70});
  canvas.FillCircle(c, radius - 1.5, Rgb{120, 120, 120});
  canvas.FillCircle({c.x - radius * 0.25, c.y - radius * 0.25}, radius * 0.45, Rgb{150, 150, 150});
  const Point d = Direction(slot_degrees);
  const double r = radius - 1.5;
  // The slot spans the face and is at least 1.5 wide: radius 4 gives a slot 5 long and max(1.5,
  // 1.0) = 1.5 wide.
  canvas.Line({c.x - d.x * r, c.y - d.y * r}, {c.x + d.x * r, c.y + d.y * r}, std::max(1.5, radius * 0.25),
              Rgb{40, 40, 40});
}

void TextInBox(Canvas& canvas, std::string_view utf8, double x, double y, double w, double h, const char* family, Rgb c,
               bool bold) {
  // Measures at size 100 and scales, since the unhinted ink grows in proportion to size. A 60 x 20
  // box and a 250 x 72 probe give 27.8 from the height, but then the width is 69.4, so the width
  // rules: 100 * 60 / 250 = 24.
  const Point probe = canvas.TextExtent(utf8, family, 100, bold);
  double size = 100 * h / probe.y;
  if (probe.x * size / 100 > w) size = 100 * w / probe.x;
  canvas.Text(utf8, {x + w / 2, y + h / 2}, family, size, c, bold);
}

}  // namespace art

// Fontconfig keeps its configuration and font caches for the life of the
// process; in builds with the leak checker those are reported at exit.
extern "C" const char* __lsan_default_suppressions() {
  // Each line names a library whose leaks are ignored.
  return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libfreetype.so\n";
}
// Keeps the list of suppressed leaks out of the exit report.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
