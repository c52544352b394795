/*
 * Measures how far each needle of a module points from the marks painted on its dial. Calibrate
 * loads the module into a Bench of its own and renders its frame without needles as the dial
 * picture. For each needle its profile lists, it samples a curve of angle against value and probes
 * the table entries and numbered marks. For each probe, MeasureRow sets the needle's angle against
 * a mark that FindMark locates by brightness in that picture, and rows beyond the threshold become
 * findings. CalibrationText and RenderCalibration show the same Calibration as text or as an
 * image.
 */
#include "calibration.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <stdexcept>

#include "instrument_profile.h"
#include "labels.h"
#include "panel_host.h"

namespace host::render {
namespace {

// Maps any angle into [0, 360): -30 becomes 330. A tiny negative remainder can round up to exactly
// 360 when 360 is added, and the last step folds that to 0.
double Wrap(double degrees) {
  double d = std::fmod(degrees, 360.0);
  if (d < 0) d += 360.0;
  return d == 360.0 ? 0.0 : d;
}

double Signed(double degrees) {
  // std::remainder gives [-180, 180]. Folding -180 to 180 leaves (-180, 180], so 190 becomes -170.
  double d = std::remainder(degrees, 360.0);
  return d == -180.0 ? 180.0 : d;
}

double Luminance(Rgb c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

// The direction a needle's bitmap shows, clockwise from twelve, to the
// nearest quarter turn: from its pivot to its farthest drawn pixel.
double BitmapDirection(const Bitmap& bitmap, int pivot_x, int pivot_y) {
  // Starting at 90 makes a bitmap with no drawn pixel read as pointing at three. Pixels equal to
  // Rgb{} are treated as not drawn.
  double best = -1, direction = 90;
  for (int y = 0; y < bitmap.height; ++y)
    for (int x = 0; x < bitmap.width; ++x) {
      if (bitmap.At(x, y) == Rgb{}) continue;
      const double dx = x - pivot_x, dy = y - pivot_y, d = dx * dx + dy * dy;
      // atan2(dx, -dy) measures clockwise from twelve because image y grows downward.
      if (d > best) best = d, direction = std::atan2(dx, -dy) * 180 / std::numbers::pi;
    }
  // Rounds to a quarter turn, so a farthest pixel at 80 degrees gives 90.
  return Wrap(std::round(direction / 90.0) * 90.0);
}

std::string Shown(double value, const std::string& unit) {
  char b[48];
  // A value within 0.005 of a whole number shows none of its fraction: 12.003 ft shows as "12 ft"
  // and 12.25 ft as "12.25 ft". The degree sign follows the number without a space.
  std::snprintf(b, sizeof b, std::fabs(value - std::round(value)) < 0.005 ? "%.0f%s%s" : "%.2f%s%s", value,
                unit == "°" ? "" : " ", unit.c_str());
  return b;
}

// A module loaded and started in a host of its own, run at chosen values.
struct Bench {
  PanelHost host;
  Gauge* gauge = nullptr;

  Bench(const std::string& path, const ProfileSettings& base) {
    // The bench's trace is off. The base settings go in before Start, then one Run with no
    // settings of its own cycles the module into a first frame.
    host.trace().enabled = false;
    gauge = &host.Load(path);
    ApplySettings(host, base);
    gauge->Start();
    Run({});
  }
  void Run(const ProfileSettings& settings) {
    ApplySettings(host, settings);
    gauge->Cycle();
    gauge->Cycle();
  }
  std::optional<double> DrawnAngle(const std::string& element) const {
    // Takes the first needle item of that element in the latest frame, so it reflects the last
    // Run.
    for (const DrawItem& item : gauge->frame().items)
      if (item.element == element && item.kind == DrawKind::Needle) return item.angle;
    return std::nullopt;
  }
};

}  // namespace

std::optional<double> FindMark(const Image& dial, double pivot_x, double pivot_y, double r0, double r1, double expected,
                               double window) {
  // The scan covers the square around the outer radius, one pixel wider and clipped to the
  // picture, and tests pixel centres (+0.5) against the ring r0..r1.
  const int x0 = std::max(0, static_cast<int>(std::floor(pivot_x - r1 - 1)));
  const int x1 = std::min(dial.width - 1, static_cast<int>(std::ceil(pivot_x + r1 + 1)));
  const int y0 = std::max(0, static_cast<int>(std::floor(pivot_y - r1 - 1)));
  const int y1 = std::min(dial.height - 1, static_cast<int>(std::ceil(pivot_y + r1 + 1)));
  double sum = 0, weight = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const double dx = x + 0.5 - pivot_x, dy = y + 0.5 - pivot_y;
      const double r = std::hypot(dx, dy);
      if (r < r0 || r > r1) continue;
      // Signed keeps offsets across twelve small: expected 359 and a pixel at 1 give +2, not -358.
      const double off = Signed(std::atan2(dx, -dy) * 180 / std::numbers::pi - expected);
      if (std::fabs(off) > window) continue;
      // Only pixels brighter than 128 count, each weighted by how far above 128 it is. The result
      // is expected plus the weighted mean offset: two equal pixels at +1 and +3 give expected +
      // 2. With no such pixel, nullopt.
      const double w = Luminance(dial.At(x, y)) - 128;
      if (w <= 0) continue;
      sum += w * off;
      weight += w;
    }
  if (weight <= 0) return std::nullopt;
  return Wrap(expected + sum / weight);
}

CalibrationRow MeasureRow(const Image& dial, double pivot_x, double pivot_y, double needle_degrees, double place,
                          double r0, double r1, double window, std::optional<double> stated) {
  CalibrationRow r;
  r.needle = Wrap(needle_degrees);
  const auto found = FindMark(dial, pivot_x, pivot_y, r0, r1, Wrap(place), window);
  r.found = found.has_value();
  // An unfound mark falls back to the stated angle when there is one, else to the expected place.
  r.mark = found ? *found : Wrap(stated.value_or(place));
  // A positive deviation means the needle stands clockwise of the mark: needle 1 against mark 359
  // gives +2.
  r.deviation = Signed(r.needle - r.mark);
  return r;
}

Calibration Calibrate(const std::string& module_path, double threshold) {
  Calibration c;
  c.threshold = threshold;
  const InstrumentProfile* profile = FindProfile(ModuleName(module_path));
  // Without a profile the bench runs on default settings, and the note at 867 ends the
  // calibration.
  Bench bench(module_path, profile ? profile->base : ProfileSettings{});
  c.gauge = bench.gauge->name();

  // The dial as the needles stand over it: everything but the needles.
  Frame bare = bench.gauge->frame();
  // Removing the needle items leaves the dial the needles stand over. Its picture is what FindMark
  // searches.
  std::erase_if(bare.items, [](const DrawItem& i) { return i.kind == DrawKind::Needle; });
  c.dial = RenderFrame(bare, {});

  bool needles = false;
  for (const ElementState* e : bench.gauge->Elements()) needles |= e->element->element_type == gauge::ELEMENT_NEEDLE;
  if (!needles) {
    c.note = c.gauge + " has no needles: nothing to calibrate";
    return c;
  }
  if (!profile || profile->dials.empty()) {
    c.note = c.gauge + ": no dial in its profile: its marks are unknown";
    return c;
  }

  for (const DialNeedle& nd : profile->dials) {
    const ElementState* state = bench.gauge->Element(nd.element);
    // Any needle the profile names that cannot be measured throws, which ends the whole
    // calibration rather than skipping that needle.
    if (!state || state->element->element_type != gauge::ELEMENT_NEEDLE)
      throw std::runtime_error(c.gauge + ": no needle " + nd.element);
    const Readout* readout = ReadoutOf(*profile, nd.element);
    if (!readout || readout->kind != ReadoutKind::Number)
      throw std::runtime_error(c.gauge + ": the dial of " + nd.element + " has no number readout");
    const auto& needle = *reinterpret_cast<const gauge::NeedleElement*>(state->element);
    const Bitmap* bitmap = bench.gauge->FindBitmap(needle.header.resource_id);
    if (!bitmap) throw std::runtime_error(c.gauge + ": needle " + nd.element + " has no bitmap");
    NeedleCalibration n;
    n.element = nd.element;
    n.name = nd.name;
    n.unit = readout->unit;
    // A needle is placed through its table when it has at least two nonlinearity entries;
    // otherwise its callback is sampled by running the module.
    n.table = needle.nonlinearity != nullptr && needle.nonlinearity_count >= 2;
    // The pivot is the centre of the element's position pixel, matching the pixel centres FindMark
    // measures from.
    n.pivot_x = needle.header.position.x + 0.5;
    n.pivot_y = needle.header.position.y + 0.5;
    n.mark_r0 = nd.r0;
    n.mark_r1 = nd.r1;
    // base is the direction the bitmap itself shows unrotated, and it is added to every angle the
    // needle is turned by.
    const double base = BitmapDirection(*bitmap, needle.header.offset.x, needle.header.offset.y);

    // Where the needle points for a dial value: through its table (the
    // readout turned back into the needle's own value), or by running the
    // module at the simulation value that shows it.
    auto points = [&](double value) -> double {
      if (n.table) return base + NeedleAngle(needle, ReadoutResult(*readout, value));
      if (!nd.variable) throw std::runtime_error(c.gauge + ": needle " + nd.element + " has no scale table to sample");
      // The callback path changes the bench's settings each time, so every later sample or row
      // runs on the latest ones.
      bench.Run(DriveSettings(nd, value));
      const auto angle = bench.DrawnAngle(nd.element);
      if (!angle) throw std::runtime_error(c.gauge + ": needle " + nd.element + " is not drawn");
      return base + *angle;
    };
    constexpr int kSamples = 180;
    // The curve spans the first to the last anchor, which requires at least one anchor.
    const double from = nd.anchors.front().first, to = nd.anchors.back().first;
    double previous = 0;
    // kSamples + 1 samples, so both end values are included.
    for (int i = 0; i <= kSamples; ++i) {
      const double v = from + (to - from) * i / kSamples;
      double a = points(v);
      if (i > 0)
        a = previous + Signed(a - previous);  // unwrapped
      else
        a = Wrap(a) > 270 ? Wrap(a) - 360 : Wrap(a);  // just left of twelve: below 0
      n.curve.emplace_back(v, a);
      previous = a;
    }

    auto row = [&](std::string what, double value, std::optional<double> stated) {
      // The needle's angle comes from points, and the mark is sought around DialPlace within the
      // profile's window.
      CalibrationRow r = MeasureRow(c.dial, n.pivot_x, n.pivot_y, points(value), DialPlace(nd, value), nd.r0, nd.r1,
                                    nd.window, stated);
      r.what = std::move(what);
      r.value = value;
      r.shown = Shown(value, n.unit);
      n.rows.push_back(std::move(r));
    };
    if (n.table)
      for (int i = 0; i < needle.nonlinearity_count; ++i) {
        const auto& e = needle.nonlinearity[i];
        // The stated mark is the direction from the needle's position to the table point,
        // clockwise from twelve.
        const double stated =
            std::atan2(e.point.x - needle.header.position.x, -(e.point.y - needle.header.position.y)) * 180 /
            std::numbers::pi;
        row("table entry " + std::to_string(i), ReadoutValue(*readout, e.value), stated);
      }
    for (double v : nd.marks) {
      // A numbered mark that is also a table entry is that entry's row.
      auto same = std::find_if(n.rows.begin(), n.rows.end(),
                               [v](const CalibrationRow& r) { return std::fabs(r.value - v) < 1e-9; });
      if (same != n.rows.end())
        same->what += ", mark";
      else
        row("mark", v, std::nullopt);
    }

    for (const CalibrationRow& r : n.rows) {
      // The threshold is inclusive: a deviation exactly equal to it is not a finding.
      if (std::fabs(r.deviation) <= threshold) continue;
      char b[256];
      std::snprintf(b, sizeof b, "%s %s at %s (%s): points %.2f degrees %s of its mark (%.2f against %.2f%s)",
                    c.gauge.c_str(), nd.name, r.shown.c_str(), r.what.c_str(), std::fabs(r.deviation),
                    r.deviation > 0 ? "clockwise" : "anticlockwise", r.needle, r.mark,
                    r.found ? "" : ", the mark as stated");
      c.findings.push_back(b);
    }
    c.needles.push_back(std::move(n));
  }
  return c;
}

std::string CalibrationText(const Calibration& c) {
  std::string out;
  char b[256];
  // A note means no needle was measured, so the text is just the note.
  if (!c.note.empty()) return c.note + "\n";
  for (const NeedleCalibration& n : c.needles) {
    std::snprintf(b, sizeof b, "%s %s (%s, pivot %.1f, %.1f)\n", c.gauge.c_str(), n.name.c_str(),
                  n.table ? "scale table" : "callback", n.pivot_x, n.pivot_y);
    out += b;
    std::snprintf(b, sizeof b, "  %-20s %-10s %9s %9s %9s\n", "where", "value", "needle", "mark", "deviation");
    out += b;
    for (const CalibrationRow& r : n.rows) {
      std::snprintf(b, sizeof b, "  %-20s %-10s %9.2f %9.2f %+9.2f%s\n", r.what.c_str(), r.shown.c_str(), r.needle,
                    r.mark, r.deviation, r.found ? "" : "  (mark as stated)");
      out += b;
    }
  }
  if (c.findings.empty()) {
    std::snprintf(b, sizeof b, "Every needle within %.2f degrees of its marks.\n", c.threshold);
    out += b;
  } else {
    std::snprintf(b, sizeof b, "Deviations above %.2f degrees:\n", c.threshold);
    out += b;
    for (const std::string& f : c.findings) out += "  " + f + "\n";
  }
  return out;
}

namespace {

// One deleter type serves both unique_ptr kinds by overload.
struct CairoFree {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};

constexpr double kDialScale = 1.5;
constexpr double kPlotWidth = 460, kPlotHeight = 300;
constexpr double kMargin = 20, kLine = 15;
constexpr double kTableColour[3] = {0.20, 0.85, 1.00};  // probes at table entries
constexpr double kMarkColour[3] = {1.00, 0.85, 0.10};   // probes at numbered marks
constexpr double kFoundColour[3] = {1.00, 0.30, 1.00};  // marks as found
constexpr double kBadColour[3] = {1.00, 0.25, 0.25};    // above the threshold

void Colour(cairo_t* cr, const double (&c)[3]) { cairo_set_source_rgb(cr, c[0], c[1], c[2]); }

void Say(cairo_t* cr, double x, double y, const std::string& text) {
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text.c_str());
}

double SectionHeight(const Calibration& c, const NeedleCalibration& n) {
  // The picture takes the taller of the scaled dial and the plot. The same height sizes the image
  // and steps each section, so the two must agree.
  const double picture = std::max(c.dial.height * kDialScale, kPlotHeight + 30);
  return kLine * 1.6 + picture + kMargin + kLine * (n.rows.size() + 2) + kMargin;
}

void DrawProbe(cairo_t* cr, const NeedleCalibration& n, double degrees, double reach, const double (&colour)[3],
               double width) {
  const double r = degrees * std::numbers::pi / 180;
  cairo_move_to(cr, n.pivot_x, n.pivot_y);
  // Subtracting the cosine is needed because image y grows downward, so 0 degrees points up.
  cairo_line_to(cr, n.pivot_x + reach * std::sin(r), n.pivot_y - reach * std::cos(r));
  Colour(cr, colour);
  cairo_set_line_width(cr, width);
  cairo_stroke(cr);
}

void DrawDial(cairo_t* cr, cairo_surface_t* dial, const Calibration& c, const NeedleCalibration& n) {
  cairo_save(cr);
  cairo_scale(cr, kDialScale, kDialScale);
  cairo_set_source_surface(cr, dial, 0, 0);
  cairo_paint(cr);
  for (const CalibrationRow& r : n.rows) {
    const bool bad = std::fabs(r.deviation) > c.threshold;
    // The probe reaches 8 pixels past the mark band. A row beyond the threshold is red whatever
    // its kind.
    DrawProbe(cr, n, r.needle, n.mark_r1 + 8,
              bad ? kBadColour : (r.what.starts_with("table") ? kTableColour : kMarkColour), 0.8);
    // The mark as found: a short stroke across the band.
    const double a = r.mark * std::numbers::pi / 180;
    cairo_move_to(cr, n.pivot_x + (n.mark_r1 + 2) * std::sin(a), n.pivot_y - (n.mark_r1 + 2) * std::cos(a));
    cairo_line_to(cr, n.pivot_x + (n.mark_r1 + 9) * std::sin(a), n.pivot_y - (n.mark_r1 + 9) * std::cos(a));
    Colour(cr, kFoundColour);
    cairo_set_line_width(cr, 1.6);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

void DrawCurve(cairo_t* cr, const NeedleCalibration& n, double x0, double y0) {
  const double w = kPlotWidth, h = kPlotHeight;
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  for (const auto& [v, a] : n.curve) lo = std::min(lo, a), hi = std::max(hi, a);
  // The range is widened to multiples of 30, so -12..200 becomes -30..210. A span of at least 30
  // keeps py from dividing by zero on a flat curve.
  lo = std::floor(lo / 30) * 30, hi = std::ceil(hi / 30) * 30;
  if (hi - lo < 30) hi = lo + 30;
  const double v0 = n.curve.front().first, v1 = n.curve.back().first;
  auto px = [&](double v) { return x0 + 50 + (v - v0) / (v1 - v0) * (w - 60); };
  auto py = [&](double a) { return y0 + h - 30 - (a - lo) / (hi - lo) * (h - 40); };
  // Frame, grid and labels.
  cairo_set_source_rgb(cr, 0.12, 0.13, 0.14);
  cairo_rectangle(cr, x0, y0, w, h);
  cairo_fill(cr);
  LabelFont(cr, 11);
  cairo_set_line_width(cr, 0.5);
  // Grid lines fall every 30 degrees, or every 90 when the span exceeds a full turn.
  const double step = (hi - lo) > 360 ? 90 : 30;
  for (double a = lo; a <= hi + 1e-9; a += step) {
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.32);
    cairo_move_to(cr, px(v0), py(a));
    cairo_line_to(cr, px(v1), py(a));
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.7, 0.7, 0.7);
    char b[32];
    std::snprintf(b, sizeof b, "%.0f", a);
    Say(cr, x0 + 6, py(a) + 4, b);
  }
  for (int i = 0; i <= 4; ++i) {
    const double v = v0 + (v1 - v0) * i / 4;
    char b[48];
    std::snprintf(b, sizeof b, "%.4g%s%s", v, n.unit == "°" ? "" : " ", n.unit.c_str());
    cairo_set_source_rgb(cr, 0.7, 0.7, 0.7);
    Say(cr, px(v) - 15, y0 + h - 10, b);
  }
  cairo_set_source_rgb(cr, 0.7, 0.7, 0.7);
  Say(cr, x0 + 50, y0 + 14, "degrees clockwise from twelve, against the value");
  // The curve.
  cairo_set_line_width(cr, 1.6);
  cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
  for (size_t i = 0; i < n.curve.size(); ++i) {
    const auto& [v, a] = n.curve[i];
    if (i == 0)
      cairo_move_to(cr, px(v), py(a));
    else
      cairo_line_to(cr, px(v), py(a));
  }
  cairo_stroke(cr);
  // Table points and numbered marks on it, at the curve's own angle.
  auto on_curve = [&](double value) {
    // Uses the sample whose value is nearest, so each marker sits on the drawn line rather than at
    // the row's measured angle.
    double best = HUGE_VAL, angle = 0;
    for (const auto& [v, a] : n.curve)
      if (std::fabs(v - value) < best) best = std::fabs(v - value), angle = a;
    return angle;
  };
  for (const CalibrationRow& r : n.rows) {
    const double x = px(r.value), y = py(on_curve(r.value));
    if (!r.what.starts_with("table")) {
      Colour(cr, kMarkColour);
      cairo_set_line_width(cr, 1.5);
      cairo_move_to(cr, x - 4, y - 4);
      cairo_line_to(cr, x + 4, y + 4);
      cairo_move_to(cr, x - 4, y + 4);
      cairo_line_to(cr, x + 4, y - 4);
      cairo_stroke(cr);
    } else {
      Colour(cr, kTableColour);
      cairo_arc(cr, x, y, 4, 0, 2 * std::numbers::pi);
      cairo_fill(cr);
    }
  }
}

}  // namespace

