#include "render.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <stdexcept>
#include <tuple>

#include "files.h"

namespace host::render {
namespace {

constexpr uint32_t kTransparentBlack = 1u << 0;  // image flag bit 0
constexpr uint32_t kLitAtNight = 1u << 2;        // image flag bit 2
constexpr Rgb kWindowColour{1, 1, 1};

// Panel layout, in device pixels.
constexpr double kPanelMargin = 24;
constexpr double kPanelGap = 32;
constexpr double kPanelLabelSize = 15;
constexpr double kPanelLabelSpace = 30;
constexpr double kPanelBackground[3] = {0.16, 0.17, 0.18};

// Mouse overlay colours, one per area in turn.
constexpr double kOverlayColours[][3] = {
    {1.00, 0.25, 0.25}, {0.25, 0.80, 1.00}, {1.00, 0.80, 0.00}, {0.45, 1.00, 0.45},
    {1.00, 0.45, 1.00}, {1.00, 0.60, 0.20}, {0.65, 0.65, 1.00}, {0.00, 1.00, 0.80},
};

double Radians(double degrees) {
  // Reduced to one turn first: callbacks may return any number of turns.
  return std::fmod(degrees, 360.0) * std::numbers::pi / 180.0;
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

void CheckSurface(cairo_surface_t* s, const char* what) {
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(std::string(what) + ": " + cairo_status_to_string(cairo_surface_status(s)));
}

// The part of a bitmap that can show: the smallest rectangle holding every
// pixel that `keep` accepts (empty when there is none).
struct Crop {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width == 0 || height == 0; }
};

template <typename Keep>
Crop CropOf(const Bitmap& bitmap, Keep keep) {
  int x0 = bitmap.width, y0 = bitmap.height, x1 = -1, y1 = -1;
  for (int y = 0; y < bitmap.height; ++y)
    for (int x = 0; x < bitmap.width; ++x)
      if (keep(bitmap.At(x, y))) {
        x0 = std::min(x0, x), x1 = std::max(x1, x);
        y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  if (x1 < 0) return {};
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// A bitmap in cairo form and the part of it that can show.
struct Cached {
  Surface surface;
  Crop crop;
};

// Clips to the whole device pixels that the user-space rectangle (x, y, w, h)
// can reach under the current transform, with one pixel to spare for
// bilinear sampling. The clip lies on pixel edges, so every pixel it keeps
// is drawn exactly as without it: a needle or a sprite window that is
// mostly transparent then costs only the pixels it can touch.
// Adds the clip's box to `drawn`.
struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // device pixels [x0, x1) x [y0, y1)
};

// The whole device pixels that the user-space rectangle covers, one to spare.
Box DeviceBox(cairo_t* cr, double x, double y, double w, double h) {
  double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
  const double corners[4][2] = {{x, y}, {x + w, y}, {x, y + h}, {x + w, y + h}};
  for (const auto& c : corners) {
    double dx = c[0], dy = c[1];
    cairo_user_to_device(cr, &dx, &dy);
    x0 = std::min(x0, dx), y0 = std::min(y0, dy), x1 = std::max(x1, dx), y1 = std::max(y1, dy);
  }
  auto clamp = [](double v) { return static_cast<int>(std::clamp(v, -1e6, 1e6)); };
  return {clamp(std::floor(x0) - 1), clamp(std::floor(y0) - 1), clamp(std::ceil(x1) + 1), clamp(std::ceil(y1) + 1)};
}

void ClipToReach(cairo_t* cr, double x, double y, double w, double h, std::vector<Box>& drawn) {
  double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
  const double corners[4][2] = {{x - 1, y - 1}, {x + w + 1, y - 1}, {x - 1, y + h + 1}, {x + w + 1, y + h + 1}};
  for (const auto& c : corners) {
    double dx = c[0], dy = c[1];
    cairo_user_to_device(cr, &dx, &dy);
    x0 = std::min(x0, dx), y0 = std::min(y0, dy), x1 = std::max(x1, dx), y1 = std::max(y1, dy);
  }
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  cairo_identity_matrix(cr);
  x0 = std::floor(x0) - 1, y0 = std::floor(y0) - 1;
  cairo_rectangle(cr, x0, y0, std::ceil(x1) + 1 - x0, std::ceil(y1) + 1 - y0);
  cairo_clip(cr);
  cairo_set_matrix(cr, &m);
  drawn.push_back({static_cast<int>(std::max(x0, -1e6)), static_cast<int>(std::max(y0, -1e6)),
                   static_cast<int>(std::min(std::ceil(x1) + 1, 1e6)), static_cast<int>(std::min(std::ceil(y1) + 1, 1e6))});
}

// A palette bitmap as premultiplied ARGB; black transparent when asked,
// colours scaled by `dim`.
Surface ToSurface(const Bitmap& bitmap, bool transparent_black, double dim) {
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bitmap.width, bitmap.height));
  CheckSurface(s.get(), "bitmap surface");
  cairo_surface_flush(s.get());
  unsigned char* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  for (int y = 0; y < bitmap.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < bitmap.width; ++x) {
      const Rgb c = bitmap.At(x, y);
      if (transparent_black && c == Rgb{}) {
        row[x] = 0;
        continue;
      }
      auto channel = [dim](uint8_t v) { return static_cast<uint32_t>(std::lround(v * dim)); };
      row[x] = 0xFF000000u | channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
    }
  }
  cairo_surface_mark_dirty(s.get());
  return s;
}

