/*
 * Draws instrument pictures and keeps them for each gauge. Take fills an Order's render options
 * and takes the bitmaps lock shared. Draw builds a byte signature of the frame and redraws on the
 * gauge's canvas only when the signature stored under the picture's key differs, then trims that
 * canvas to its byte budget, least recently used first. Versions and use stamps come from counters
 * shared by all canvases, so a version number names one drawing across every gauge.
 */
#include "picture_cache.h"

#include <cmath>

#include "panel_host.h"
#include "workbench.h"

namespace workbench {

namespace {

// Everything in a frame that changes what it looks like.
std::string Signature(const host::Frame& frame, double scale, bool overlay, bool night, int format) {
  // Numbers, the bitmap and window pointer values among them, go in as raw bytes, so two frames
  // match only when every listed field is bitwise equal; each string is followed by a NUL so
  // neighbouring strings do not run together.
  std::string sig;
  sig.reserve(64 * frame.items.size() + 64);
  auto add = [&](const void* p, size_t n) { sig.append(static_cast<const char*>(p), n); };
  double head[] = {scale, static_cast<double>(frame.width), static_cast<double>(frame.height)};
  add(head, sizeof head);
  int flags[] = {overlay, night, format};
  add(flags, sizeof flags);
  for (const host::DrawItem& it : frame.items) {
    int ints[] = {static_cast<int>(it.kind), it.x, it.y, it.offset_x, it.offset_y, it.width, it.height};
    add(ints, sizeof ints);
    uint32_t words[] = {it.image_flags, it.text_color};
    add(words, sizeof words);
    const void* ptrs[] = {it.bitmap, it.window};
    add(ptrs, sizeof ptrs);
    double reals[] = {it.angle, it.centre_x, it.centre_y, it.sprite_angle, it.scale_x, it.scale_y};
    add(reals, sizeof reals);
    sig += it.element;
    sig += '\0';
    sig += it.text;
    sig += '\0';
    sig += it.font_name;
    sig += '\0';
  }
  return sig;
}

}  // namespace

// NaN fails both comparisons and is refused. Only a strictly nearer step replaces best, so a tie
// keeps the smaller one: 0.625 gives 0.5, and 1.3 gives 1.5 (0.2 away against 0.3).
double PictureCache::ScaleStep(double scale) {
  if (!(scale >= kMinScale && scale <= kMaxScale)) throw RequestError(400, "scale must lie between 0.5 and 4");
  double best = kZoomSteps[0];
  for (double step : kZoomSteps)
    if (std::fabs(step - scale) < std::fabs(best - scale)) best = step;
  return best;
}

// The reference stays valid after the lock is let go: each canvas lives behind a unique_ptr, and
// this class never erases an entry.
PictureCache::Canvas& PictureCache::CanvasOf(const std::string& gauge) {
  std::lock_guard lock(mutex_);
  auto& slot = canvases_[gauge];
  if (!slot) slot = std::make_unique<Canvas>();
  return *slot;
}

// Pointers are copied under mutex_ and each canvas is then locked on its own, so a canvas that is
// busy drawing never holds up lookups of the others.
size_t PictureCache::Bytes() {
  std::vector<Canvas*> canvases;
  {
    std::lock_guard lock(mutex_);
    for (auto& [name, canvas] : canvases_) canvases.push_back(canvas.get());
  }
  size_t total = 0;
  for (Canvas* c : canvases) {
    std::lock_guard lock(c->mutex);
    total += c->bytes;
  }
  return total;
}

void PictureCache::Take(Order& order, double scale, bool night) {
  order.options.scale = scale;
  order.options.night = night;
  order.options.mouse_overlay = order.overlay;
  order.options.help_text = [](int id) { return host::PanelHost::HelpText(id); };
  // Taken before the host's lock is let go: no unload until drawn.
  order.bitmaps = std::shared_lock(bitmaps_mutex_);
}

std::string PictureCache::Draw(Order order, uint64_t have, uint64_t* version, std::pair<int, int>* size) {
  const double scale = order.options.scale;
  const Format format = order.format;
  const bool overlay = order.overlay;
  // For example "1.500000|plain|png": one slot per zoom step, overlay and format.
  const std::string key = std::to_string(scale) + (overlay ? "|areas" : "|plain") +
                          (format == Format::Png   ? "|png"
                           : format == Format::Bmp ? "|bmp"
                                                   : "|rgba");
  std::string signature = Signature(order.frame, scale, overlay, order.options.night, static_cast<int>(format));
  // The areas themselves are not in the signature; only their count is added.
  if (overlay) signature += std::to_string(order.areas.size());
  Canvas* canvas = &CanvasOf(order.gauge);
  std::lock_guard drawing(canvas->mutex);
  auto& picture = canvas->pictures[key];
  if (picture.signature != signature) {
    // The canvas's own picture, redrawn in place; encoded before the
    // canvas is let go.
    const host::render::Image& image =
        canvas->renderer.DrawFrame(order.frame, order.options, overlay ? &order.areas : nullptr);
    // The image belongs to the canvas, so once it is drawn, the frame's bitmaps may go while it is
    // encoded.
    order.bitmaps.unlock();
    picture.bytes = format == Format::Png   ? EncodePng(image)
                    : format == Format::Bmp ? EncodeBmp(image)
                                            : EncodeRgba(image);
    picture.width = image.width;
    picture.height = image.height;
    picture.signature = std::move(signature);
    picture.version = ++versions_;
    // Within the instrument's budget: the least recently asked for go.
    canvas->bytes = 0;
    for (auto& [k, p] : canvas->pictures) canvas->bytes += p.bytes.size();
    picture.used = ++uses_;
    // With more than one picture in the map, at least one has a key other than key, so oldest
    // always points at a real entry; the picture just drawn is never dropped.
    while (canvas->bytes > kBytesPerGauge && canvas->pictures.size() > 1) {
      auto oldest = canvas->pictures.end();
      for (auto it = canvas->pictures.begin(); it != canvas->pictures.end(); ++it)
        if (it->first != key && (oldest == canvas->pictures.end() || it->second.used < oldest->second.used))
          oldest = it;
      canvas->bytes -= oldest->second.bytes.size();
      canvas->pictures.erase(oldest);
    }
  }
  picture.used = ++uses_;
  if (version) *version = picture.version;
  if (size) *size = {picture.width, picture.height};
  // Versions start at 1, so have == 0 always gets the bytes.
  return have != 0 && have == picture.version ? std::string() : picture.bytes;
}

// Takes mutex_ and then each canvas lock; Draw takes a canvas lock without mutex_, so the two
// cannot wait on each other.
void PictureCache::Forget() {
  std::lock_guard lock(mutex_);
  for (auto& [name, canvas] : canvases_) {
    std::lock_guard drawing(canvas->mutex);
    canvas->renderer.ClearCache();
    canvas->pictures.clear();
    canvas->bytes = 0;
  }
}

}  // namespace workbench
