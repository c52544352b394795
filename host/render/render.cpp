#include "render.h"

#include "blit.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <numbers>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "files.h"
#include "record_names.h"

namespace host::render {
namespace {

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

// The host hands angles within one turn (needle_angle.h).
double Radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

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

// Device pixels [x0, x1) x [y0, y1).
struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  Box Intersect(const Box& o) const {
    return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
  }
};

// How an item is lit: by day, at night under the lamps, or at night with
// only their spill.
enum class Lighting { Day, NightLit, NightDim };

struct Light {
  double r = 1, g = 1, b = 1;
};

Light LightOf(Lighting lighting) {
  if (lighting == Lighting::Day) return {};
  const double k = lighting == Lighting::NightLit ? 1.0 : kNightDim;
  return {kNightLamp[0] * k, kNightLamp[1] * k, kNightLamp[2] * k};
}

Lighting LightingOf(const RenderOptions& options, uint32_t image_flags) {
  if (!options.night) return Lighting::Day;
  return (image_flags & gauge::IMAGE_LIT) ? Lighting::NightLit : Lighting::NightDim;
}

// A bitmap ready for the blit: the part of it that can show, premultiplied,
// black transparent when asked, colours in the given light; (x, y) is where
// that part starts in the bitmap.
struct Texture {
  blit::Texture texture;
  int x = 0, y = 0;
  bool empty = true;
};

Texture ToTexture(const Bitmap& bitmap, bool transparent_black, Light light) {
  const Crop crop =
      transparent_black ? CropOf(bitmap, [](Rgb c) { return c != Rgb{}; }) : Crop{0, 0, bitmap.width, bitmap.height};
  Texture t;
  if (crop.empty()) return t;
  t.empty = false;
  t.x = crop.x, t.y = crop.y;
  blit::Texture& tex = t.texture;
  tex.width = crop.width + 2, tex.height = crop.height + 2;
  tex.pixels.assign(static_cast<size_t>(tex.width) * tex.height, 0);
  auto channel = [](uint8_t v, double k) { return static_cast<uint32_t>(std::lround(v * k)); };
  for (int y = 0; y < crop.height; ++y)
    for (int x = 0; x < crop.width; ++x) {
      const Rgb c = bitmap.At(crop.x + x, crop.y + y);
      if (transparent_black && c == Rgb{}) continue;
      tex.pixels[static_cast<size_t>(y + 1) * tex.width + x + 1] =
          0xFF000000u | channel(c.r, light.r) << 16 | channel(c.g, light.g) << 8 | channel(c.b, light.b);
    }
  return t;
}

// The window of a sprite: 1 exactly where the bitmap is (1, 1, 1); and in
// each row, the columns from the first such pixel to the last (none: lo = hi).
struct WindowMask {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  Crop crop;
  std::vector<int> lo, hi;
};

WindowMask ToWindowMask(const Bitmap& window) {
  WindowMask m;
  m.width = window.width, m.height = window.height;
  m.pixels.resize(static_cast<size_t>(window.width) * window.height);
  for (int y = 0; y < window.height; ++y)
    for (int x = 0; x < window.width; ++x)
      m.pixels[static_cast<size_t>(y) * window.width + x] = window.At(x, y) == kWindowColour;
  m.crop = CropOf(window, [](Rgb c) { return c == kWindowColour; });
  m.lo.assign(window.height, 0);
  m.hi.assign(window.height, 0);
  for (int y = 0; y < window.height; ++y) {
    const uint8_t* row = m.pixels.data() + static_cast<size_t>(y) * window.width;
    int a = 0, b = window.width;
    while (a < b && !row[a]) ++a;
    while (b > a && !row[b - 1]) --b;
    m.lo[y] = a, m.hi[y] = b;
  }
  return m;
}

void SetFontOptions(cairo_t* cr) {
  // Fixed, hinting-free outlines: the same text gives the same pixels
  // whatever the desktop's font settings. Made once: strings are drawn
  // every frame.
  static cairo_font_options_t* const fo = [] {
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    return o;
  }();
  cairo_set_font_options(cr, fo);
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

// How many items at the start of the frame are static images: what every
// frame of the instrument begins with, drawn once into a backdrop.
size_t StaticPrefix(const Frame& frame) {
  size_t n = 0;
  while (n < frame.items.size() && frame.items[n].kind == DrawKind::StaticImage) ++n;
  return n;
}

// Whether two items draw the same pixels (the element's name aside).
bool SameDrawing(const DrawItem& a, const DrawItem& b) {
  return a.kind == b.kind && a.image_flags == b.image_flags && a.bitmap == b.bitmap && a.x == b.x && a.y == b.y &&
         a.offset_x == b.offset_x && a.offset_y == b.offset_y && a.angle == b.angle && a.window == b.window &&
         a.centre_x == b.centre_x && a.centre_y == b.centre_y && a.sprite_angle == b.sprite_angle &&
         a.scale_x == b.scale_x && a.scale_y == b.scale_y && a.width == b.width && a.height == b.height &&
         a.text_color == b.text_color && a.text == b.text && a.font_name == b.font_name;
}

// A sprite right after the static prefix has its window drawn over nothing
// but static images: the window too goes into the backdrop, and each frame
// draws only the card through it.
bool WindowInBackdrop(const Frame& frame, size_t prefix) {
  return prefix < frame.items.size() && frame.items[prefix].kind == DrawKind::Sprite && frame.items[prefix].window;
}

// A static image of the prefix (or the window of the sprite after it), as
// the backdrop was drawn with it.
struct PrefixItem {
  const Bitmap* bitmap = nullptr;
  int x = 0, y = 0;
  uint32_t flags = 0;
  bool operator==(const PrefixItem&) const = default;
};

// What an item covers on the device and how it is drawn.
struct Foot {
  enum Kind { kNone, kBlit, kSprite, kText } kind = kNone;
  blit::Placement placement;  // the image, or the sprite's window bitmap
  const Texture* texture = nullptr;
  // Sprite: the turning image, and the window mask at the area's corner,
  // sampled nearest: mask column of device x is (m0x + (x - rect.x0) * mstep) >> 16.
  blit::Placement card;
  const Texture* card_texture = nullptr;
  const WindowMask* mask = nullptr;
  int64_t m0x = 0, m0y = 0, mstep = 0;
  Box box;  // text: the pixels its box touches
  // Blit and sprite: the pixels the placement reaches in each row of the
  // part, from row spans_y on (kept with the foot: a frame works them out
  // once, and the next frame finds where the item was).
  int spans_y = 0;
  std::vector<std::pair<int, int>> spans;
};

std::string CursorName(int cursor) {
  if (const char* name = gauge::CursorName(cursor)) return name;
  return cursor == gauge::CURSOR_NONE ? "" : "cursor " + std::to_string(cursor);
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

// Pictures are kept and redrawn in place. Each instrument on a picture (a
// "part") remembers the items it drew last and where they reached; a new
// frame compares its items with those, and only the rows of pixels that a
// changed item covered or covers are put back from the backdrop and drawn
// again, every item clipped to them. The blit's pixels do not depend on the
// clip, and a string is always redrawn whole (the region grows to its box),
// so a picture drawn in place is the picture drawn afresh, to the bit.
struct Renderer::Impl {
  struct Part {
    double ox = 0, oy = 0;  // device position of the root image's corner
    Box rect;               // its pixels on the picture
    int frame_width = 0, frame_height = 0;
    std::vector<PrefixItem> prefix;
    bool window_in_backdrop = false;  // the first item's window: see WindowInBackdrop
    PrefixItem window;
    std::vector<DrawItem> items;  // drawn last time, from the prefix on
    std::vector<Foot> feet;       // the first items.size() are the last frame's
    std::vector<Foot> next_feet;  // the new frame's, then swapped with feet
    bool valid = false;
    bool overlay_drawn = false;
    // The pixels to draw again: per row of rect, [lo, hi).
    std::vector<int> lo, hi;
  };

  struct Picture {
    std::string gauge;  // frame pictures: the instrument
    int width = 0, height = 0;
    double scale = 0;
    bool night = false;
    std::vector<std::string> labels;  // panels
    Image image;
    std::vector<uint32_t> backdrop;
    Surface surface;  // cairo's view of image.pixels
    Context cr;
    std::vector<Part> parts;
    uint64_t used = 0;
  };

  // Key: bitmap, black transparent, lighting.
  std::map<std::tuple<const Bitmap*, bool, Lighting>, Texture> textures;
  std::map<const Bitmap*, WindowMask> masks;
  std::vector<std::unique_ptr<Picture>> frames;  // at most kMaxFramePictures
  std::unique_ptr<Picture> panel;
  uint64_t clock = 0;
  // Reused from frame to frame.
  std::vector<char> text_added;
  std::vector<uint8_t> mask_row;
  std::vector<std::pair<int, int>> card_spans;
  Foot prefix_foot;
  std::vector<uint8_t>* sample_map = nullptr;  // see MarkSamples

  static constexpr size_t kMaxFramePictures = 32;

  const Texture& TextureOf(const Bitmap& bitmap, bool transparent_black, Lighting lighting) {
    auto key = std::make_tuple(&bitmap, transparent_black, lighting);
    auto it = textures.find(key);
    if (it == textures.end()) it = textures.emplace(key, ToTexture(bitmap, transparent_black, LightOf(lighting))).first;
    return it->second;
  }

  const WindowMask& MaskOf(const Bitmap& window) {
    auto it = masks.find(&window);
    if (it == masks.end()) it = masks.emplace(&window, ToWindowMask(window)).first;
    return it->second;
  }

  // ------------------------------------------------------------ placing

  static blit::Affine Base(const Part& part, double scale) {
    return blit::Affine::Translation(part.ox, part.oy).Then(blit::Affine::Scaling(scale, scale));
  }

  // The bitmap's texture drawn with `to_user` taking bitmap coordinates to
  // the root image's.
  static blit::Placement PlaceTexture(const blit::Affine& base, const blit::Affine& to_user, const Texture& t) {
    const blit::Affine m = base.Then(to_user).Then(blit::Affine::Translation(t.x - 1, t.y - 1));
    return blit::Place(m, t.texture.width, t.texture.height);
  }

  // Sets `f` (its storage kept) to where and how the item is drawn.
  void FootOf(Foot& f, const Part& part, const DrawItem& item, const RenderOptions& options) {
    using blit::Affine;
    std::vector<std::pair<int, int>> spans = std::move(f.spans);
    f = Foot{};
    f.spans = std::move(spans);
    f.spans.clear();
    const Lighting lighting = LightingOf(options, item.image_flags);
    const bool transparent = item.image_flags & gauge::IMAGE_TRANSPARENT;
    const Affine base = Base(part, options.scale);
    switch (item.kind) {
      case DrawKind::StaticImage:
      case DrawKind::Icon: {
        if (!item.bitmap) break;
        const Texture& t = TextureOf(*item.bitmap, transparent, lighting);
        if (t.empty) break;
        f.kind = Foot::kBlit, f.texture = &t;
        f.placement = PlaceTexture(base, Affine::Translation(item.x, item.y), t);
        break;
      }
      case DrawKind::Needle: {
        if (!item.bitmap) break;
        const Texture& t = TextureOf(*item.bitmap, transparent, lighting);
        if (t.empty) break;
        f.kind = Foot::kBlit, f.texture = &t;
        // Turned clockwise (y down) about the pivot, the pivot's pixel
        // centre on the position's.
        const Affine to_user = Affine::Translation(item.x + 0.5, item.y + 0.5)
                                   .Then(Affine::Rotation(Radians(item.angle)))
                                   .Then(Affine::Translation(-(item.offset_x + 0.5), -(item.offset_y + 0.5)));
        f.placement = PlaceTexture(base, to_user, t);
        break;
      }
      case DrawKind::Sprite: {
        if (!item.window) break;
        const Texture& w = TextureOf(*item.window, true, lighting);
        if (w.empty) break;
        f.kind = Foot::kSprite, f.texture = &w;
        f.placement = PlaceTexture(base, Affine::Translation(item.x, item.y), w);
        if (!item.bitmap || item.scale_x == 0 || item.scale_y == 0) break;
        const WindowMask& mask = MaskOf(*item.window);
        const Texture& card = TextureOf(*item.bitmap, transparent, lighting);
        if (mask.crop.empty() || card.empty) break;
        f.mask = &mask, f.card_texture = &card;
        // Centred on the centre, turned anticlockwise, shrunk by the scales.
        const Affine to_user =
            Affine::Translation(item.centre_x + 0.5, item.centre_y + 0.5)
                .Then(Affine::Rotation(-Radians(item.sprite_angle)))
                .Then(Affine::Scaling(1.0 / item.scale_x, 1.0 / item.scale_y))
                // The centre pixel's centre on the turning point:
                // unturned, the card stands on whole pixels.
                .Then(Affine::Translation(-(item.bitmap->width / 2 + 0.5), -(item.bitmap->height / 2 + 0.5)));
        f.card = PlaceTexture(base, to_user, card);
        // The mask is the window bitmap at the area's corner, nearest pixel:
        // the one whose square holds the device pixel's centre.
        const double s = options.scale;
        f.mstep = std::max<int64_t>(1, std::llround(65536.0 / s));
        f.m0x = std::llround(((part.rect.x0 + 0.5 - part.ox) / s - item.x) * 65536.0) - 1;
        f.m0y = std::llround(((part.rect.y0 + 0.5 - part.oy) / s - item.y) * 65536.0) - 1;
        break;
      }
      case DrawKind::String: {
        if (item.text.empty() || item.width <= 0 || item.height <= 0) break;
        f.kind = Foot::kText;
        double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
        for (int cx : {item.x, item.x + item.width})
          for (int cy : {item.y, item.y + item.height}) {
            const double dx = base.xx * cx + base.x0, dy = base.yy * cy + base.y0;
            x0 = std::min(x0, dx), x1 = std::max(x1, dx), y0 = std::min(y0, dy), y1 = std::max(y1, dy);
          }
        auto whole = [](double v) { return static_cast<int>(std::clamp(v, -1e6, 1e6)); };
        f.box = Box{whole(std::floor(x0) - 1), whole(std::floor(y0) - 1), whole(std::ceil(x1) + 1),
                    whole(std::ceil(y1) + 1)}
                    .Intersect(part.rect);
        break;
      }
    }
    if ((f.kind == Foot::kBlit || f.kind == Foot::kSprite) && !f.placement.empty()) {
      const blit::Placement& pl = f.placement;
      f.spans.reserve(static_cast<size_t>(part.rect.y1 - part.rect.y0));  // once: then never again
      f.spans_y = std::max(pl.y0, part.rect.y0);
      const int rows = std::max(0, std::min(pl.y1, part.rect.y1) - f.spans_y);
      f.spans.resize(static_cast<size_t>(rows));
      blit::RowSpans(pl, f.spans_y, f.spans_y + rows, f.spans.data());
      for (auto& [a, b] : f.spans) a = std::max(a, part.rect.x0), b = std::min(b, part.rect.x1);
    }
  }

  // ------------------------------------------------------------ regions

  static void ClearRegion(Part& part) {
    std::fill(part.lo.begin(), part.lo.end(), INT32_MAX);
    std::fill(part.hi.begin(), part.hi.end(), INT32_MIN);
  }

  static void FullRegion(Part& part) {
    std::fill(part.lo.begin(), part.lo.end(), part.rect.x0);
    std::fill(part.hi.begin(), part.hi.end(), part.rect.x1);
  }

  static void AddSpan(Part& part, int y, int a, int b) {
    a = std::max(a, part.rect.x0), b = std::min(b, part.rect.x1);
    if (a >= b || y < part.rect.y0 || y >= part.rect.y1) return;
    const size_t r = static_cast<size_t>(y - part.rect.y0);
    part.lo[r] = std::min(part.lo[r], a), part.hi[r] = std::max(part.hi[r], b);
  }

  static void AddBox(Part& part, const Box& box) {
    for (int y = box.y0; y < box.y1; ++y) AddSpan(part, y, box.x0, box.x1);
  }

  static void AddFoot(Part& part, const Foot& f) {
    if (f.kind == Foot::kBlit || f.kind == Foot::kSprite)
      for (size_t i = 0; i < f.spans.size(); ++i)
        AddSpan(part, f.spans_y + static_cast<int>(i), f.spans[i].first, f.spans[i].second);
    else if (f.kind == Foot::kText)
      AddBox(part, f.box);
  }

  static bool Touches(const Part& part, const Box& box) {
    for (int y = box.y0; y < box.y1; ++y) {
      const size_t r = static_cast<size_t>(y - part.rect.y0);
      if (part.lo[r] < box.x1 && part.hi[r] > box.x0) return true;
    }
    return false;
  }

  // ------------------------------------------------------------ drawing

  static uint32_t* Row(Picture& pic, int y) { return pic.image.pixels.data() + static_cast<size_t>(y) * pic.width; }

  // The foot's placement over the pixels of its spans that are to be drawn.
  void DrawSpans(Picture& pic, const Part& part, const Foot& f) {
    if (f.spans.empty()) return;
    const size_t r0 = static_cast<size_t>(f.spans_y - part.rect.y0);
    blit::BlitSpans(f.placement, f.texture->texture, f.spans_y, static_cast<int>(f.spans.size()), f.spans.data(),
                    part.lo.data() + r0, part.hi.data() + r0, Row(pic, f.spans_y), static_cast<size_t>(pic.width));
    if (!sample_map || blit::TexelOnPixel(f.placement)) return;
    for (size_t i = 0; i < f.spans.size(); ++i) {
      const int y = f.spans_y + static_cast<int>(i);
      const int a = std::max(f.spans[i].first, part.lo[r0 + i]), b = std::min(f.spans[i].second, part.hi[r0 + i]);
      if (a < b) MarkSampled(pic, f.placement, f.texture->texture, y, a, b, nullptr);
    }
  }

  // Measurements only: of the pixels [a, b) of row y just drawn (with
  // `mask`, those whose mask byte is set), those where the bitmap shows:
  // the sample is not wholly transparent. A transparent sample leaves the
  // pixel as it was (black or white alike), so the row is drawn again onto
  // a black row and a white one, and a pixel is a sample where either
  // changed.
  void MarkSampled(const Picture& pic, const blit::Placement& pl, const blit::Texture& tex, int y, int a, int b,
                   const uint8_t* mask) {
    // Rows as wide as the picture's.
    if (mark_black.size() < static_cast<size_t>(pic.width)) mark_black.resize(pic.width), mark_white.resize(pic.width);
    std::fill(mark_black.begin() + a, mark_black.begin() + b, 0u);
    std::fill(mark_white.begin() + a, mark_white.begin() + b, 0x00FFFFFFu);
    blit::BlitRow(pl, tex, y, a, b, mark_black.data(), mask);
    blit::BlitRow(pl, tex, y, a, b, mark_white.data(), mask);
    uint8_t* row = sample_map->data() + static_cast<size_t>(y) * pic.width;
    for (int x = a; x < b; ++x)
      if (mark_black[x] != 0 || mark_white[x] != 0x00FFFFFFu) row[x] = 1;
  }
  std::vector<uint32_t> mark_black, mark_white;

  void DrawSpriteCard(Picture& pic, const Part& part, const Foot& f) {
    const blit::Placement& pl = f.card;
    if (pl.empty()) return;
    const WindowMask& m = *f.mask;
    const int y0 = std::max(pl.y0, part.rect.y0), y1 = std::min(pl.y1, part.rect.y1);
    if (y0 >= y1) return;
    card_spans.resize(static_cast<size_t>(y1 - y0));  // grown once, then kept
    blit::RowSpans(pl, y0, y1, card_spans.data());
    for (int y = y0; y < y1; ++y) {
      const size_t r = static_cast<size_t>(y - part.rect.y0);
      if (part.lo[r] >= part.hi[r]) continue;
      const int64_t my = (f.m0y + static_cast<int64_t>(y - part.rect.y0) * f.mstep) >> 16;
      if (my < m.crop.y || my >= m.crop.y + m.crop.height || m.lo[my] >= m.hi[my]) continue;
      auto [a, b] = card_spans[static_cast<size_t>(y - y0)];
      a = std::max(a, part.lo[r]), b = std::min(b, part.hi[r]);
      if (a >= b) continue;
      // Only the columns of the window's row from its first window pixel to
      // its last can let the card through (pixel x reads mask column mx >> 16).
      const int64_t c0 = int64_t{m.lo[my]} << 16, c1 = int64_t{m.hi[my]} << 16;
      int64_t mx = f.m0x + static_cast<int64_t>(a - part.rect.x0) * f.mstep;
      if (mx < c0) {
        const int64_t skip = (c0 - mx + f.mstep - 1) / f.mstep;
        a = static_cast<int>(std::min<int64_t>(b, a + skip));
        mx += skip * f.mstep;
      }
      if (a >= b || mx >= c1) continue;
      b = static_cast<int>(std::min<int64_t>(b, a + (c1 - mx + f.mstep - 1) / f.mstep));
      const uint8_t* mrow = m.pixels.data() + static_cast<size_t>(my) * m.width;
      const uint8_t* mask;
      if (f.mstep == 65536) {
        mask = mrow + (mx >> 16);  // pixel on mask pixel
      } else {
        mask_row.resize(static_cast<size_t>(b - a));
        for (int x = a; x < b; ++x, mx += f.mstep) mask_row[x - a] = mrow[mx >> 16];
        mask = mask_row.data();
      }
      blit::BlitRow(pl, f.card_texture->texture, y, a, b, Row(pic, y), mask);
      if (sample_map && !blit::TexelOnPixel(pl)) MarkSampled(pic, pl, f.card_texture->texture, y, a, b, mask);
    }
  }

  static void ClearTopBytes(Picture& pic, const Box& box) {
    const Box b = box.Intersect({0, 0, pic.width, pic.height});
    for (int y = b.y0; y < b.y1; ++y) {
      uint32_t* row = Row(pic, y);
      for (int x = b.x0; x < b.x1; ++x) row[x] &= 0x00FFFFFFu;
    }
  }

  // Sets the cairo context to the part's root-image coordinates, clipped to
  // the root image.
  static void BeginCairo(Picture& pic, const Part& part, const Frame& frame, double scale) {
    cairo_t* cr = pic.cr.get();
    cairo_surface_mark_dirty(pic.surface.get());
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_translate(cr, part.ox, part.oy);
    cairo_scale(cr, scale, scale);
    cairo_rectangle(cr, 0, 0, frame.width, frame.height);
    cairo_clip(cr);
  }

  static void EndCairo(Picture& pic) {
    cairo_restore(pic.cr.get());
    cairo_surface_flush(pic.surface.get());
  }

  // `in_backdrop`: a sprite's window is in the backdrop already (only its
  // card is drawn); for the backdrop, `card` false draws only the window.
  void DrawFoot(Picture& pic, const Part& part, const Frame& frame, const DrawItem& item, const Foot& f,
                const RenderOptions& options, bool in_backdrop = false, bool card = true) {
    switch (f.kind) {
      case Foot::kNone: break;
      case Foot::kBlit: DrawSpans(pic, part, f); break;
      case Foot::kSprite:
        // The window bitmap over what is below, then the turning image
        // through its window.
        if (!in_backdrop) DrawSpans(pic, part, f);
        if (f.mask && card) DrawSpriteCard(pic, part, f);
        break;
      case Foot::kText:
        if (!Touches(part, f.box)) break;
        DrawText(pic, part, frame, item, options);
        break;
    }
  }

  // A string: its glyphs, each rasterised once by cairo (glyph origins
  // fall on whole device pixels, as cairo puts them), added into a coverage
  // mask clipped to the box and the root image, and the colour composited
  // through it as pixman composites a solid colour through a glyph mask.
  // Nothing is allocated once the glyphs are known.
  struct GlyphKey {
    std::string family;
    double size, scale;
    unsigned long index;
    auto operator<=>(const GlyphKey&) const = default;
  };
  struct Glyph {
    int x = 0, y = 0;  // top-left of the coverage from the glyph's origin
    int width = 0, height = 0;
    std::vector<uint8_t> coverage;
  };
  std::map<GlyphKey, Glyph> glyphs;  // at most kMaxGlyphs
  static constexpr size_t kMaxGlyphs = 4096;

  // A face at the size a string's box gives it, with what laying out a
  // string needs (cairo's own figures, asked once): the font's ascent, a
  // digit's advance, and for each ASCII character its glyph, advance and
  // coverage. A string of ASCII characters is then laid out without asking
  // cairo anything; others go through cairo's text_to_glyphs.
  struct ScaledFontDeleter {
    void operator()(cairo_scaled_font_t* f) const { cairo_scaled_font_destroy(f); }
  };
  struct Font {
    std::string name;  // as the module names it
    int height = 0;
    double scale = 0;
    std::string family;
    std::unique_ptr<cairo_scaled_font_t, ScaledFontDeleter> font;
    double size = 0, ascent = 0, digit = 0;  // ascent at size 1
    struct Char {
      bool known = false;
      unsigned long index = 0;
      double advance = 0;
      const Glyph* glyph = nullptr;
    };
    Char ascii[128];
  };
  std::vector<std::unique_ptr<Font>> fonts;  // at most kMaxFonts
  static constexpr size_t kMaxFonts = 64;
  std::vector<cairo_glyph_t> glyph_run;
  std::vector<const Glyph*> run_glyphs;
  std::vector<uint8_t> text_mask;
  std::vector<uint32_t> text_row;
  uint32_t text_colours[256] = {};

  const Glyph& GlyphOf(cairo_scaled_font_t* font, const std::string& family, double size, double scale,
                       unsigned long index) {
    GlyphKey key{family, size, scale, index};
    auto it = glyphs.find(key);
    if (it != glyphs.end()) return it->second;
    cairo_glyph_t one{index, 0, 0};
    cairo_text_extents_t e;
    cairo_scaled_font_glyph_extents(font, &one, 1, &e);
    Glyph g;
    const int ox = 2 - static_cast<int>(std::floor(e.x_bearing * scale));
    const int oy = 2 - static_cast<int>(std::floor(e.y_bearing * scale));
    g.width = static_cast<int>(std::ceil(e.width * scale)) + 5;
    g.height = static_cast<int>(std::ceil(e.height * scale)) + 5;
    g.x = -ox, g.y = -oy;
    if (!(e.width > 0 && e.height > 0) || g.width > 4096 || g.height > 4096) {
      g.width = g.height = 0;
      return glyphs.emplace(std::move(key), std::move(g)).first->second;
    }
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_A8, g.width, g.height));
    CheckSurface(s.get(), "glyph");
    Context cr(cairo_create(s.get()));
    cairo_translate(cr.get(), ox, oy);
    cairo_scale(cr.get(), scale, scale);
    cairo_set_scaled_font(cr.get(), font);
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
    cairo_show_glyphs(cr.get(), &one, 1);
    cr.reset();
    cairo_surface_flush(s.get());
    const unsigned char* data = cairo_image_surface_get_data(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    g.coverage.resize(static_cast<size_t>(g.width) * g.height);
    for (int y = 0; y < g.height; ++y)
      std::memcpy(&g.coverage[static_cast<size_t>(y) * g.width], data + static_cast<size_t>(y) * stride, g.width);
    return glyphs.emplace(std::move(key), std::move(g)).first->second;
  }

  // The font a string's box asks for, made on first use exactly as cairo is
  // asked for it when the string is drawn.
  Font& FontFor(cairo_t* cr, const DrawItem& item, double scale) {
    for (auto& f : fonts)
      if (f->height == item.height && f->scale == scale && f->name == item.font_name) return *f;
    if (fonts.size() >= kMaxFonts) fonts.clear();
    auto f = std::make_unique<Font>();
    f->name = item.font_name, f->height = item.height, f->scale = scale;
    f->family = FontFamilyFor(item.font_name);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_scale(cr, scale, scale);
    SetFontOptions(cr);
    cairo_select_font_face(cr, f->family.c_str(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 1.0);
    cairo_font_extents_t unit;
    cairo_font_extents(cr, &unit);
    f->size = item.height / (unit.ascent + unit.descent);
    f->ascent = unit.ascent;
    cairo_set_font_size(cr, f->size);
    f->font.reset(cairo_scaled_font_reference(cairo_get_scaled_font(cr)));
    cairo_restore(cr);
    cairo_text_extents_t digit;
    cairo_scaled_font_text_extents(f->font.get(), "0", &digit);
    f->digit = digit.x_advance;
    fonts.push_back(std::move(f));
    return *fonts.back();
  }

  // An ASCII character's glyph in the font, as cairo's text_to_glyphs gives
  // it; null when cairo has none for it.
  const Font::Char* CharOf(Font& f, unsigned char c) {
    Font::Char& ch = f.ascii[c];
    if (!ch.known) {
      const char text[2] = {static_cast<char>(c), 0};
      cairo_glyph_t one{};
      cairo_glyph_t* run = &one;
      int n = 1;
      if (cairo_scaled_font_text_to_glyphs(f.font.get(), 0, 0, text, 1, &run, &n, nullptr, nullptr, nullptr) !=
              CAIRO_STATUS_SUCCESS ||
          run != &one || n != 1) {
        if (run != &one) cairo_glyph_free(run);
        return nullptr;
      }
      cairo_text_extents_t e;
      cairo_scaled_font_glyph_extents(f.font.get(), &one, 1, &e);
      ch.index = one.index;
      ch.advance = e.x_advance;
      ch.glyph = &GlyphOf(f.font.get(), f.family, f.size, f.scale, one.index);
      ch.known = true;
    }
    return &ch;
  }

  // Lays the string out in glyph_run and run_glyphs: each glyph where cairo
  // puts it (each after the one before by its advance), then spread into
  // cells. Returns the number of glyphs and sets *total to the row's width;
  // -1 when the text cannot be drawn (not UTF-8).
  int LayOut(Font& f, const std::string& text, double* total) {
    if (glyph_run.size() < text.size() + 1) glyph_run.resize(text.size() + 1);
    if (run_glyphs.size() < text.size() + 1) run_glyphs.resize(text.size() + 1);
    cairo_glyph_t* run = glyph_run.data();
    int n = 0;
    double end = 0;  // what cairo's extents give as the run's advance
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c > 0 && c < 128 && CharOf(f, c);
    if (ascii) {
      double at = 0;
      for (unsigned char c : text) {
        const Font::Char& ch = f.ascii[c];
        run[n] = cairo_glyph_t{ch.index, at, 0};
        run_glyphs[n++] = ch.glyph;
        at += ch.advance;
      }
      end = at;
    } else {
      n = static_cast<int>(glyph_run.size());
      const cairo_status_t status = cairo_scaled_font_text_to_glyphs(
          f.font.get(), 0, 0, text.c_str(), static_cast<int>(text.size()), &run, &n, nullptr, nullptr, nullptr);
      if (status != CAIRO_STATUS_SUCCESS || run != glyph_run.data()) {  // not UTF-8, or no room
        if (run != glyph_run.data()) cairo_glyph_free(run);
        return -1;
      }
      cairo_text_extents_t te;
      cairo_scaled_font_glyph_extents(f.font.get(), run, n, &te);
      end = te.x_advance;
      for (int i = 0; i < n; ++i) run_glyphs[i] = &GlyphOf(f.font.get(), f.family, f.size, f.scale, run[i].index);
    }
    // Each glyph in a cell as wide as a digit (or as itself, if wider),
    // centred in it; the row of cells centred in the box. A proportional
    // face's narrow blank and point then take a digit's place, so numbers
    // padded on the left keep their columns.
    *total = 0;
    for (int i = 0; i < n; ++i) {
      const double advance = (i + 1 < n ? run[i + 1].x : end) - run[i].x;
      const double cell = std::max(advance, f.digit);
      run[i].x = *total + (cell - advance) / 2.0;
      *total += cell;
    }
    return n;
  }

  void DrawText(Picture& pic, const Part& part, const Frame& frame, const DrawItem& item,
                const RenderOptions& options) {
    const double scale = options.scale;
    // The caches stay bounded; nothing of them is held across this point.
    if (glyphs.size() + item.text.size() > kMaxGlyphs) {
      fonts.clear();  // they point into the glyphs
      glyphs.clear();
    }
    Font& font = FontFor(pic.cr.get(), item, scale);
    double total = 0;
    const int n = LayOut(font, item.text, &total);
    if (n < 0) return;  // nothing drawn
    const cairo_glyph_t* run = glyph_run.data();
    const double size = font.size;
    const double x = item.x + (item.width - total) / 2.0;
    const double baseline = item.y + font.ascent * size;
    // The clip: the box and the root image, on whole device pixels.
    auto px = [](double v) { return static_cast<int>(std::floor(std::clamp(v, -1e6, 1e6) + 0.5)); };
    const Box clip = Box{px(part.ox + item.x * scale), px(part.oy + item.y * scale),
                         px(part.ox + (item.x + item.width) * scale), px(part.oy + (item.y + item.height) * scale)}
                         .Intersect(Box{px(part.ox), px(part.oy), px(part.ox + frame.width * scale),
                                        px(part.oy + frame.height * scale)})
                         .Intersect(part.rect);
    if (clip.empty()) return;
    const int cw = clip.x1 - clip.x0;
    text_mask.assign(static_cast<size_t>(cw) * (clip.y1 - clip.y0), 0);
    Box inked{clip.x1, clip.y1, clip.x0, clip.y0};  // where the glyphs fall
    for (int i = 0; i < n; ++i) {
      const Glyph& g = *run_glyphs[i];
      const int gx = px(part.ox + (x + run[i].x) * scale) + g.x, gy = px(part.oy + (baseline + run[i].y) * scale) + g.y;
      const Box at = Box{gx, gy, gx + g.width, gy + g.height}.Intersect(clip);
      if (at.empty()) continue;
      inked = {std::min(inked.x0, at.x0), std::min(inked.y0, at.y0), std::max(inked.x1, at.x1),
               std::max(inked.y1, at.y1)};
      for (int y = at.y0; y < at.y1; ++y) {
        const uint8_t* from = &g.coverage[static_cast<size_t>(y - gy) * g.width - gx];
        uint8_t* to = &text_mask[static_cast<size_t>(y - clip.y0) * cw - clip.x0];
        for (int xx = at.x0; xx < at.x1; ++xx) to[xx] = static_cast<uint8_t>(std::min(255, to[xx] + from[xx]));
      }
    }
    // The colour as cairo hands it to pixman (16 bits, then the top 8).
    const Light light = LightOf(LightingOf(options, item.image_flags));
    auto channel = [](uint32_t v, double k) {
      return static_cast<uint32_t>(static_cast<double>(v) / 255.0 * k * (65536.0 - 1e-5)) >> 8;
    };
    const uint32_t colour[3] = {channel(item.text_color >> 16 & 0xFF, light.b),
                                channel(item.text_color >> 8 & 0xFF, light.g),
                                channel(item.text_color & 0xFF, light.r)};  // b, g, r
    // The colour through each coverage value: premultiplied, alpha the
    // coverage, each channel rounded as pixman multiplies.
    auto mul = [](uint32_t a, uint32_t b) {
      const uint32_t t = a * b + 0x80;
      return (t + (t >> 8)) >> 8;
    };
    for (uint32_t m = 0; m < 256; ++m)
      text_colours[m] = m << 24 | mul(colour[2], m) << 16 | mul(colour[1], m) << 8 | mul(colour[0], m);
    text_row.resize(static_cast<size_t>(cw));
    for (int y = inked.y0; y < inked.y1; ++y) {
      const uint8_t* m = &text_mask[static_cast<size_t>(y - clip.y0) * cw - clip.x0];
      for (int xx = inked.x0; xx < inked.x1; ++xx) text_row[xx - inked.x0] = text_colours[m[xx]];
      blit::OverRow(text_row.data(), inked.x1 - inked.x0, Row(pic, y) + inked.x0);
    }
  }

  static void DrawOverlay(cairo_t* cr, const Frame& frame, const std::vector<MouseArea>& areas,
                          const RenderOptions& options) {
    const double line = 2.0 / options.scale;  // two device pixels
    SetFontOptions(cr);
    cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 11.0 / options.scale * std::max(1.0, options.scale * 0.75));
    struct Label {
      std::string text;
      double colour[3];
      double pad, ascent;
      LabelBox box;
    };
    std::vector<Label> labels;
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
      // an area that share a corner do not hide each other's label; labels
      // that would still cover each other move apart (PlaceLabels).
      const double ly = area.type == gauge::MOUSE_GROUP ? y + h - line - fe.height - 2 * pad : y + line;
      labels.push_back(
          {label, {c[0], c[1], c[2]}, pad, fe.ascent, {x + line, ly, te.x_advance + 2 * pad, fe.height + 2 * pad}});
      cairo_restore(cr);
    }
    std::vector<LabelBox> wanted;
    for (const Label& l : labels) wanted.push_back(l.box);
    const std::vector<LabelBox> placed = PlaceLabels(wanted, frame.width, frame.height);
    for (size_t i = 0; i < labels.size(); ++i) {
      const Label& l = labels[i];
      const LabelBox& b = placed[i];
      cairo_rectangle(cr, b.x, b.y, b.w, b.h);
      cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
      cairo_fill(cr);
      cairo_move_to(cr, b.x + l.pad, b.y + l.pad + l.ascent);
      cairo_set_source_rgb(cr, l.colour[0], l.colour[1], l.colour[2]);
      cairo_show_text(cr, l.text.c_str());
    }
  }

  // ------------------------------------------------------------ parts

  void DrawPart(Picture& pic, Part& part, const Frame& frame, size_t prefix, const std::vector<MouseArea>* areas,
                const RenderOptions& options) {
    const bool overlay = options.mouse_overlay && areas;
    const size_t n = frame.items.size() - prefix;
    // Grown, never shrunk: a Foot keeps its row spans' storage from frame to
    // frame, and one destroyed when the item count dropped would allocate
    // again when it rose.
    std::vector<Foot>& feet = part.next_feet;
    if (feet.size() < n) feet.resize(n);
    const bool full = !part.valid || overlay || part.overlay_drawn;
    const size_t old = part.items.size();
    if (full) {
      FullRegion(part);
      for (size_t i = 0; i < n; ++i) FootOf(feet[i], part, frame.items[prefix + i], options);
    } else {
      ClearRegion(part);
      for (size_t i = 0; i < std::max(old, n); ++i) {
        if (i < old && i < n && SameDrawing(part.items[i], frame.items[prefix + i])) {
          std::swap(feet[i], part.feet[i]);  // drawn as last time, where it was
          continue;
        }
        if (i < old) AddFoot(part, part.feet[i]);
        if (i < n) {
          FootOf(feet[i], part, frame.items[prefix + i], options);
          AddFoot(part, feet[i]);
        }
      }
      // A string is drawn whole (its glyphs do not stop at a row's span),
      // so a string the region touches joins it (and may bring in another).
      text_added.assign(n, 0);
      for (bool grew = true; grew;) {
        grew = false;
        for (size_t i = 0; i < n; ++i)
          if (feet[i].kind == Foot::kText && !text_added[i] && Touches(part, feet[i].box)) {
            AddBox(part, feet[i].box);
            text_added[i] = 1;
            grew = true;
          }
      }
    }
    for (int y = part.rect.y0; y < part.rect.y1; ++y) {
      const size_t r = static_cast<size_t>(y - part.rect.y0);
      if (part.lo[r] >= part.hi[r]) continue;
      const size_t at = static_cast<size_t>(y) * pic.width + part.lo[r];
      std::memcpy(pic.image.pixels.data() + at, pic.backdrop.data() + at,
                  static_cast<size_t>(part.hi[r] - part.lo[r]) * sizeof(uint32_t));
    }
    for (size_t i = 0; i < n; ++i)
      DrawFoot(pic, part, frame, frame.items[prefix + i], feet[i], options, i == 0 && part.window_in_backdrop);
    if (overlay) {
      BeginCairo(pic, part, frame, options.scale);
      DrawOverlay(pic.cr.get(), frame, *areas, options);
      EndCairo(pic);
      ClearTopBytes(pic, part.rect);
    }
    part.items.assign(frame.items.begin() + static_cast<ptrdiff_t>(prefix), frame.items.end());
    std::swap(part.feet, feet);
    part.valid = true;
    part.overlay_drawn = overlay;
  }

  static bool PrefixMatches(const Part& part, const Frame& frame, size_t prefix) {
    if (part.frame_width != frame.width || part.frame_height != frame.height || part.prefix.size() != prefix)
      return false;
    for (size_t i = 0; i < prefix; ++i) {
      const DrawItem& d = frame.items[i];
      if (!(part.prefix[i] == PrefixItem{d.bitmap, d.x, d.y, d.image_flags})) return false;
    }
    if (part.window_in_backdrop != WindowInBackdrop(frame, prefix)) return false;
    if (!part.window_in_backdrop) return true;
    const DrawItem& s = frame.items[prefix];
    return part.window == PrefixItem{s.window, s.x, s.y, s.image_flags};
  }

  static void PlacePart(Part& part, const Frame& frame, double ox, double oy, double scale, int width, int height) {
    part.ox = ox, part.oy = oy;
    auto round = [](double v) { return static_cast<int>(std::lround(std::clamp(v, -1e6, 1e6))); };
    part.rect = Box{round(ox), round(oy), round(ox + frame.width * scale), round(oy + frame.height * scale)}.Intersect(
        {0, 0, width, height});
    if (part.rect.empty()) part.rect = {0, 0, 0, 0};
    part.lo.assign(static_cast<size_t>(part.rect.y1 - part.rect.y0), 0);
    part.hi.assign(part.lo.size(), 0);
    part.frame_width = frame.width, part.frame_height = frame.height;
    part.prefix.clear();
    part.window_in_backdrop = false;
    part.items.clear();
    part.feet.clear();
    part.valid = false;
    part.overlay_drawn = false;
  }

  // A new picture of the size, its pixels black, cairo's view of them made.
  static void NewImage(Picture& pic, int width, int height) {
    pic.cr.reset();
    pic.surface.reset();
    pic.width = width, pic.height = height;
    pic.image.width = width, pic.image.height = height;
    pic.image.pixels.assign(static_cast<size_t>(width) * height, 0);
    if (cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width) != width * 4)
      throw std::runtime_error("picture: unexpected row stride");
    pic.surface.reset(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pic.image.pixels.data()),
                                                          CAIRO_FORMAT_RGB24, width, height, width * 4));
    CheckSurface(pic.surface.get(), "picture");
    pic.cr.reset(cairo_create(pic.surface.get()));
  }

  // Draws a part's static prefix (onto the backdrop being made).
  void DrawPrefix(Picture& pic, Part& part, const Frame& frame, size_t prefix, const RenderOptions& options) {
    // The backdrop is put back by copying, never sampled again: nothing of
    // it goes into the sample map (which is not yet sized to the picture).
    std::vector<uint8_t>* const map = std::exchange(sample_map, nullptr);
    DrawBackdrop(pic, part, frame, prefix, options);
    sample_map = map;
  }

  void DrawBackdrop(Picture& pic, Part& part, const Frame& frame, size_t prefix, const RenderOptions& options) {
    FullRegion(part);
    for (size_t i = 0; i < prefix; ++i) {
      const DrawItem& d = frame.items[i];
      part.prefix.push_back({d.bitmap, d.x, d.y, d.image_flags});
      FootOf(prefix_foot, part, d, options);
      DrawFoot(pic, part, frame, d, prefix_foot, options);
    }
    if (WindowInBackdrop(frame, prefix)) {
      const DrawItem& s = frame.items[prefix];
      part.window_in_backdrop = true;
      part.window = {s.window, s.x, s.y, s.image_flags};
      FootOf(prefix_foot, part, s, options);
      DrawFoot(pic, part, frame, s, prefix_foot, options, false, false);
    }
  }

  void FinishBackdrop(Picture& pic) {
    cairo_surface_flush(pic.surface.get());
    for (uint32_t& p : pic.image.pixels) p &= 0x00FFFFFFu;
    pic.backdrop = pic.image.pixels;
  }

  void StartSampleMap(const Picture& pic) {
    if (sample_map) sample_map->assign(static_cast<size_t>(pic.width) * pic.height, 0);
  }

  const Image& DrawFrame(const Frame& frame, const RenderOptions& options, const std::vector<MouseArea>* areas) {
    if (!(options.scale > 0)) throw std::invalid_argument("render scale must be positive");
    const int w = std::max(1, static_cast<int>(std::ceil(frame.width * options.scale)));
    const int h = std::max(1, static_cast<int>(std::ceil(frame.height * options.scale)));
    const size_t prefix = StaticPrefix(frame);
    Picture* pic = nullptr;
    for (auto& p : frames)
      if (p->gauge == frame.gauge && p->width == w && p->height == h && p->scale == options.scale &&
          p->night == options.night)
        pic = p.get();
    if (!pic) {
      if (frames.size() >= kMaxFramePictures)
        frames.erase(std::min_element(frames.begin(), frames.end(),
                                      [](const auto& a, const auto& b) { return a->used < b->used; }));
      frames.push_back(std::make_unique<Picture>());
      pic = frames.back().get();
      pic->gauge = frame.gauge;
      pic->scale = options.scale;
      pic->night = options.night;
      pic->parts.resize(1);
    }
    pic->used = ++clock;
    Part& part = pic->parts[0];
    if (pic->image.pixels.empty() || !PrefixMatches(part, frame, prefix)) {
      NewImage(*pic, w, h);
      PlacePart(part, frame, 0, 0, options.scale, w, h);
      DrawPrefix(*pic, part, frame, prefix, options);
      FinishBackdrop(*pic);
    }
    StartSampleMap(*pic);
    DrawPart(*pic, part, frame, prefix, areas, options);
    return pic->image;
  }

  const Image& DrawPanel(const std::vector<PanelEntry>& entries, const RenderOptions& options) {
    if (!(options.scale > 0)) throw std::invalid_argument("render scale must be positive");
    double width = kPanelMargin, height = 0;
    for (const PanelEntry& e : entries) {
      width += e.frame->width * options.scale + kPanelGap;
      height = std::max(height, e.frame->height * options.scale);
    }
    width += kPanelMargin - (entries.empty() ? 0 : kPanelGap);
    height += 2 * kPanelMargin + kPanelLabelSpace;
    const int pw = static_cast<int>(std::ceil(width)), ph = static_cast<int>(std::ceil(height));
    if (!panel) panel = std::make_unique<Picture>();
    Picture& pic = *panel;
    bool same = !pic.image.pixels.empty() && pic.width == pw && pic.height == ph && pic.scale == options.scale &&
                pic.night == options.night && pic.parts.size() == entries.size();
    for (size_t i = 0; same && i < entries.size(); ++i)
      same = pic.labels[i] == entries[i].label &&
             PrefixMatches(pic.parts[i], *entries[i].frame, StaticPrefix(*entries[i].frame));
    if (!same) {
      // The panel's colour, the labels and every instrument's static prefix
      // make the backdrop. The labels lie outside the instruments.
      NewImage(pic, pw, ph);
      pic.scale = options.scale;
      pic.night = options.night;
      pic.labels.clear();
      pic.parts.assign(entries.size(), Part{});
      cairo_t* cr = pic.cr.get();
      // At night the panel itself is unlit: only the lamps' spill.
      const Light panel_light = LightOf(options.night ? Lighting::NightDim : Lighting::Day);
      cairo_set_source_rgb(cr, kPanelBackground[0] * panel_light.r, kPanelBackground[1] * panel_light.g,
                           kPanelBackground[2] * panel_light.b);
      cairo_paint(cr);
      cairo_surface_flush(pic.surface.get());
      double x = kPanelMargin;
      for (size_t i = 0; i < entries.size(); ++i) {
        const PanelEntry& e = entries[i];
        const Frame& frame = *e.frame;
        const double w = frame.width * options.scale, h = frame.height * options.scale;
        pic.labels.push_back(e.label);
        PlacePart(pic.parts[i], frame, x, kPanelMargin, options.scale, pw, ph);
        DrawPrefix(pic, pic.parts[i], frame, StaticPrefix(frame), options);
        cairo_surface_mark_dirty(pic.surface.get());
        cairo_save(cr);
        SetFontOptions(cr);
        cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, kPanelLabelSize);
        cairo_text_extents_t te;
        cairo_text_extents(cr, e.label.c_str(), &te);
        cairo_move_to(cr, x + (w - te.x_advance) / 2, kPanelMargin + h + kPanelLabelSpace * 0.75);
        cairo_set_source_rgb(cr, 0.85, 0.85, 0.82);
        cairo_show_text(cr, e.label.c_str());
        cairo_restore(cr);
        cairo_surface_flush(pic.surface.get());
        x += w + kPanelGap;
      }
      FinishBackdrop(pic);
    }
    StartSampleMap(pic);
    for (size_t i = 0; i < entries.size(); ++i)
      DrawPart(pic, pic.parts[i], *entries[i].frame, StaticPrefix(*entries[i].frame), entries[i].areas, options);
    return pic.image;
  }
};