// The window of a sprite: opaque exactly where the bitmap is (1, 1, 1).
Surface ToWindowMask(const Bitmap& window) {
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_A8, window.width, window.height));
  CheckSurface(s.get(), "window mask");
  cairo_surface_flush(s.get());
  unsigned char* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  for (int y = 0; y < window.height; ++y)
    for (int x = 0; x < window.width; ++x)
      data[static_cast<size_t>(y) * stride + x] = window.At(x, y) == kWindowColour ? 255 : 0;
  cairo_surface_mark_dirty(s.get());
  return s;
}

void SetFontOptions(cairo_t* cr) {
  // Fixed, hinting-free outlines: the same text gives the same pixels
  // whatever the desktop's font settings.
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, fo);
  cairo_font_options_destroy(fo);
}

Image ToImage(cairo_surface_t* s) {
  cairo_surface_flush(s);
  Image image;
  image.width = cairo_image_surface_get_width(s);
  image.height = cairo_image_surface_get_height(s);
  image.pixels.resize(static_cast<size_t>(image.width) * image.height);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < image.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < image.width; ++x) {
      // Premultiplied colour is the colour over black, which is what a
      // partly transparent pixel of a PNG shows here.
      image.pixels[static_cast<size_t>(y) * image.width + x] = row[x] & 0x00FFFFFFu;
    }
  }
  return image;
}

// A picture that cairo draws into directly: the Image's own pixels are the
// surface's memory (32 bits a pixel, rows without padding), so a frame needs
// neither a surface of its own nor a copy at the end. The pixels start black,
// or as a backdrop of the same size gives them.
struct Canvas {
  Image image;
  Surface surface;

  Canvas(int width, int height, const std::vector<uint32_t>* backdrop = nullptr) {
    image.width = width;
    image.height = height;
    if (backdrop && backdrop->size() == static_cast<size_t>(width) * height) image.pixels = *backdrop;
    else image.pixels.resize(static_cast<size_t>(width) * height);
    if (cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width) != width * 4)
      throw std::runtime_error("picture: unexpected row stride");
    surface.reset(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(image.pixels.data()),
                                                      CAIRO_FORMAT_RGB24, width, height, width * 4));
    CheckSurface(surface.get(), "picture");
  }

  // Ends the drawing; cairo leaves the unused top byte as it likes.
  Image Finish() {
    cairo_surface_flush(surface.get());
    surface.reset();
    for (uint32_t& p : image.pixels) p &= 0x00FFFFFFu;
    return std::move(image);
  }

  // The same when cairo has drawn only inside the boxes (the rest of the
  // pixels came from a backdrop and are clean).
  Image Finish(const std::vector<Box>& drawn) {
    cairo_surface_flush(surface.get());
    surface.reset();
    for (const Box& b : drawn) {
      const int x0 = std::max(b.x0, 0), x1 = std::min(b.x1, image.width);
      for (int y = std::max(b.y0, 0); y < std::min(b.y1, image.height); ++y) {
        uint32_t* row = image.pixels.data() + static_cast<size_t>(y) * image.width;
        for (int x = x0; x < x1; ++x) row[x] &= 0x00FFFFFFu;
      }
    }
    return std::move(image);
  }
};

