/*
 * Draws a horizontal bar chart of frame times with cairo into an RGB24 image and writes it as a
 * PNG through the renderer's writer. Each row has a dark bar for the frame and a light bar for its
 * floor, plus an orange third bar when moving_seconds is positive. Each bar is labelled in
 * microseconds, with the frame's ratio to that floor where there is one. The axis runs from zero
 * to the largest time, rounded up to a whole step.
 */
#include "chart.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "render.h"

namespace {

// Sizes in pixels of the image surface.
constexpr double kWidth = 900;
constexpr double kLeft = 170;   // room for the labels
constexpr double kRight = 150;  // room for the figures
constexpr double kTop = 60;
constexpr double kRowHeight = 64;
constexpr double kBar = 16;

// With right set, the text ends at x, shifted back by its advance.
void Text(cairo_t* cr, double x, double y, const std::string& s, bool right = false) {
  cairo_text_extents_t te;
  cairo_text_extents(cr, s.c_str(), &te);
  cairo_move_to(cr, right ? x - te.x_advance : x, y);
  cairo_show_text(cr, s.c_str());
}

std::string Micro(double s) {
  char b[32];
  // Times under 100 microseconds get one decimal: 4.23e-5 prints "42.3 us" and 2.5e-4 prints "250
  // us".
  std::snprintf(b, sizeof b, s < 1e-4 ? "%.1f us" : "%.0f us", s * 1e6);
  return b;
}

// A round step for the axis, about five ticks over `max`.
double Step(double max) {
  const double raw = max / 5;
  // p is the power of ten at or below raw, so the loop picks the first of 1, 2, 5 or 10 times p
  // that reaches raw. For example, max 3.7e-4 gives raw 7.4e-5, p 1e-5 and step 1e-4.
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * p) return m * p;
  return 10 * p;
}

}  // namespace

void DrawChart(const std::vector<ChartRow>& rows, const std::string& path) {
  const double height = kTop + kRowHeight * rows.size() + 50;
  cairo_surface_t* s =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(kWidth), static_cast<int>(height));
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    const std::string why = cairo_status_to_string(cairo_surface_status(s));
    cairo_surface_destroy(s);
    throw std::runtime_error("cannot draw " + path + ": " + why);
  }
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

  double max = 0;
  for (const auto& r : rows) max = std::max({max, r.frame_seconds, r.floor_seconds});
  const double step = Step(max);
  // Rounded up to a whole number of steps so the last gridline falls on the plot's right edge;
  // 3.7e-4 becomes 4e-4.
  max = std::ceil(max / step) * step;
  const double plot = kWidth - kLeft - kRight;
  // Maps seconds to pixels: 0 lands on kLeft and max lands on kWidth minus kRight.
  auto X = [&](double v) { return kLeft + v / max * plot; };

  cairo_set_font_size(cr, 16);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  Text(cr, kLeft, 26, "Time per frame: picture (dark), memcpy floor (light), moving-pixel floor (orange)");

  // Axis and grid.
  const double bottom = kTop + kRowHeight * rows.size();
  cairo_set_font_size(cr, 11);
  cairo_set_line_width(cr, 1);
  // The half-step slack keeps the last tick despite the rounding that builds up from adding step
  // repeatedly.
  for (double v = 0; v <= max + step / 2; v += step) {
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    // Rounding and adding a half puts the one-pixel line on a pixel centre, so it covers exactly
    // one column.
    cairo_move_to(cr, std::round(X(v)) + 0.5, kTop - 8);
    cairo_line_to(cr, std::round(X(v)) + 0.5, bottom);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    char b[32];
    std::snprintf(b, sizeof b, "%g", v * 1e6);
    cairo_text_extents_t te;
    cairo_text_extents(cr, b, &te);
    cairo_move_to(cr, X(v) - te.x_advance / 2, bottom + 16);
    cairo_show_text(cr, b);
  }
  Text(cr, kLeft + plot / 2 - 40, bottom + 36, "microseconds");

  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    // Each row's bars start at y, y+18 and y+36, inside its 64-pixel row.
    const double y = kTop + kRowHeight * i + 4;
    cairo_set_font_size(cr, 13);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    Text(cr, kLeft - 10, y + kBar + 4, r.label, true);
    cairo_set_source_rgb(cr, 0.16, 0.35, 0.65);
    cairo_rectangle(cr, kLeft, y, X(r.frame_seconds) - kLeft, kBar);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.62, 0.75, 0.90);
    cairo_rectangle(cr, kLeft, y + kBar + 2, X(r.floor_seconds) - kLeft, kBar);
    cairo_fill(cr);
    cairo_set_font_size(cr, 11);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "  (%.2fx)", r.frame_seconds / r.floor_seconds);
    Text(cr, X(r.frame_seconds) + 6, y + 12, Micro(r.frame_seconds) + ratio);
    Text(cr, X(r.floor_seconds) + 6, y + kBar + 14, Micro(r.floor_seconds));
    if (r.moving_seconds > 0) {
      cairo_set_source_rgb(cr, 0.93, 0.62, 0.25);
      cairo_rectangle(cr, kLeft, y + 2 * (kBar + 2), X(r.moving_seconds) - kLeft, kBar);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
      std::snprintf(ratio, sizeof ratio, "  (%.2fx)", r.frame_seconds / r.moving_seconds);
      Text(cr, X(r.moving_seconds) + 6, y + 2 * (kBar + 2) + 12, Micro(r.moving_seconds) + ratio);
    }
  }
  cairo_destroy(cr);
  // Written by the renderer's PNG writer, whole or not at all.
  cairo_surface_flush(s);
  host::render::Image image;
  image.width = cairo_image_surface_get_width(s);
  image.height = cairo_image_surface_get_height(s);
  image.pixels.resize(static_cast<size_t>(image.width) * image.height);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < image.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    // RGB24 leaves the top byte of each pixel word unused, so it is cleared to give the writer
    // 0x00RRGGBB pixels.
    for (int x = 0; x < image.width; ++x) image.pixels[static_cast<size_t>(y) * image.width + x] = row[x] & 0x00FFFFFFu;
  }
  cairo_surface_destroy(s);
  host::render::WritePng(image, path);
}
