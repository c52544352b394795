/*
 * Draws the panel of gauge frames straight with cairo, as a reference to measure the renderer
 * against. Setup lays the instruments side by side and paints the panel colour into a backdrop
 * surface, along with each instrument's leading static images and the window of a sprite right
 * after them. It then copies the backdrop into the panel surface, draws the remaining items and
 * keeps each item with its box. Later Draw calls with the same frames compare every item with the
 * one kept last time, restore the old and new boxes of those that differ from the backdrop under a
 * clip, and redraw the items that touch them. Cropped bitmap surfaces and window masks are cached
 * across calls, keyed by bitmap pointer.
 */
#include "cairo_peer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace {

// The renderer's panel layout, in pixels.
constexpr int kMargin = 24;
// Horizontal space between neighbouring instruments; kLabelSpace is extra height added below them,
// on top of both margins.
constexpr int kGap = 32;
constexpr int kLabelSpace = 30;
constexpr double kBackground[3] = {0.16, 0.17, 0.18};

double Radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// Compares every field DrawItem and BoxOf read, with bitmaps, windows and text by value or pointer
// as stored. Draw treats an equal item as unchanged, keeping its pixels and its old box.
bool SameDrawing(const host::DrawItem& a, const host::DrawItem& b) {
  return a.kind == b.kind && a.image_flags == b.image_flags && a.bitmap == b.bitmap && a.x == b.x && a.y == b.y &&
         a.offset_x == b.offset_x && a.offset_y == b.offset_y && a.angle == b.angle && a.window == b.window &&
         a.centre_x == b.centre_x && a.centre_y == b.centre_y && a.sprite_angle == b.sprite_angle &&
         a.scale_x == b.scale_x && a.scale_y == b.scale_y && a.width == b.width && a.height == b.height &&
         a.text_color == b.text_color && a.text == b.text && a.font_name == b.font_name;
}

// Counts only the leading run of StaticImage items. For example, kinds [Static, Static, Needle,
// Static] give 2, and the last static image is drawn each time with the moving items.
size_t StaticPrefix(const host::Frame& frame) {
  size_t n = 0;
  while (n < frame.items.size() && frame.items[n].kind == host::DrawKind::StaticImage) ++n;
  return n;
}

// Bit 0 of image_flags makes black (Rgb{}) pixels transparent, which is how SurfaceOf reads them.
bool Transparent(const host::DrawItem& item) { return item.image_flags & 1; }

// End coordinates are exclusive, so rectangles that only share an edge give an empty result. For
// example, {0,0,10,10} and {5,5,10,10} give {5,5,5,5}.
CairoPeer::Rect Intersect(const CairoPeer::Rect& a, const CairoPeer::Rect& b) {
  const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  return x0 < x1 && y0 < y1 ? CairoPeer::Rect{x0, y0, x1 - x0, y1 - y0} : CairoPeer::Rect{};
}

bool Empty(const CairoPeer::Rect& r) { return r.width <= 0 || r.height <= 0; }

}  // namespace

// A bitmap cut to the pixels that can show, as a cairo surface.
struct CairoPeer::Cropped {
  // Null when no pixel can show; width and height then stay zero.
  cairo_surface_t* surface = nullptr;
  int x = 0, y = 0, width = 0, height = 0;  // the part of the bitmap it holds
  ~Cropped() {
    if (surface) cairo_surface_destroy(surface);
  }
};

struct CairoPeer::Part {
  Rect rect;
  // How many leading static images went into the backdrop; Draw rebuilds everything when this
  // count changes.
  size_t prefix = 0;
  bool window_in_backdrop = false;  // as the renderer: a sprite right after the static images
  const host::Frame* frame = nullptr;
  std::vector<host::DrawItem> items;  // drawn last, from the prefix on
  // Parallel to items: boxes[k] is the panel rectangle items[k] covered when it was last drawn,
  // cleared when that item changes.
  std::vector<Rect> boxes;
};

// Setup replaces the whole struct for each new layout, so this destructor releases the previous
// layout's fonts, context and surfaces.
struct CairoPeer::Surfaces {
  cairo_surface_t* panel = nullptr;
  cairo_surface_t* backdrop = nullptr;
  cairo_t* cr = nullptr;
  struct Font {
    cairo_font_face_t* face = nullptr;
    // Draw divides the item's height by this to pick a size at which ascent plus descent fill the
    // box.
    double height = 1;  // ascent + descent at size 1
  };
  std::map<std::string, Font> fonts;  // by family
  ~Surfaces() {
    for (auto& [family, font] : fonts) cairo_font_face_destroy(font.face);
    if (cr) cairo_destroy(cr);
    if (panel) cairo_surface_destroy(panel);
    if (backdrop) cairo_surface_destroy(backdrop);
  }
};