// How many items at the start of the frame are static images: what every
// frame of the instrument begins with, drawn once into a backdrop.
size_t StaticPrefix(const Frame& frame) {
  size_t n = 0;
  while (n < frame.items.size() && frame.items[n].kind == DrawKind::StaticImage) ++n;
  return n;
}

// Names a picture's size and drawing options, exactly.
std::string PictureKey(const char* kind, int width, int height, const RenderOptions& options) {
  char b[96];
  std::snprintf(b, sizeof b, "%s %dx%d scale %.17g %s:", kind, width, height, options.scale,
                options.night ? "night" : "day");
  return b;
}

// Names the static prefix of a frame as drawn with these options.
void AppendPrefixKey(std::string& key, const Frame& frame, size_t prefix) {
  char b[96];
  std::snprintf(b, sizeof b, "%dx%d:", frame.width, frame.height);
  key += b;
  for (size_t i = 0; i < prefix; ++i) {
    const DrawItem& d = frame.items[i];
    std::snprintf(b, sizeof b, "%p@%d,%d/%u;", static_cast<const void*>(d.bitmap), d.x, d.y, d.image_flags);
    key += b;
  }
}

std::string CursorName(int cursor) {
  switch (cursor) {
    case gauge::CURSOR_RAISE: return "raise";
    case gauge::CURSOR_LOWER: return "lower";
    case gauge::CURSOR_SELECT: return "select";
    case gauge::CURSOR_NONE: return "";
    default: return "cursor " + std::to_string(cursor);
  }
}

std::string HexHelp(int help_id) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "help 0x%X", static_cast<unsigned>(help_id));
  return buffer;
}

}  // namespace

std::string FontFamilyFor(const std::string& font_name) {
  if (font_name == "Arial") return "Liberation Sans";
  if (font_name == "Courier New") return "Liberation Mono";
  return font_name;
}

struct Renderer::Impl {
  // Key: bitmap, black transparent, dimmed.
  std::map<std::tuple<const Bitmap*, bool, bool>, Cached> images;
  std::map<const Bitmap*, Cached> windows;
  // Pictures of the static prefixes (the panel's with its colour and labels),
  // keyed by what they show.
  std::map<std::string, std::vector<uint32_t>> backdrops;
  // Device boxes drawn into since the picture began.
  std::vector<Box> drawn;

  const Cached& ImageOf(const Bitmap& bitmap, bool transparent_black, bool dimmed) {
    auto key = std::make_tuple(&bitmap, transparent_black, dimmed);
    auto it = images.find(key);
    if (it == images.end()) {
      Crop crop = transparent_black ? CropOf(bitmap, [](Rgb c) { return c != Rgb{}; })
                                    : Crop{0, 0, bitmap.width, bitmap.height};
      it = images.emplace(key, Cached{ToSurface(bitmap, transparent_black, dimmed ? kNightDim : 1.0), crop}).first;
    }
    return it->second;
  }

  const Cached& WindowOf(const Bitmap& window) {
    auto it = windows.find(&window);
    if (it == windows.end())
      it = windows.emplace(&window, Cached{ToWindowMask(window), CropOf(window, [](Rgb c) { return c == kWindowColour; })})
               .first;
    return it->second;
  }

  // Paints the bitmap with its corner at (x, y) with the current transform,
  // bilinear where it turns or scales; only the pixels it can reach.
  void Paint(cairo_t* cr, const Cached& image, double x, double y) {
    if (image.crop.empty()) return;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (m.xy != 0 || m.yx != 0) {
      PaintTurned(cr, image, x, y);
      return;
    }
    cairo_save(cr);
    ClipToReach(cr, x + image.crop.x, y + image.crop.y, image.crop.width, image.crop.height, drawn);
    cairo_set_source_surface(cr, image.surface.get(), x, y);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint(cr);
    cairo_restore(cr);
  }

