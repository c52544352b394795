/*
 * Turns each instrument's drawn frame into JSON draw lists for the page and names the bitmaps they
 * use by a hash of their pixels. ListFrame walks a frame's items in order, putting the leading run
 * of static images into `back` and everything after into `items`, and asks ImageStore::NameOf for
 * each bitmap. NameOf lights the pixels, crops them when asked, hashes them, encodes each distinct
 * image to PNG once and remembers the name per bitmap address. StreamMessage compares each
 * instrument's lists with those last sent and writes only what changed. Workbench::DisplayList
 * gathers every instrument under the workbench's lock, and WaitForCycle lets a caller block until
 * a newer cycle.
 */
#include "display_list.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "render.h"
#include "workbench.h"

using nlohmann::json;

namespace workbench {
namespace {

constexpr uint32_t kTransparentBlack = 1u << 0;  // image flag bit 0
constexpr uint32_t kLitAtNight = 1u << 2;        // image flag bit 2
// Pure white window pixels are the ones that let the card through; Pixels turns exactly these into
// the opaque part of a window mask.
constexpr host::Rgb kWindowColour{1, 1, 1};

// By day every channel is 1; by night each channel is the lamp's colour, further multiplied by
// kNightDim unless the item carries the lit-at-night flag.
void LightOf(bool night, uint32_t flags, double light[3]) {
  for (int c = 0; c < 3; ++c)
    light[c] = !night ? 1.0 : host::render::kNightLamp[c] * ((flags & kLitAtNight) ? 1.0 : host::render::kNightDim);
}

// FNV-1a, 64 bits: stable from run to run, so a page's cached images stay right.
uint64_t Hash(const void* data, size_t n, uint64_t h = 1469598103934665603ull) {
  const auto* p = static_cast<const unsigned char*>(data);
  // The h parameter lets hashes chain: NameOf hashes the image size first and feeds that result in
  // as the seed for the pixels.
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// The bitmap's pixels as drawn, premultiplied ARGB (alpha 0 or 255): lit
// as the renderer lights its textures, black transparent when asked, or the
// window mask (opaque exactly where the window lets the card through).
std::vector<uint32_t> Pixels(const host::Bitmap& b, ImageStore::Kind kind, const double light[3]) {
  // Starts all zero, which is a fully transparent pixel in premultiplied ARGB.
  std::vector<uint32_t> out(static_cast<size_t>(b.width) * b.height, 0);
  // Rounds each channel scaled by its light; by day (k = 1) a value comes out unchanged.
  auto channel = [](uint8_t v, double k) { return static_cast<uint32_t>(std::lround(v * k)); };
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) {
      const host::Rgb c = b.At(x, y);
      uint32_t& p = out[static_cast<size_t>(y) * b.width + x];
      // A mask ignores the lighting and every colour but pure white: white becomes 0xFFFFFFFF,
      // anything else stays transparent.
      if (kind == ImageStore::Kind::WindowMask) {
        p = c == kWindowColour ? 0xFFFFFFFFu : 0;
      } else if (kind == ImageStore::Kind::TransparentBlack && c == host::Rgb{}) {
        p = 0;
      } else {
        // Alpha is always 255 here, so the channels need no premultiplying.
        p = 0xFF000000u | channel(c.r, light[0]) << 16 | channel(c.g, light[1]) << 8 | channel(c.b, light[2]);
      }
    }
  return out;
}

std::string ToPng(std::vector<uint32_t>& pixels, int width, int height) {
  // Cairo draws straight from the vector's buffer, so the vector must outlive the surface,
  // destroyed below; the stride of width * 4 matches the tightly packed ARGB32 rows Pixels builds.
  cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                                           CAIRO_FORMAT_ARGB32, width, height, width * 4);
  std::string png;
  cairo_status_t status = cairo_surface_status(s);
  // A surface that failed to be created skips encoding, and its status is reported by the throw
  // below.
  if (status == CAIRO_STATUS_SUCCESS)
    status = cairo_surface_write_to_png_stream(
        s,
        [](void* closure, const unsigned char* bytes, unsigned int length) {
          // Cairo hands the PNG over in pieces; each is appended to the string passed as the
          // closure.
          static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), length);
          return CAIRO_STATUS_SUCCESS;
        },
        &png);
  cairo_surface_destroy(s);
  if (status != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(std::string("cannot encode an image: ") + cairo_status_to_string(status));
  return png;
}

