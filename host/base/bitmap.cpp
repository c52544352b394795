/*
 * Decodes bitmap resource bytes into Bitmap values tagged with their resource id, and encodes them
 * back to file bytes. BitmapCache keys decoded bitmaps by the bytes' address, size and id, so
 * equal bytes at another address decode again. Derived bitmaps are keyed by string. Both maps
 * share one limit and are emptied together when it is reached, while callers' shared pointers keep
 * their bitmaps alive.
 */
#include "bitmap.h"

#include <stdexcept>

namespace host {

Bitmap DecodeBitmap(std::span<const uint8_t> bytes, int resource_id) {
  Bitmap bitmap;
  bitmap.resource_id = resource_id;
  try {
    const bmp8::Size size = bmp8::Decode(bytes, bitmap.palette, bitmap.pixels);
    bitmap.width = size.width;
    bitmap.height = size.height;
    bitmap.palette_size = size.palette_size;
  } catch (const bmp8::Error& e) {
    throw std::runtime_error("bitmap " + std::to_string(resource_id) + ": " + e.what());
  }
  return bitmap;
}

std::vector<uint8_t> EncodeBmpFile(const Bitmap& bitmap) {
  return bmp8::Encode(bitmap.width, bitmap.height, bitmap.palette, bitmap.pixels);
}

std::shared_ptr<const Bitmap> BitmapCache::Get(std::span<const uint8_t> bytes, int resource_id) {
  const Key key{bytes.data(), bytes.size(), resource_id};
  auto it = entries_.find(key);
  if (it != entries_.end()) return it->second;
  // Decoding comes before MakeRoom, so a failing decode throws without emptying the cache.
  auto bitmap = std::make_shared<const Bitmap>(DecodeBitmap(bytes, resource_id));
  MakeRoom();
  entries_.emplace(key, bitmap);
  return bitmap;
}

std::shared_ptr<const Bitmap> BitmapCache::Derived(const std::string& key) const {
  auto it = derived_.find(key);
  return it == derived_.end() ? nullptr : it->second;
}

void BitmapCache::KeepDerived(const std::string& key, std::shared_ptr<const Bitmap> bitmap) {
  MakeRoom();
  derived_[key] = std::move(bitmap);
}

void BitmapCache::MakeRoom() {
  if (entries_.size() + derived_.size() < MAX_ENTRIES) return;
  entries_.clear();
  derived_.clear();
}

}  // namespace host