  // A turned bitmap (a needle): its reach is a turned rectangle, whose
  // bounding box a long thin needle at 45 degrees fills only a fraction of.
  // Where that saves more pixels than the extra composites cost (each has a
  // fixed price of about kCompositePixels pixels), it is painted a band of
  // rows at a time, each band clipped to where the rectangle lies in it.
  void PaintTurned(cairo_t* cr, const Cached& image, double x, double y) {
    constexpr int kBand = 24;                // rows
    constexpr double kCompositePixels = 1500;
    // The crop's corners on the device, one bitmap pixel to spare.
    const double cx = x + image.crop.x, cy = y + image.crop.y, cw = image.crop.width, ch = image.crop.height;
    double qx[4] = {cx - 1, cx + cw + 1, cx + cw + 1, cx - 1}, qy[4] = {cy - 1, cy - 1, cy + ch + 1, cy + ch + 1};
    double top = HUGE_VAL, bottom = -HUGE_VAL, left = HUGE_VAL, right = -HUGE_VAL;
    for (int i = 0; i < 4; ++i) {
      cairo_user_to_device(cr, &qx[i], &qy[i]);
      top = std::min(top, qy[i]), bottom = std::max(bottom, qy[i]);
      left = std::min(left, qx[i]), right = std::max(right, qx[i]);
    }
    auto whole = [](double v) { return static_cast<int>(std::clamp(v, -1e6, 1e6)); };
    const Box all{whole(std::floor(left) - 1), whole(std::floor(top) - 1), whole(std::ceil(right) + 1),
                  whole(std::ceil(bottom) + 1)};
    std::vector<Box> bands;
    double band_area = 0;
    for (int b0 = all.y0; b0 < all.y1; b0 += kBand) {
      const int b1 = std::min(b0 + kBand, all.y1);
      // Where the turned rectangle (convex) lies within rows b0 to b1.
      double l = HUGE_VAL, r = -HUGE_VAL;
      for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        if (qy[i] >= b0 && qy[i] <= b1) l = std::min(l, qx[i]), r = std::max(r, qx[i]);
        for (double edge : {static_cast<double>(b0), static_cast<double>(b1)})
          if ((qy[i] - edge) * (qy[j] - edge) < 0) {
            const double ex = qx[i] + (edge - qy[i]) / (qy[j] - qy[i]) * (qx[j] - qx[i]);
            l = std::min(l, ex), r = std::max(r, ex);
          }
      }
      if (l > r) continue;
      bands.push_back({whole(std::floor(l) - 1), b0, whole(std::ceil(r) + 1), b1});
      band_area += static_cast<double>(bands.back().x1 - bands.back().x0) * (b1 - b0);
    }
    const double all_area = static_cast<double>(all.x1 - all.x0) * (all.y1 - all.y0);
    if (all_area - band_area < kCompositePixels * (static_cast<double>(bands.size()) - 1)) bands = {all};

    cairo_save(cr);
    cairo_set_source_surface(cr, image.surface.get(), x, y);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_identity_matrix(cr);  // the source stays where it was set
    for (const Box& box : bands) {
      cairo_save(cr);
      cairo_rectangle(cr, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
      cairo_clip(cr);
      cairo_paint(cr);
      cairo_restore(cr);
      drawn.push_back(box);
    }
    cairo_restore(cr);
  }

  void Draw(cairo_t* cr, const host::DrawItem& item, const RenderOptions& options) {
    const bool dimmed = options.night && !(item.image_flags & kLitAtNight);
    const bool transparent = item.image_flags & kTransparentBlack;
    cairo_save(cr);
    switch (item.kind) {
      case DrawKind::StaticImage:
      case DrawKind::Icon:
        if (item.bitmap) Paint(cr, ImageOf(*item.bitmap, transparent, dimmed), item.x, item.y);
        break;
      case DrawKind::Needle:
        if (item.bitmap) {
          cairo_translate(cr, item.x + 0.5, item.y + 0.5);
          cairo_rotate(cr, Radians(item.angle));  // y down: positive is clockwise
          cairo_translate(cr, -(item.offset_x + 0.5), -(item.offset_y + 0.5));
          Paint(cr, ImageOf(*item.bitmap, transparent, dimmed), 0, 0);
        }
        break;
      case DrawKind::Sprite:
        DrawSprite(cr, item, transparent, dimmed);
        break;
      case DrawKind::String:
        DrawString(cr, item, dimmed);
        break;
    }
    cairo_restore(cr);
  }