// The fresh Surfaces has no panel, so the first Draw cannot match and runs Setup.
CairoPeer::CairoPeer() : s_(std::make_unique<Surfaces>()) {}
CairoPeer::~CairoPeer() = default;

const uint32_t* CairoPeer::pixels() const {
  return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s_->panel));
}

// On the first call for a (bitmap, transparency) pair, finds the bounding box of the visible
// pixels (every pixel when not transparent) and copies only that box into an ARGB32 surface. For
// example, a transparent 100x100 bitmap whose non-black pixels lie in columns 10 to 19 and rows 40
// to 59 gives x=10, y=40, width=10, height=20.
const CairoPeer::Cropped& CairoPeer::SurfaceOf(const host::Bitmap& bitmap, bool transparent) {
  auto& slot = surfaces_[{&bitmap, transparent}];
  if (slot) return *slot;
  slot = std::make_unique<Cropped>();
  // Starts from an inverted box, so any visible pixel shrinks it; x0 >= x1 afterwards means none
  // was found.
  int x0 = bitmap.width, y0 = bitmap.height, x1 = 0, y1 = 0;
  for (int y = 0; y < bitmap.height; ++y)
    for (int x = 0; x < bitmap.width; ++x)
      if (!transparent || bitmap.At(x, y) != host::Rgb{}) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
      }
  // Nothing visible: the cached entry keeps a null surface, so the scan is not repeated and
  // callers skip drawing.
  if (x0 >= x1) return *slot;
  Cropped& c = *slot;
  c.x = x0, c.y = y0, c.width = x1 - x0, c.height = y1 - y0;
  c.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, c.width, c.height);
  unsigned char* data = cairo_image_surface_get_data(c.surface);
  const int stride = cairo_image_surface_get_stride(c.surface);
  for (int y = 0; y < c.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < c.width; ++x) {
      const host::Rgb p = bitmap.At(c.x + x, c.y + y);
      // Transparent black becomes all zeros, which premultiplied ARGB needs for full transparency;
      // every other pixel is opaque, so its colour needs no premultiplying.
      row[x] = transparent && p == host::Rgb{} ? 0 : 0xFF000000u | uint32_t{p.r} << 16 | uint32_t{p.g} << 8 | p.b;
    }
  }
  // The data was written directly, so cairo is told about it before the surface is used.
  cairo_surface_mark_dirty(c.surface);
  return c;
}

// The window's hole is the set of pixels equal to Rgb{1,1,1}. It becomes an A8 mask cropped to the
// hole's bounding box, 255 inside and 0 elsewhere, cached per window; a window with no hole gets a
// null surface.
const CairoPeer::Cropped& CairoPeer::MaskOf(const host::Bitmap& window) {
  auto& slot = masks_[&window];
  if (slot) return *slot;
  slot = std::make_unique<Cropped>();
  const host::Rgb hole{1, 1, 1};
  int x0 = window.width, y0 = window.height, x1 = 0, y1 = 0;
  for (int y = 0; y < window.height; ++y)
    for (int x = 0; x < window.width; ++x)
      if (window.At(x, y) == hole)
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
  if (x0 >= x1) return *slot;
  Cropped& c = *slot;
  c.x = x0, c.y = y0, c.width = x1 - x0, c.height = y1 - y0;
  c.surface = cairo_image_surface_create(CAIRO_FORMAT_A8, c.width, c.height);
  unsigned char* data = cairo_image_surface_get_data(c.surface);
  const int stride = cairo_image_surface_get_stride(c.surface);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      data[static_cast<size_t>(y) * stride + x] = window.At(c.x + x, c.y + y) == hole ? 255 : 0;
  cairo_surface_mark_dirty(c.surface);
  return c;
}