Renderer::Renderer() : impl_(std::make_unique<Impl>()) {}

void Renderer::MarkSamples(std::vector<uint8_t>* map) { impl_->sample_map = map; }
Renderer::~Renderer() = default;

void Renderer::ClearCache() {
  impl_->frames.clear();
  impl_->panel.reset();
  impl_->textures.clear();
  impl_->masks.clear();
}

const Image& Renderer::DrawFrame(const Frame& frame, const RenderOptions& options,
                                 const std::vector<MouseArea>* areas) {
  return impl_->DrawFrame(frame, options, areas);
}

const Image& Renderer::DrawPanel(const std::vector<PanelEntry>& entries, const RenderOptions& options) {
  return impl_->DrawPanel(entries, options);
}

Image Renderer::RenderFrame(const Frame& frame, const RenderOptions& options, const std::vector<MouseArea>* areas) {
  return DrawFrame(frame, options, areas);
}

Image Renderer::RenderPanel(const std::vector<PanelEntry>& entries, const RenderOptions& options) {
  return DrawPanel(entries, options);
}

Image RenderFrame(const Frame& frame, const RenderOptions& options, const std::vector<MouseArea>* areas) {
  return Renderer().RenderFrame(frame, options, areas);
}

Image RenderPanel(const std::vector<PanelEntry>& entries, const RenderOptions& options) {
  return Renderer().RenderPanel(entries, options);
}