  void DrawSprite(cairo_t* cr, const host::DrawItem& item, bool transparent, bool dimmed) {
    if (item.window) Paint(cr, ImageOf(*item.window, true, dimmed), item.x, item.y);
    if (!item.bitmap || !item.window || item.scale_x == 0 || item.scale_y == 0) return;
    const Cached& window = WindowOf(*item.window);
    if (window.crop.empty()) return;
    // The turning image is shown through the window: the mask is the window
    // bitmap at the area's corner. Nothing shows outside the window's
    // pixels, so only those are drawn.
    ClipToReach(cr, item.x + window.crop.x, item.y + window.crop.y, window.crop.width, window.crop.height, drawn);
    const Cached& image = ImageOf(*item.bitmap, transparent, dimmed);
    if (image.crop.empty()) return;
    // The source is fixed to the user space in effect when it is set (the
    // turned one), the mask to the area's when it is used: one composite, no
    // group in between.
    cairo_matrix_t area;
    cairo_get_matrix(cr, &area);
    cairo_translate(cr, item.centre_x + 0.5, item.centre_y + 0.5);
    cairo_rotate(cr, -Radians(item.sprite_angle));  // positive is anticlockwise
    cairo_scale(cr, 1.0 / item.scale_x, 1.0 / item.scale_y);
    cairo_set_source_surface(cr, image.surface.get(), -item.bitmap->width / 2.0, -item.bitmap->height / 2.0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_set_matrix(cr, &area);
    cairo_pattern_t* mask = cairo_pattern_create_for_surface(window.surface.get());
    cairo_matrix_t m;
    cairo_matrix_init_translate(&m, -item.x, -item.y);
    cairo_pattern_set_matrix(mask, &m);
    cairo_pattern_set_filter(mask, CAIRO_FILTER_NEAREST);
    cairo_mask(cr, mask);
    cairo_pattern_destroy(mask);
  }

  void DrawString(cairo_t* cr, const host::DrawItem& item, bool dimmed) {
    if (item.text.empty() || item.width <= 0 || item.height <= 0) return;
    drawn.push_back(DeviceBox(cr, item.x, item.y, item.width, item.height));
    const double dim = dimmed ? kNightDim : 1.0;
    const double r = (item.text_color & 0xFF) / 255.0 * dim;
    const double g = ((item.text_color >> 8) & 0xFF) / 255.0 * dim;
    const double b = ((item.text_color >> 16) & 0xFF) / 255.0 * dim;
    cairo_rectangle(cr, item.x, item.y, item.width, item.height);
    cairo_clip(cr);
    SetFontOptions(cr);
    cairo_select_font_face(cr, FontFamilyFor(item.font_name).c_str(), CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 1.0);
    cairo_font_extents_t unit;
    cairo_font_extents(cr, &unit);
    const double size = item.height / (unit.ascent + unit.descent);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t te;
    cairo_text_extents(cr, item.text.c_str(), &te);
    const double x = item.x + (item.width - te.x_advance) / 2.0;
    const double baseline = item.y + unit.ascent * size;
    cairo_move_to(cr, x, baseline);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_show_text(cr, item.text.c_str());
  }

  void DrawOverlay(cairo_t* cr, const Frame& frame, const std::vector<MouseArea>& areas,
                   const RenderOptions& options) {
    const double line = 2.0 / options.scale;  // two device pixels
    SetFontOptions(cr);
    cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 11.0 / options.scale * std::max(1.0, options.scale * 0.75));
    int n = 0;
    for (const MouseArea& area : areas) {
      if (area.type != gauge::MOUSE_GROUP && area.type != gauge::MOUSE_AREA) continue;
      const double* c = kOverlayColours[n++ % std::size(kOverlayColours)];
      double x = area.x, y = area.y, w = area.width, h = area.height;
      if (w == 0 && h == 0) w = frame.width, h = frame.height;  // the whole instrument
      cairo_save(cr);
      cairo_set_line_width(cr, line);
      cairo_set_source_rgba(cr, c[0], c[1], c[2], 0.9);
      if (area.type == gauge::MOUSE_GROUP) {
        const double dash = 6.0 / options.scale;
        cairo_set_dash(cr, &dash, 1, 0);
      } else {
        cairo_rectangle(cr, x, y, w, h);
        cairo_set_source_rgba(cr, c[0], c[1], c[2], 0.18);
        cairo_fill(cr);
        cairo_set_source_rgba(cr, c[0], c[1], c[2], 0.9);
      }
      cairo_rectangle(cr, x + line / 2, y + line / 2, std::max(0.0, w - line), std::max(0.0, h - line));
      cairo_stroke(cr);

      std::string label = std::to_string(area.index);
      if (const std::string cursor = CursorName(area.cursor); !cursor.empty()) label += " " + cursor;
      if (area.help_id != 0) {
        std::string help = options.help_text ? options.help_text(area.help_id) : "";
        label += ": " + (help.empty() ? HexHelp(area.help_id) : help);
      }
      cairo_text_extents_t te;
      cairo_text_extents(cr, label.c_str(), &te);
      cairo_font_extents_t fe;
      cairo_font_extents(cr, &fe);
      const double pad = 2.0 / options.scale;
      // Groups label their bottom edge, areas their top, so that a group and
      // an area that share a corner do not hide each other's label.
      const double ly = area.type == gauge::MOUSE_GROUP ? y + h - line - fe.height - 2 * pad : y + line;
      cairo_rectangle(cr, x + line, ly, te.x_advance + 2 * pad, fe.height + 2 * pad);
      cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
      cairo_fill(cr);
      cairo_move_to(cr, x + line + pad, ly + pad + fe.ascent);
      cairo_set_source_rgb(cr, c[0], c[1], c[2]);
      cairo_show_text(cr, label.c_str());
      cairo_restore(cr);
    }
  }

