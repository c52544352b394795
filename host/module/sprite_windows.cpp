/*
 * Gives each sprite a copy of its second bitmap in which pure black pixels become the window
 * colour (1, 1, 1) wherever the topmost static image below shows that colour. For first compares
 * the static images below with the list last recorded for the sprite's element path, and returns
 * the previous result when nothing changed. Otherwise Compute looks the result up by element path
 * and a key of resource ids and positions, then in the shared BitmapCache by addresses, and builds
 * it only on a miss. Results are held as shared_ptr in windows_, so a returned address stays
 * valid.
 */
#include "sprite_windows.h"

#include "bitmap.h"
#include "gauge_records.h"

namespace host {

using gauge::IMAGE_TRANSPARENT;

// The walk counts static images in n and keeps same true only while each one equals the recorded
// entry at its position. For example, if two were recorded and three are now below with the first
// two unchanged, the check at n == 2 fails, so Compute runs again.
const Bitmap* SpriteWindows::For(const DrawItem& sprite, const std::vector<DrawItem>& below, BitmapCache* cache) {
  // The same images below as last time: the same window.
  Last& last = last_[sprite.element];
  size_t n = 0;
  bool same = last.window != nullptr;
  for (const DrawItem& d : below)
    if (d.kind == DrawKind::StaticImage && d.bitmap != nullptr) {
      const Below b{d.bitmap, d.x, d.y, d.image_flags & IMAGE_TRANSPARENT};
      same = same && n < last.below.size() && last.below[n] == b;
      ++n;
    }
  if (same && n == last.below.size()) return last.window;
  // The record is rebuilt before Compute, so the next call compares against this call's images.
  last.below.clear();
  for (const DrawItem& d : below)
    if (d.kind == DrawKind::StaticImage && d.bitmap != nullptr)
      last.below.push_back({d.bitmap, d.x, d.y, d.image_flags & IMAGE_TRANSPARENT});
  last.window = Compute(sprite, below, cache);
  return last.window;
}

const Bitmap* SpriteWindows::Compute(const DrawItem& sprite, const std::vector<DrawItem>& below, BitmapCache* cache) {
  const Rgb black{0, 0, 0}, window{1, 1, 1};
  std::vector<const DrawItem*> images;
  std::string key;
  for (const DrawItem& d : below)
    if (d.kind == DrawKind::StaticImage && d.bitmap != nullptr) {
      images.push_back(&d);
      key += std::to_string(d.bitmap->resource_id) + "@" + std::to_string(d.x) + "," + std::to_string(d.y) + "/" +
             std::to_string(d.image_flags & IMAGE_TRANSPARENT) + ";";
    }
  // On a miss, operator[] inserts an empty pointer, and that slot is then filled from the shared
  // cache or by the build.
  auto& cached = windows_[sprite.element + "|" + key];
  if (cached) return cached.get();
  // With a cache shared across hosts the same bitmaps are at the same
  // addresses, and the result can be shared too.
  std::string shared_key;
  if (cache) {
    // The shared key uses the addresses of the second bitmap and of each image, plus the sprite's
    // position, instead of the element path.
    shared_key = std::to_string(reinterpret_cast<uintptr_t>(sprite.window)) + ":" + std::to_string(sprite.x) + "," +
                 std::to_string(sprite.y);
    for (const DrawItem* d : images)
      shared_key += ";" + std::to_string(reinterpret_cast<uintptr_t>(d->bitmap)) + "@" + std::to_string(d->x) + "," +
                    std::to_string(d->y) + "/" + std::to_string(d->image_flags & IMAGE_TRANSPARENT);
    if ((cached = cache->Derived(shared_key))) return cached.get();
  }

  const Bitmap& second = *sprite.window;
  auto result = std::make_shared<Bitmap>(second);
  int window_index = -1;
  // If the palette holds (1, 1, 1) more than once, the last index wins.
  for (int i = 0; i < second.palette_size; ++i)
    if (second.palette[i] == window) window_index = i;
  for (int y = 0; y < second.height; ++y)
    for (int x = 0; x < second.width; ++x) {
      // Only pure black pixels take anything from below; every other pixel stays as copied.
      if (second.At(x, y) != black) continue;
      int px = sprite.x + x, py = sprite.y + y;
      // The topmost static image that is not transparent at this pixel.
      for (auto it = images.rbegin(); it != images.rend(); ++it) {
        const DrawItem& d = **it;
        int bx = px - d.x, by = py - d.y;
        if (bx < 0 || by < 0 || bx >= d.bitmap->width || by >= d.bitmap->height) continue;
        Rgb c = d.bitmap->At(bx, by);
        // A black pixel in an image flagged transparent lets the next image down show. Any other
        // colour stops the search, and the pixel stays black unless that colour is the window
        // colour.
        if (c == black && (d.image_flags & IMAGE_TRANSPARENT)) continue;
        if (c == window) {
          if (window_index < 0) {
            // An entry is appended: with 200 entries, index 200 is used and palette_size becomes
            // 201.
            if (result->palette_size < 256) {
              window_index = result->palette_size++;
            } else {
              // A full colour table without (1, 1, 1): give up an unused entry.
              std::vector<bool> used(256, false);
              // The scan marks every index the second bitmap uses, then takes the highest unused
              // one.
              for (uint8_t p : second.pixels) used[p] = true;
              for (int i = 255; i >= 0 && window_index < 0; --i)
                if (!used[i]) window_index = i;
              if (window_index < 0) break;
            }
            result->palette[window_index] = window;
          }
          // Pixels are stored row by row, with width as the stride.
          result->pixels[static_cast<size_t>(y) * second.width + x] = static_cast<uint8_t>(window_index);
        }
        break;
      }
    }
  cached = std::move(result);
  if (cache) cache->KeepDerived(shared_key, cached);
  return cached.get();
}

}  // namespace host
