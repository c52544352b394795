// A sprite's window as the draw pass hands it to the renderer: the
// sprite's second bitmap laid over the static images below it. Where the
// second bitmap is pure black (transparent) the images below show through,
// so a window of colour (1, 1, 1) may come from them (the indicator's bezel)
// as well as from the second bitmap itself (the fine altimeter's card
// window). The turning image is drawn onto exactly the (1, 1, 1) pixels of
// this bitmap.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame.h"

namespace host {

class BitmapCache;

class SpriteWindows {
 public:
  // The window of `sprite` (its `window` the second bitmap) over the items
  // drawn before it. Recomputed only when the static images below change;
  // each result stays at one address for the module's life (renderers
  // cache by address), shared through `cache` across hosts when given.
  const Bitmap* For(const DrawItem& sprite, const std::vector<DrawItem>& below, BitmapCache* cache);
  // Forgets what lay below each sprite (at install).
  void Reset() { last_.clear(); }

 private:
  const Bitmap* Compute(const DrawItem& sprite, const std::vector<DrawItem>& below, BitmapCache* cache);

  // A static image below a sprite, as far as its window depends on it.
  struct Below {
    const Bitmap* bitmap;
    int x, y;
    uint32_t transparent;
    bool operator==(const Below&) const = default;
  };
  struct Last {
    std::vector<Below> below;
    const Bitmap* window = nullptr;
  };
  std::map<std::string, Last> last_;  // by the sprite's element path
  // By the sprite's element path and what lay below.
  std::map<std::string, std::shared_ptr<const Bitmap>> windows_;
};

}  // namespace host