// A number as JSON takes it: not a number and the infinities are null (the
// page draws nothing for them, as the renderer does).
json Number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// The colour is BGR with red in the low byte. Each channel goes to 16 bits and keeps the top 8: v
// = 128, k = 1 gives 128 / 255 * 65535.99999 ≈ 32896, and 32896 >> 8 = 128; v = 255 gives 65535 >>
// 8 = 255. The min caps the result at 255 should k exceed 1.
std::string Colour(uint32_t bgr, const double light[3]) {
  // As the renderer hands a string's colour to pixman: 16 bits, then the top 8.
  auto channel = [](uint32_t v, double k) {
    return std::min(
        255u, static_cast<unsigned>(static_cast<uint32_t>(static_cast<double>(v) / 255.0 * k * (65536.0 - 1e-5)) >> 8));
  };
  char text[16];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", channel(bgr & 0xFF, light[0]), channel(bgr >> 8 & 0xFF, light[1]),
                channel(bgr >> 16 & 0xFF, light[2]));
  return text;
}

// A page's item: the kind's letter, then its fields as the table in
// frame.h lists them (the page reads them by those names).
json Item(host::DrawKind kind, std::initializer_list<json> fields) {
  // A count that differs from the kind's table is a mismatch inside this file, hence logic_error
  // rather than a refusal; an image item comes out as ["i", name, x, y].
  const host::DrawKindInfo& info = host::KindInfo(kind);
  if (fields.size() != host::FieldCount(info))
    throw std::logic_error(std::string("a ") + info.name + " item has " + std::to_string(host::FieldCount(info)) +
                           " fields, not " + std::to_string(fields.size()));
  json item = json::array({std::string(1, info.letter)});
  for (const json& f : fields) item.push_back(f);
  return item;
}

// Stops at the first pixel that passes `keep`, so a window with a visible pixel near the top is
// answered quickly.
bool AnyPixel(const host::Bitmap& b, bool (*keep)(host::Rgb)) {
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      if (keep(b.At(x, y))) return true;
  return false;
}

}  // namespace