  // Draws the frame with the root image's top-left corner at the current
  // origin, in root-image pixels.
  // Items from `first` on (the earlier ones are in the backdrop).
  void DrawFrame(cairo_t* cr, const Frame& frame, const RenderOptions& options,
                 const std::vector<MouseArea>* areas, size_t first = 0, size_t end = SIZE_MAX) {
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, frame.width, frame.height);
    cairo_clip(cr);
    for (size_t i = first; i < std::min(end, frame.items.size()); ++i) Draw(cr, frame.items[i], options);
    if (options.mouse_overlay && areas) {
      drawn.push_back(DeviceBox(cr, 0, 0, frame.width, frame.height));
      DrawOverlay(cr, frame, *areas, options);
    }
    cairo_restore(cr);
  }

  const std::vector<uint32_t>& Backdrop(const std::string& key, int width, int height,
                                        const std::function<void(cairo_t*)>& draw) {
    auto it = backdrops.find(key);
    if (it != backdrops.end()) return it->second;
    if (backdrops.size() >= 64) backdrops.clear();
    Canvas canvas(width, height);
    Context cr(cairo_create(canvas.surface.get()));
    draw(cr.get());
    cr.reset();
    return backdrops.emplace(key, canvas.Finish().pixels).first->second;
  }
};

Renderer::Renderer() : impl_(std::make_unique<Impl>()) {}
Renderer::~Renderer() = default;

void Renderer::ClearCache() {
  impl_->images.clear();
  impl_->windows.clear();
  impl_->backdrops.clear();
}

Image Renderer::RenderFrame(const Frame& frame, const RenderOptions& options,
                            const std::vector<MouseArea>* areas) {
  if (!(options.scale > 0)) throw std::invalid_argument("render scale must be positive");
  const int w = std::max(1, static_cast<int>(std::ceil(frame.width * options.scale)));
  const int h = std::max(1, static_cast<int>(std::ceil(frame.height * options.scale)));
  // The static images the frame begins with come from a backdrop drawn once.
  const size_t prefix = StaticPrefix(frame);
  std::string key = PictureKey("frame", w, h, options);
  AppendPrefixKey(key, frame, prefix);
  const auto& backdrop = impl_->Backdrop(key, w, h, [&](cairo_t* cr) {
    cairo_scale(cr, options.scale, options.scale);
    impl_->DrawFrame(cr, frame, options, nullptr, 0, prefix);
  });
  impl_->drawn.clear();
  Canvas canvas(w, h, &backdrop);
  Context cr(cairo_create(canvas.surface.get()));
  cairo_scale(cr.get(), options.scale, options.scale);
  impl_->DrawFrame(cr.get(), frame, options, areas, prefix);
  cr.reset();
  return canvas.Finish(impl_->drawn);
}

