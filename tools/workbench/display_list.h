// The panel as the page draws it itself: per instrument, what each frame
// draws (images by name, needle and card angles, strings with their text
// and colour), a few hundred bytes, with the images they name sent once.
//
// Images are named by a hash of their pixels (as drawn: black made
// transparent as the item's flags say, in the lighting of the moment), so a
// page may keep each for good: /api/images/NAME.png never changes. They are
// drawn at the instrument's own resolution; the page scales them.
//
// An item is a JSON array: the letter of its kind, then its fields, as
// host::kDrawKinds (frame.h) lists them:
//   i  static image or icon, top-left at (x, y)
//   n  needle: the pivot pixel's centre (pivot in the image) on (x, y)'s,
//      turned clockwise
//   s  sprite: the window image at (x, y), then the card (null: none) turned
//      anticlockwise about its pixel (card_x, card_y) on (centre_x,
//      centre_y), shrunk by the scales, shown only where the mask image
//      (the window's pixels that let it through, from (x + mask_x,
//      y + mask_y)) is opaque
//   t  string in its box, colour "#rrggbb" as lit
// Items are in drawing order; `back` holds the static images every frame
// begins with (they change rarely), `items` the rest.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame.h"

namespace workbench {

// One instrument's list.
struct GaugeList {
  std::string name;
  int width = 0, height = 0;
  std::string back;   // JSON array of items
  std::string items;  // JSON array of items
};

// The whole panel's lists at one cycle of the host.
struct PanelList {
  uint64_t cycle = 0;
  bool night = false;
  std::vector<GaugeList> gauges;
};

// Content-named images: PNG bytes by name, and the name already made for
// each bitmap the frames point to. Held to kMaxBytes of PNG; past that the
// store starts again (names come back the same, so a page that has an image
// keeps it). Not thread-safe on its own: the workbench calls it under its lock,
// except Get, which takes the store's own.
class ImageStore {
 public:
  static constexpr size_t kMaxBytes = 32u << 20;

  enum class Kind { Opaque, TransparentBlack, WindowMask };
  // The image's name; made (and kept) the first time. `light` is the
  // lighting multiplier per channel (1, 1, 1 by day). With `crop`, an image
  // with black transparent is cut to its visible pixels (a needle's bitmap
  // is mostly black: the page would turn all of it), a window mask to what
  // lets the card through, and `crop` receives
  // where the cut starts in the bitmap.
  std::string NameOf(const host::Bitmap& bitmap, Kind kind, const double light[3], std::pair<int, int>* crop = nullptr);
  // The PNG bytes for a name, or null.
  std::shared_ptr<const std::string> Get(const std::string& name);
  // The bitmaps named so far are going away (modules unloaded): names by
  // address are forgotten, the images stay.
  void ForgetBitmaps();
  size_t bytes();

 private:
  struct Key {
    const host::Bitmap* bitmap;
    Kind kind;
    double light[3];
    bool cropped;
    auto operator<=>(const Key&) const = default;
  };
  std::map<Key, std::pair<std::string, std::pair<int, int>>> names_;
  std::mutex mutex_;  // guards images_ and bytes_
  std::map<std::string, std::shared_ptr<const std::string>> images_;
  size_t bytes_ = 0;
};

// The list of one frame; names its images in `store`. `night` lights the
// items as the renderer does.
GaugeList ListFrame(const host::Frame& frame, bool night, ImageStore& store);

// The text of the stream's message for `list`, leaving out what the page
// already has: `sent` holds, per instrument, the back and items last sent
// (updated). Empty when nothing changed.
std::string StreamMessage(const PanelList& list, std::map<std::string, std::pair<std::string, std::string>>& sent);

}  // namespace workbench