cairo_surface_t* NewSurface(const Image& image) {
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height));
  CheckSurface(s.get(), "picture");
  cairo_surface_flush(s.get());
  unsigned char* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  for (int y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < image.width; ++x) row[x] = 0xFF000000u | image.pixels[static_cast<size_t>(y) * image.width + x];
  }
  cairo_surface_mark_dirty(s.get());
  return s.release();
}

void WritePng(const Image& image, const std::string& path) {
  std::string png;
  try {
    png = ToPng(image);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot write " + path + ": " + e.what());
  }
  files::WriteFile(path, png);
}

PictureSize PngSize(std::string_view bytes, int max_side) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 8 || std::memcmp(b, kSignature, 8) != 0) throw std::runtime_error("not a PNG file");
  auto be32 = [&](size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
  };
  if (bytes.size() < 8 + 8 + 13 || be32(8) != 13 || std::memcmp(b + 12, "IHDR", 4) != 0)
    throw std::runtime_error("a PNG file without its header (IHDR) first");
  const uint32_t width = be32(16), height = be32(20);
  if (width == 0 || height == 0) throw std::runtime_error("a PNG file of no pixels");
  if (width > static_cast<uint32_t>(max_side) || height > static_cast<uint32_t>(max_side) ||
      int64_t{width} * height > kMaxPicturePixels)
    throw std::runtime_error("is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, more than " +
                             std::to_string(max_side) + " across or down or " + std::to_string(kMaxPicturePixels) +
                             " in all");
  return {static_cast<int>(width), static_cast<int>(height)};
}