Image RenderCalibration(const Calibration& c) {
  const double dial_w = c.dial.width * kDialScale;
  // The image is at least 980 pixels wide, even for a small dial.
  const double width = std::max(kMargin * 3 + dial_w + kPlotWidth, 980.0);
  double height = kMargin + kLine * 2;
  for (const NeedleCalibration& n : c.needles) height += SectionHeight(c, n);
  height += kLine * (c.findings.size() + 2) + kMargin;
  // Without needles, the bare dial is drawn with the note below it, and this adds its height.
  if (c.needles.empty()) height += c.dial.height * kDialScale + kMargin + kLine;
  const int pw = static_cast<int>(std::ceil(width)), ph = static_cast<int>(std::ceil(height));

  std::unique_ptr<cairo_surface_t, CairoFree> surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, pw, ph));
  std::unique_ptr<cairo_t, CairoFree> holder(cairo_create(surface.get()));
  cairo_t* cr = holder.get();
  std::unique_ptr<cairo_surface_t, CairoFree> dial(NewSurface(c.dial));
  cairo_set_source_rgb(cr, 0.08, 0.085, 0.09);
  cairo_paint(cr);

  double y = kMargin + kLine;
  cairo_set_source_rgb(cr, 0.95, 0.95, 0.92);
  LabelFont(cr, 18, true);
  Say(cr, kMargin, y, "Calibration of " + c.gauge);
  LabelFont(cr, 12);
  cairo_set_source_rgb(cr, 0.75, 0.75, 0.72);
  Say(cr, kMargin + 330, y, "probes: cyan at table entries, yellow at numbered marks, red beyond the threshold;");
  Say(cr, kMargin + 330, y + kLine, "magenta: the marks as found in the picture");
  y += kLine * 2;
  if (c.needles.empty()) {
    cairo_save(cr);
    cairo_translate(cr, kMargin, y);
    cairo_scale(cr, kDialScale, kDialScale);
    cairo_set_source_surface(cr, dial.get(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    y += c.dial.height * kDialScale + kMargin + kLine;
    cairo_set_source_rgb(cr, 0.95, 0.95, 0.92);
    LabelFont(cr, 14);
    Say(cr, kMargin, y, c.note);
  }
  for (const NeedleCalibration& n : c.needles) {
    const double top = y;
    y += kLine * 1.2;
    cairo_set_source_rgb(cr, 0.95, 0.95, 0.92);
    LabelFont(cr, 15, true);
    char head[160];
    std::snprintf(head, sizeof head, "%s  (element %s, %s)", n.name.c_str(), n.element.c_str(),
                  n.table ? "placed through its scale table" : "its callback sampled across the dial");
    Say(cr, kMargin, y, head);
    y += kLine * 0.4;
    cairo_save(cr);
    cairo_translate(cr, kMargin, y);
    DrawDial(cr, dial.get(), c, n);
    cairo_restore(cr);
    DrawCurve(cr, n, kMargin * 2 + dial_w, y);
    y += std::max(c.dial.height * kDialScale, kPlotHeight + 30) + kMargin;
    LabelFont(cr, 12, false, true);
    char b[200];
    std::snprintf(b, sizeof b, "%-20s %-12s %9s %9s %10s", "where", "value", "needle", "mark", "deviation");
    cairo_set_source_rgb(cr, 0.7, 0.7, 0.7);
    Say(cr, kMargin, y, b);
    y += kLine;
    for (const CalibrationRow& r : n.rows) {
      std::snprintf(b, sizeof b, "%-20s %-12s %9.2f %9.2f %+10.2f  %s", r.what.c_str(), r.shown.c_str(), r.needle,
                    r.mark, r.deviation, r.found ? "" : "mark as stated");
      if (std::fabs(r.deviation) > c.threshold)
        Colour(cr, kBadColour);
      else
        cairo_set_source_rgb(cr, 0.9, 0.9, 0.88);
      Say(cr, kMargin, y, b);
      y += kLine;
    }
    // y is reset to the section's precomputed height so that every section starts where the image
    // size allowed for it.
    y = top + SectionHeight(c, n);
  }
  LabelFont(cr, 13, true);
  cairo_set_source_rgb(cr, 0.95, 0.95, 0.92);
  char b[96];
  // With no needles the summary line is empty, and Say draws nothing.
  if (c.needles.empty())
    b[0] = 0;
  else if (c.findings.empty())
    std::snprintf(b, sizeof b, "Every needle within %.2f degrees of its marks.", c.threshold);
  else
    std::snprintf(b, sizeof b, "Deviations above %.2f degrees:", c.threshold);
  Say(cr, kMargin, y, b);
  y += kLine;
  LabelFont(cr, 12);
  for (const std::string& f : c.findings) {
    Colour(cr, kBadColour);
    Say(cr, kMargin + 10, y, f);
    y += kLine;
  }
  cairo_surface_flush(surface.get());
  Image image;
  image.width = pw;
  image.height = ph;
  image.pixels.resize(static_cast<size_t>(pw) * ph);
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  // Copies row by row through the stride, which may exceed pw * 4. The mask drops the byte that
  // RGB24 leaves unused.
  for (int yy = 0; yy < ph; ++yy)
    for (int x = 0; x < pw; ++x)
      image.pixels[static_cast<size_t>(yy) * pw + x] =
          reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(yy) * stride)[x] & 0x00FFFFFFu;
  return image;
}

}  // namespace host::render
