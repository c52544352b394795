// The face of the words that the calibration view and the contact sheet
// print around instruments: Liberation Sans (or Mono), grey anti-aliasing,
// no hinting, so a label measures the same at every size and position.
#pragma once

#include <cairo.h>

namespace host::render {

inline void LabelFont(cairo_t* cr, double size, bool bold = false, bool mono = false) {
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, fo);
  cairo_font_options_destroy(fo);
  cairo_select_font_face(cr, mono ? "Liberation Mono" : "Liberation Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

}  // namespace host::render