std::string ImageStore::NameOf(const host::Bitmap& bitmap, Kind kind, const double light[3],
                               std::pair<int, int>* crop) {
  // Opaque images are never cut, even when a crop is asked for; their crop comes back as (0, 0).
  const bool cropped = crop && kind != Kind::Opaque;
  // Names are looked up by the bitmap's address with kind, light and cropping, so a bitmap's
  // pixels are read only the first time for each combination until ForgetBitmaps clears the map.
  Key key{&bitmap, kind, {light[0], light[1], light[2]}, cropped};
  // Pixels ignores the light for a mask, so the key drops it and day and night share one entry.
  if (kind == Kind::WindowMask) key.light[0] = key.light[1] = key.light[2] = 1;  // the same by night
  auto it = names_.find(key);
  if (it != names_.end()) {
    if (crop) *crop = it->second.second;
    return it->second.first;
  }
  std::vector<uint32_t> pixels = Pixels(bitmap, kind, light);
  int x0 = 0, y0 = 0, width = bitmap.width, height = bitmap.height;
  // Cuts to the bounding box of the non-zero pixels: a 10 by 10 bitmap whose only visible pixels
  // are at (3, 4) and (6, 7) becomes a 4 by 4 image, and the crop starts at (3, 4).
  if (cropped) {
    int x1 = -1, y1 = -1;
    x0 = width, y0 = height;
    for (int y = 0; y < bitmap.height; ++y)
      for (int x = 0; x < bitmap.width; ++x)
        if (pixels[static_cast<size_t>(y) * bitmap.width + x]) {
          x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    // With no visible pixel the box would be empty; one transparent pixel at (0, 0) keeps the PNG
    // valid.
    if (x1 < 0) x0 = y0 = 0, x1 = y1 = 0;  // nothing shows: one transparent pixel
    width = x1 - x0 + 1, height = y1 - y0 + 1;
    std::vector<uint32_t> part(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
      std::copy_n(&pixels[static_cast<size_t>(y + y0) * bitmap.width + x0], width,
                  &part[static_cast<size_t>(y) * width]);
    pixels = std::move(part);
  }
  const int size[2] = {width, height};
  // Hashing the size first keeps equal pixel bytes of different shapes apart: 2 by 1 and 1 by 2
  // get different names.
  const uint64_t h = Hash(pixels.data(), pixels.size() * sizeof(uint32_t), Hash(size, sizeof size));
  char name[17];
  // 16 hex digits and the terminating NUL fill the 17 bytes.
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
  {
    // images_ and bytes_ are shared with Get, which may run on another thread without the
    // workbench's lock.
    std::lock_guard lock(mutex_);
    if (!images_.count(name)) {
      auto png = std::make_shared<const std::string>(ToPng(pixels, width, height));
      // Adding this PNG would pass kMaxBytes, so every stored image is dropped and the count
      // starts again from this one.
      if (bytes_ + png->size() > kMaxBytes) {
        images_.clear();
        bytes_ = 0;
      }
      bytes_ += png->size();
      images_.emplace(name, std::move(png));
    }
  }
  // The crop start is kept with the name so a later cache hit can hand it back without touching
  // the pixels.
  names_.emplace(key, std::make_pair(std::string(name), std::make_pair(x0, y0)));
  if (crop) *crop = {x0, y0};
  return name;
}

std::shared_ptr<const std::string> ImageStore::Get(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = images_.find(name);
  return it == images_.end() ? nullptr : it->second;
}

// Only the address map is cleared, so a new bitmap at a reused address is hashed again instead of
// getting an old name; the PNGs stay.
void ImageStore::ForgetBitmaps() { names_.clear(); }

size_t ImageStore::bytes() {
  std::lock_guard lock(mutex_);
  return bytes_;
}

GaugeList ListFrame(const host::Frame& frame, bool night, ImageStore& store) {
  GaugeList list;
  list.name = frame.gauge;
  list.width = frame.width;
  list.height = frame.height;
  json back = json::array(), items = json::array();
  bool in_back = true;
  // in_back stays true only until the first item that is not a static image: Static, Static,
  // Needle, Static gives two items in back and two in items.
  for (const host::DrawItem& item : frame.items) {
    if (item.kind != host::DrawKind::StaticImage) in_back = false;
    json& to = in_back ? back : items;
    double light[3];
    LightOf(night, item.image_flags, light);
    // Bit 0 of the item's flags chooses whether black is drawn transparent.
    const auto kind =
        (item.image_flags & kTransparentBlack) ? ImageStore::Kind::TransparentBlack : ImageStore::Kind::Opaque;
    switch (item.kind) {
      case host::DrawKind::StaticImage:
      case host::DrawKind::Icon:
        if (item.bitmap) {
          std::pair<int, int> c;
          const std::string name = store.NameOf(*item.bitmap, kind, light, &c);
          // Adds the crop start to the position so the cut image lands where the whole bitmap
          // would have: at x = 10 with a cut from x = 4 it is placed at 14.
          to.push_back(Item(item.kind, {name, item.x + c.first, item.y + c.second}));
        }
        break;
      case host::DrawKind::Needle:
        if (item.bitmap) {
          std::pair<int, int> c;
          const std::string name = store.NameOf(*item.bitmap, kind, light, &c);
          // The needle's position stays put and its pivot, given inside the image, moves with the
          // cut: offset_x 20 with a cut from 5 becomes 15.
          to.push_back(Item(item.kind, {name, item.x, item.y, item.offset_x - c.first, item.offset_y - c.second,
                                        Number(item.angle)}));
        }
        break;
      case host::DrawKind::Sprite: {
        // Without a visible window nothing is drawn, the card neither.
        if (!item.window || !AnyPixel(*item.window, [](host::Rgb c) { return c != host::Rgb{}; })) break;
        json card = nullptr, mask = nullptr;
        std::pair<int, int> c{0, 0}, m{0, 0};
        // Card and mask are named only when there is a card, neither scale is zero and the window
        // has a pure white pixel; otherwise both stay null and their offsets stay (0, 0).
        if (item.bitmap && item.scale_x != 0 && item.scale_y != 0 &&
            AnyPixel(*item.window, [](host::Rgb c) { return c == kWindowColour; })) {
          card = store.NameOf(*item.bitmap, kind, light, &c);
          mask = store.NameOf(*item.window, ImageStore::Kind::WindowMask, light, &m);
        }
        // The card's centre pixel, in the image as cut.
        const int card_x = item.bitmap ? item.bitmap->width / 2 - c.first : 0;
        const int card_y = item.bitmap ? item.bitmap->height / 2 - c.second : 0;
        // The window itself is named without a crop, so the whole window image is sent and placed
        // at (x, y).
        to.push_back(
            Item(item.kind, {store.NameOf(*item.window, ImageStore::Kind::TransparentBlack, light), mask, card, item.x,
                             item.y, Number(item.centre_x), Number(item.centre_y), Number(item.sprite_angle),
                             Number(item.scale_x), Number(item.scale_y), card_x, card_y, m.first, m.second}));
        break;
      }
      case host::DrawKind::String:
        // Empty strings and boxes without area draw nothing, so they are left out of the list.
        if (item.text.empty() || item.width <= 0 || item.height <= 0) break;
        to.push_back(Item(item.kind, {item.x, item.y, item.width, item.height, item.text,
                                      Colour(item.text_color, light), host::render::FontFamilyFor(item.font_name)}));
        break;
    }
  }
  // The replace handler writes invalid UTF-8 in names or text as a replacement character instead
  // of throwing.
  list.back = back.dump(-1, ' ', false, json::error_handler_t::replace);
  list.items = items.dump(-1, ' ', false, json::error_handler_t::replace);
  return list;
}

std::string StreamMessage(const PanelList& list, std::map<std::string, std::pair<std::string, std::string>>& sent) {
  // Written by hand: the lists are JSON text already.
  std::string gauges;
  // A different number of instruments counts as a change even when no list differs.
  bool changed = sent.size() != list.gauges.size();
  for (const GaugeList& g : list.gauges) {
    // A name not sent before gets empty strings here, so its first lists, at least "[]", always
    // differ and are sent.
    auto& [back, items] = sent[g.name];
    std::string entry = "{\"name\":" + json(g.name).dump(-1, ' ', false, json::error_handler_t::replace) +
                        ",\"w\":" + std::to_string(g.width) + ",\"h\":" + std::to_string(g.height);
    if (back != g.back) {
      entry += ",\"back\":" + g.back;
      back = g.back;
      changed = true;
    }
    if (items != g.items) {
      entry += ",\"items\":" + g.items;
      items = g.items;
      changed = true;
    }
    if (!gauges.empty()) gauges += ',';
    gauges += entry + '}';
  }
  // After the inserts above, sent can only be larger when it still holds instruments that are
  // gone; rebuilding keeps just the current ones.
  if (sent.size() != list.gauges.size()) {  // instruments went away
    std::map<std::string, std::pair<std::string, std::string>> kept;
    for (const GaugeList& g : list.gauges) kept[g.name] = sent[g.name];
    sent = std::move(kept);
  }
  // An empty result tells the caller there is nothing to send this cycle.
  if (!changed) return "";
  return "{\"cycle\":" + std::to_string(list.cycle) + ",\"night\":" + (list.night ? "true" : "false") +
         ",\"gauges\":[" + gauges + "]}";
}

}  // namespace workbench

// ------------------------------------------------------------ the workbench's side

namespace workbench {

PanelList Workbench::DisplayList() {
  // Cycle, night and the frames are read together under one lock, so a list describes a single
  // cycle.
  std::lock_guard lock(mutex_);
  PanelList list;
  list.cycle = cycles_;
  list.night = night_;
  // In the panel's order, as GaugeNames gives it.
  std::vector<host::Gauge*> gauges;
  // The modules' order comes first; gauges the host has that no module names follow, each once,
  // found by a linear search.
  for (const Module& m : modules_)
    if (host::Gauge* g = host_->FindGauge(m.name)) gauges.push_back(g);
  for (host::Gauge* g : host_->gauges())
    if (std::find(gauges.begin(), gauges.end(), g) == gauges.end()) gauges.push_back(g);
  for (host::Gauge* g : gauges) {
    const host::Frame& frame = g->frame();
    // A gauge that has not drawn yet is listed with empty lists and at least 1 by 1, so the page
    // still gets a place for it.
    if (frame.width <= 0) {  // not drawn yet: black
      list.gauges.push_back({g->name(), std::max(1, g->width()), std::max(1, g->height()), "[]", "[]"});
      continue;
    }
    list.gauges.push_back(ListFrame(frame, night_, images_));
    // The gauge's own name replaces the frame's, so the page and StreamMessage key on the gauge.
    list.gauges.back().name = g->name();
  }
  return list;
}

// Takes no workbench lock: the store's Get takes its own.
std::shared_ptr<const std::string> Workbench::ListedImage(const std::string& name) { return images_.Get(name); }

uint64_t Workbench::WaitForCycle(uint64_t after, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Wakes when a cycle newer than `after` arrives, when quitting, or at the timeout; the current
  // count is returned in each case, so a caller tells a timeout by getting `after` back.
  cycle_cv_.wait_for(lock, timeout, [&] { return cycles_ > after || seeker_.quitting(); });
  return cycles_;
}

}  // namespace workbench