Image DecodePng(std::string_view bytes, int max_side) {
  const PictureSize size = PngSize(bytes, max_side);
  struct Reader {
    std::string_view bytes;
    size_t at = 0;
    static cairo_status_t Read(void* closure, unsigned char* data, unsigned int length) {
      auto* r = static_cast<Reader*>(closure);
      if (r->bytes.size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
      std::memcpy(data, r->bytes.data() + r->at, length);
      r->at += length;
      return CAIRO_STATUS_SUCCESS;
    }
  } reader{bytes};
  Surface s(cairo_image_surface_create_from_png_stream(&Reader::Read, &reader));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(std::string("cannot decode the PNG: ") +
                             cairo_status_to_string(cairo_surface_status(s.get())));
  Image image = ToImage(s.get());
  if (image.width != size.width || image.height != size.height)
    throw std::runtime_error("cannot decode the PNG: its pixels are not the size its header gives");
  return image;
}

Image ReadPng(const std::string& path, int max_side) {
  const std::string bytes = files::ReadFile(path, files::PICTURE_LIMIT, "picture");
  try {
    return DecodePng(bytes, max_side);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(files::Printable(path) + ": " + e.what());
  }
}

std::vector<LabelBox> PlaceLabels(const std::vector<LabelBox>& wanted, double width, double height) {
  std::vector<LabelBox> placed;
  placed.reserve(wanted.size());
  auto overlaps = [&](const LabelBox& b) {
    for (const LabelBox& p : placed)
      if (b.x < p.x + p.w && p.x < b.x + b.w && b.y < p.y + p.h && p.y < b.y + b.h) return true;
    return false;
  };
  for (const LabelBox& want : wanted) {
    LabelBox b = want;
    b.x = std::clamp(b.x, 0.0, std::max(0.0, width - b.w));
    const double top = std::max(0.0, height - b.h);
    b.y = std::clamp(b.y, 0.0, top);
    LabelBox chosen = b;
    // Down and up by a label's height in turn, as far as the instrument goes.
    const int steps = b.h > 0 ? static_cast<int>(height / b.h) + 1 : 0;
    for (int k = 0; k <= steps; ++k) {
      bool found = false;
      for (int sign : {1, -1}) {
        LabelBox c = b;
        c.y = b.y + sign * k * b.h;
        if (c.y < 0 || c.y > top) continue;
        if (!overlaps(c)) {
          chosen = c;
          found = true;
          break;
        }
      }
      if (found) break;
    }
    placed.push_back(chosen);
  }
  return placed;
}

}  // namespace host::render