// The pixels an item can change, within its instrument.
CairoPeer::Rect CairoPeer::BoxOf(const Part& part, const host::DrawItem& item) {
  // The instrument's offset on the panel, added to every item position.
  const int ox = part.rect.x, oy = part.rect.y;
  Rect r;
  switch (item.kind) {
    case host::DrawKind::StaticImage:
    case host::DrawKind::Icon: {
      if (!item.bitmap) break;
      const Cropped& c = SurfaceOf(*item.bitmap, Transparent(item));
      r = {ox + item.x + c.x, oy + item.y + c.y, c.width, c.height};
      break;
    }
    case host::DrawKind::Needle: {
      if (!item.bitmap) break;
      const Cropped& c = SurfaceOf(*item.bitmap, Transparent(item));
      if (!c.surface) break;
      // Rotates the four corners of the cropped bitmap about the pivot, as DrawItem's transform
      // does, and takes their bounds.
      const double a = Radians(item.angle), cs = std::cos(a), sn = std::sin(a);
      const double px = ox + item.x + 0.5, py = oy + item.y + 0.5;
      double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
      for (int cx : {c.x, c.x + c.width})
        for (int cy : {c.y, c.y + c.height}) {
          const double u = cx - (item.offset_x + 0.5), v = cy - (item.offset_y + 0.5);
          const double x = px + cs * u - sn * v, y = py + sn * u + cs * v;
          x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
      // Bounds are rounded outward and widened by a pixel on each side to cover bilinear
      // filtering's spill. For example, x from 10.3 to 20.6 gives l=9 and width 22-9=13.
      const int l = static_cast<int>(std::floor(x0)) - 1, t = static_cast<int>(std::floor(y0)) - 1;
      r = {l, t, static_cast<int>(std::ceil(x1)) + 1 - l, static_cast<int>(std::ceil(y1)) + 1 - t};
      break;
    }
    case host::DrawKind::Sprite: {
      if (!item.window) break;
      // The card is masked to the hole inside the window, and the window itself is painted, so the
      // window's visible part bounds both.
      const Cropped& c = SurfaceOf(*item.window, true);  // the card shows only within the window
      r = {ox + item.x + c.x, oy + item.y + c.y, c.width, c.height};
      break;
    }
    // A string is clipped to its declared rectangle when drawn, so that rectangle is its box.
    case host::DrawKind::String: r = {ox + item.x, oy + item.y, item.width, item.height}; break;
  }
  // Clipping to the instrument keeps an item from dirtying its neighbours.
  return Intersect(r, part.rect);
}

// window_in_backdrop means this sprite's window is already in the backdrop, so only its card is
// drawn.
void CairoPeer::DrawItem(const Part& part, const host::DrawItem& item, bool window_in_backdrop) {
  cairo_t* cr = s_->cr;
  const int ox = part.rect.x, oy = part.rect.y;
  switch (item.kind) {
    case host::DrawKind::StaticImage:
    case host::DrawKind::Icon: {
      if (!item.bitmap) break;
      const Cropped& c = SurfaceOf(*item.bitmap, Transparent(item));
      if (!c.surface) break;
      // Placed at the crop's offset, so the pixels land where the whole bitmap would put them.
      cairo_set_source_surface(cr, c.surface, ox + item.x + c.x, oy + item.y + c.y);
      cairo_paint(cr);
      break;
    }
    case host::DrawKind::Needle: {
      if (!item.bitmap) break;
      const Cropped& c = SurfaceOf(*item.bitmap, Transparent(item));
      if (!c.surface) break;
      cairo_save(cr);
      // Reading the transforms from the surface outward: bitmap pixel (offset_x, offset_y) is
      // moved to the origin (the crop offset is added because the surface starts at the crop),
      // rotated by angle degrees, then placed on the pivot at item x, y, using pixel centres
      // throughout.
      cairo_translate(cr, ox + item.x + 0.5, oy + item.y + 0.5);
      cairo_rotate(cr, Radians(item.angle));
      cairo_translate(cr, c.x - (item.offset_x + 0.5), c.y - (item.offset_y + 0.5));
      cairo_set_source_surface(cr, c.surface, 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
      cairo_paint(cr);
      cairo_restore(cr);
      break;
    }
    case host::DrawKind::Sprite: {
      if (!item.window) break;
      if (!window_in_backdrop) {
        const Cropped& w = SurfaceOf(*item.window, true);
        if (w.surface) {
          cairo_set_source_surface(cr, w.surface, ox + item.x + w.x, oy + item.y + w.y);
          cairo_paint(cr);
        }
      }
      // A zero scale is skipped because cairo_scale below divides by it; the window is still
      // drawn.
      if (!item.bitmap || item.scale_x == 0 || item.scale_y == 0) break;
      const Cropped& m = MaskOf(*item.window);
      const Cropped& c = SurfaceOf(*item.bitmap, Transparent(item));
      if (!m.surface || !c.surface) break;
      cairo_save(cr);
      // The card's centre goes to the sprite centre, turned by minus sprite_angle and scaled by
      // the inverse scales; cairo fixes this transform into the source pattern when the source is
      // set.
      cairo_translate(cr, ox + item.centre_x + 0.5, oy + item.centre_y + 0.5);
      cairo_rotate(cr, -Radians(item.sprite_angle));
      cairo_scale(cr, 1.0 / item.scale_x, 1.0 / item.scale_y);
      cairo_translate(cr, c.x - (item.bitmap->width / 2 + 0.5), c.y - (item.bitmap->height / 2 + 0.5));
      cairo_set_source_surface(cr, c.surface, 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
      // Resetting the transform leaves the source's own transform intact, while the mask is placed
      // in plain panel coordinates at the hole's crop.
      cairo_identity_matrix(cr);
      cairo_mask_surface(cr, m.surface, ox + item.x + m.x, oy + item.y + m.y);
      cairo_restore(cr);
      break;
    }
    case host::DrawKind::String: {
      // Empty text or a box with no area draws nothing.
      if (item.text.empty() || item.width <= 0 || item.height <= 0) break;
      const std::string family = host::render::FontFamilyFor(item.font_name);
      cairo_save(cr);
      cairo_rectangle(cr, ox + item.x, oy + item.y, item.width, item.height);
      cairo_clip(cr);
      // Each family is created and measured at size 1 only once. For example, an ascent plus
      // descent of 1.25 and an item height of 20 give size 16.
      auto [it, fresh] = s_->fonts.try_emplace(family);
      if (fresh) {
        it->second.face = cairo_toy_font_face_create(family.c_str(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_face(cr, it->second.face);
        cairo_set_font_size(cr, 1);
        cairo_font_extents_t fe;
        cairo_font_extents(cr, &fe);
        it->second.height = fe.ascent + fe.descent;
      }
      cairo_set_font_face(cr, it->second.face);
      const double size = item.height / it->second.height;
      cairo_set_font_size(cr, size);
      cairo_font_extents_t fe;
      cairo_font_extents(cr, &fe);
      cairo_text_extents_t te;
      cairo_text_extents(cr, item.text.c_str(), &te);
      // Centred horizontally by the text's advance, with the baseline one ascent below the box's
      // top.
      cairo_move_to(cr, ox + item.x + (item.width - te.x_advance) / 2, oy + item.y + fe.ascent);
      const uint32_t c = item.text_color;
      // text_color holds red in its low byte and blue in bits 16 to 23.
      cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, (c >> 8 & 0xFF) / 255.0, (c >> 16 & 0xFF) / 255.0);
      cairo_show_text(cr, item.text.c_str());
      cairo_restore(cr);
      break;
    }
  }
}

// Worked layout: two instruments 100 and 150 wide and 80 and 120 high sit at x=24 and x=156. The
// panel is 24+100+32+150+24=330 wide and 120+2*24+30=198 high.
void CairoPeer::Setup(const std::vector<host::render::PanelEntry>& entries) {
  int width = kMargin, height = 0;
  places_.clear();
  for (const auto& e : entries) {
    places_.push_back({width, kMargin, e.frame->width, e.frame->height});
    width += e.frame->width + kGap;
    height = std::max(height, e.frame->height);
  }
  // Takes back the gap after the last instrument; with no entries, only the two margins remain.
  width += kMargin - (entries.empty() ? 0 : kGap);
  height += 2 * kMargin + kLabelSpace;
  // Only the cairo objects are replaced. surfaces_ and masks_ keep their cached crops, keyed by
  // bitmap pointer.
  s_ = std::make_unique<Surfaces>();
  width_ = width, height_ = height;
  s_->backdrop = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  s_->panel = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(s_->panel) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_status(s_->backdrop) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("cairo peer: cannot make the panel pictures");
  // The backdrop: the panel's colour and every instrument's static images.
  s_->cr = cairo_create(s_->backdrop);
  cairo_set_source_rgb(s_->cr, kBackground[0], kBackground[1], kBackground[2]);
  cairo_paint(s_->cr);
  parts_.assign(entries.size(), Part{});
  for (size_t i = 0; i < entries.size(); ++i) {
    Part& part = parts_[i];
    const host::Frame& frame = *entries[i].frame;
    part.rect = places_[i];
    part.frame = &frame;
    part.prefix = StaticPrefix(frame);
    // The context still draws on the backdrop here, so the static prefix goes in once.
    for (size_t k = 0; k < part.prefix; ++k) DrawItem(part, frame.items[k], false);
    // A sprite right after the static images has its window painted into the backdrop as well, by
    // drawing a copy whose bitmap is null. DrawItem then skips that window for item 0 of the
    // moving items.
    part.window_in_backdrop = part.prefix < frame.items.size() &&
                              frame.items[part.prefix].kind == host::DrawKind::Sprite &&
                              frame.items[part.prefix].window;
    if (part.window_in_backdrop) {
      host::DrawItem window = frame.items[part.prefix];
      window.bitmap = nullptr;  // the window alone
      DrawItem(part, window, false);
    }
  }
  cairo_destroy(s_->cr);
  // Then each instrument's moving items over it, everything drawn once.
  s_->cr = cairo_create(s_->panel);
  // The panel starts as a copy of the backdrop, with the moving items drawn over it.
  cairo_set_source_surface(s_->cr, s_->backdrop, 0, 0);
  cairo_paint(s_->cr);
  for (Part& part : parts_) {
    // Copies of the moving items are kept, so the next Draw can compare them with the frame's new
    // items.
    part.items.assign(part.frame->items.begin() + static_cast<ptrdiff_t>(part.prefix), part.frame->items.end());
    part.boxes.clear();
    for (size_t k = 0; k < part.items.size(); ++k) {
      part.boxes.push_back(BoxOf(part, part.items[k]));
      DrawItem(part, part.items[k], k == 0 && part.window_in_backdrop);
    }
  }
  // Flushed so that pixels() reads finished data.
  cairo_surface_flush(s_->panel);
}

void CairoPeer::Draw(const std::vector<host::render::PanelEntry>& entries) {
  // The layout is reused only for the same frame pointers in the same order with the same
  // static-prefix lengths; anything else rebuilds through Setup.
  bool same = s_->panel && entries.size() == parts_.size();
  for (size_t i = 0; same && i < entries.size(); ++i)
    same = entries[i].frame == parts_[i].frame && StaticPrefix(*entries[i].frame) == parts_[i].prefix;
  if (!same) return Setup(entries);
  cairo_t* cr = s_->cr;
  std::vector<Rect> dirty, boxes;
  for (Part& part : parts_) {
    const std::vector<host::DrawItem>& now = part.frame->items;
    // The loop runs to the larger of the two counts, so items added or removed since the last call
    // are handled too.
    const size_t n = now.size() - part.prefix, old = part.items.size();
    dirty.clear(), boxes.assign(n, Rect{});
    for (size_t k = 0; k < std::max(n, old); ++k) {
      if (k < n)
        boxes[k] = k < old && SameDrawing(part.items[k], now[part.prefix + k]) ? part.boxes[k]
                                                                               : BoxOf(part, now[part.prefix + k]);
      if (k < n && k < old && SameDrawing(part.items[k], now[part.prefix + k])) continue;
      // A changed, added or removed item dirties both its old box (pixels to clear) and its new
      // one (pixels to draw).
      if (k < old && !Empty(part.boxes[k])) dirty.push_back(part.boxes[k]);
      if (k < n && !Empty(boxes[k])) dirty.push_back(boxes[k]);
    }
    if (!dirty.empty()) {
      cairo_save(cr);
      for (const Rect& r : dirty) cairo_rectangle(cr, r.x, r.y, r.width, r.height);
      // Clipped to the union of the dirty rectangles, the backdrop is put back and only the items
      // meeting one are redrawn, in frame order, so overlaps stack as Setup drew them.
      cairo_clip(cr);
      cairo_set_source_surface(cr, s_->backdrop, 0, 0);
      cairo_paint(cr);
      for (size_t k = 0; k < n; ++k) {
        bool touches = false;
        for (const Rect& r : dirty) touches = touches || !Empty(Intersect(r, boxes[k]));
        if (touches) DrawItem(part, now[part.prefix + k], k == 0 && part.window_in_backdrop);
      }
      cairo_restore(cr);
    }
    // The current items and boxes become the reference for the next call.
    part.items.assign(now.begin() + static_cast<ptrdiff_t>(part.prefix), now.end());
    part.boxes = boxes;
  }
  cairo_surface_flush(s_->panel);
}