Image Renderer::RenderPanel(const std::vector<PanelEntry>& entries, const RenderOptions& options) {
  if (!(options.scale > 0)) throw std::invalid_argument("render scale must be positive");
  double width = kPanelMargin, height = 0;
  for (const PanelEntry& e : entries) {
    width += e.frame->width * options.scale + kPanelGap;
    height = std::max(height, e.frame->height * options.scale);
  }
  width += kPanelMargin - (entries.empty() ? 0 : kPanelGap);
  height += 2 * kPanelMargin + kPanelLabelSpace;
  const int pw = static_cast<int>(std::ceil(width)), ph = static_cast<int>(std::ceil(height));
  // The panel's colour, the labels and every instrument's static prefix come
  // from a backdrop drawn once; each frame draws the rest over a copy. The
  // labels lie outside the instruments, so the order does not matter.
  std::vector<size_t> prefixes;
  std::string key = PictureKey("panel", pw, ph, options);
  for (const PanelEntry& e : entries) {
    prefixes.push_back(StaticPrefix(*e.frame));
    key += e.label + "|";
    AppendPrefixKey(key, *e.frame, prefixes.back());
  }
  auto each = [&](cairo_t* cr, const std::function<void(const PanelEntry&, size_t, double, double, double)>& f) {
    double x = kPanelMargin;
    for (size_t i = 0; i < entries.size(); ++i) {
      const PanelEntry& e = entries[i];
      const double w = e.frame->width * options.scale, h = e.frame->height * options.scale;
      cairo_save(cr);
      f(e, i, x, w, h);
      cairo_restore(cr);
      x += w + kPanelGap;
    }
  };
  const auto& backdrop = impl_->Backdrop(key, pw, ph, [&](cairo_t* cr) {
    cairo_set_source_rgb(cr, kPanelBackground[0], kPanelBackground[1], kPanelBackground[2]);
    cairo_paint(cr);
    each(cr, [&](const PanelEntry& e, size_t i, double x, double w, double h) {
      cairo_save(cr);
      cairo_translate(cr, x, kPanelMargin);
      cairo_scale(cr, options.scale, options.scale);
      impl_->DrawFrame(cr, *e.frame, options, nullptr, 0, prefixes[i]);
      cairo_restore(cr);
      SetFontOptions(cr);
      cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_font_size(cr, kPanelLabelSize);
      cairo_text_extents_t te;
      cairo_text_extents(cr, e.label.c_str(), &te);
      cairo_move_to(cr, x + (w - te.x_advance) / 2, kPanelMargin + h + kPanelLabelSpace * 0.75);
      cairo_set_source_rgb(cr, 0.85, 0.85, 0.82);
      cairo_show_text(cr, e.label.c_str());
    });
  });
  impl_->drawn.clear();
  Canvas canvas(pw, ph, &backdrop);
  Context cr(cairo_create(canvas.surface.get()));
  each(cr.get(), [&](const PanelEntry& e, size_t i, double x, double, double) {
    cairo_translate(cr.get(), x, kPanelMargin);
    cairo_scale(cr.get(), options.scale, options.scale);
    impl_->DrawFrame(cr.get(), *e.frame, options, e.areas, prefixes[i]);
  });
  cr.reset();
  return canvas.Finish(impl_->drawn);
}

Image RenderFrame(const Frame& frame, const RenderOptions& options, const std::vector<MouseArea>* areas) {
  return Renderer().RenderFrame(frame, options, areas);
}

Image RenderPanel(const std::vector<PanelEntry>& entries, const RenderOptions& options) {
  return Renderer().RenderPanel(entries, options);
}

std::string ToPng(const Image& image) {
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height));
  CheckSurface(s.get(), "picture");
  cairo_surface_flush(s.get());
  unsigned char* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  for (int y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < image.width; ++x)
      row[x] = 0xFF000000u | image.pixels[static_cast<size_t>(y) * image.width + x];
  }
  cairo_surface_mark_dirty(s.get());
  std::string png;
  const cairo_status_t status = cairo_surface_write_to_png_stream(
      s.get(),
      [](void* closure, const unsigned char* bytes, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(std::string("cannot encode PNG: ") + cairo_status_to_string(status));
  return png;
}

void WritePng(const Image& image, const std::string& path) { files::WriteFile(path, ToPng(image)); }

Image ReadPng(const std::string& path) {
  Surface s(cairo_image_surface_create_from_png(path.c_str()));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("cannot read " + path + ": " + cairo_status_to_string(cairo_surface_status(s.get())));
  return ToImage(s.get());
}

}  // namespace host::render
