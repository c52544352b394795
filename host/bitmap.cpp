/*
 * Turns uncompressed 8-bit BMP data into a Bitmap of palette indices stored top row first, writes
 * a Bitmap out as a complete bottom-up .bmp file, and caches decoded results. BitmapCache keys
 * decoded bitmaps by the address and length of the source bytes plus the resource id, and keeps
 * derived bitmaps under string keys the caller chooses. Both maps are emptied together once their
 * combined size reaches MAX_ENTRIES.
 */
#include "bitmap.h"

#include <cstring>
#include <stdexcept>

namespace host {
namespace {

uint32_t U32(std::span<const uint8_t> b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t U16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

[[noreturn]] void Fail(int id, const std::string& what) {
  throw std::runtime_error("bitmap " + std::to_string(id) + ": " + what);
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

Bitmap DecodeBitmap(std::span<const uint8_t> bytes, int resource_id) {
  // The 14-byte file header is skipped only when the bytes start with BM; otherwise they are read
  // as starting at the info header.
  if (bytes.size() >= 14 && bytes[0] == 'B' && bytes[1] == 'M') bytes = bytes.subspan(14);
  if (bytes.size() < 40) Fail(resource_id, "shorter than a BITMAPINFOHEADER");
  uint32_t header_size = U32(bytes, 0);
  // The colour table is taken to start right after header_size bytes, so headers longer than 40
  // bytes are accepted.
  if (header_size < 40 || header_size > bytes.size()) Fail(resource_id, "header size " + std::to_string(header_size) + " is not a BITMAPINFOHEADER");
  int32_t width = static_cast<int32_t>(U32(bytes, 4));
  int32_t height = static_cast<int32_t>(U32(bytes, 8));
  uint16_t bits = U16(bytes, 14);
  uint32_t compression = U32(bytes, 16);
  uint32_t colours_used = U32(bytes, 32);
  if (bits != 8) Fail(resource_id, std::to_string(bits) + " bits per pixel, expected 8");
  if (compression != 0) Fail(resource_id, "compressed (method " + std::to_string(compression) + "), expected none");
  if (width <= 0 || width > 4096) Fail(resource_id, "width " + std::to_string(width) + " out of range");
  // A negative height means rows stored top row first; the limit of 4096 holds either way.
  if (height == 0 || height < -4096 || height > 4096) Fail(resource_id, "height " + std::to_string(height) + " out of range");
  if (colours_used > 256) Fail(resource_id, "colour table of " + std::to_string(colours_used) + " entries");
  int palette_size = colours_used == 0 ? 256 : static_cast<int>(colours_used);
  size_t palette_at = header_size;
  size_t pixels_at = palette_at + 4u * palette_size;
  bool bottom_up = height > 0;
  int rows = bottom_up ? height : -height;
  // Rows are padded to a multiple of 4 bytes. Example: width 5 and 3 rows with a full table give
  // stride 8 and pixels_at 40 + 1024 = 1064, so at least 1088 bytes are needed.
  size_t stride = (static_cast<size_t>(width) + 3) & ~size_t{3};
  if (pixels_at + stride * rows > bytes.size()) Fail(resource_id, "pixel data truncated");

  Bitmap bitmap;
  bitmap.resource_id = resource_id;
  bitmap.width = width;
  bitmap.height = rows;
  bitmap.palette_size = palette_size;
  for (int i = 0; i < palette_size; ++i) {
    size_t at = palette_at + 4u * i;
    bitmap.palette[i] = Rgb{bytes[at + 2], bytes[at + 1], bytes[at]};
  }
  bitmap.pixels.resize(static_cast<size_t>(width) * rows);
  for (int y = 0; y < rows; ++y) {
    // For bottom-up data, output row 0 is copied from the last stored row.
    int source_row = bottom_up ? rows - 1 - y : y;
    std::memcpy(&bitmap.pixels[static_cast<size_t>(y) * width], &bytes[pixels_at + stride * source_row], width);
  }
  // Every index must fall inside the table, so later palette lookups stay in range: with 16
  // colours, index 20 fails.
  for (uint8_t index : bitmap.pixels)
    if (index >= palette_size) Fail(resource_id, "pixel index " + std::to_string(index) + " beyond the colour table");
  return bitmap;
}

// Always writes a positive height (bottom-up rows) with the pixels at offset 14 + 40 + 1024 =
// 1078, whatever the source order was.
std::vector<uint8_t> EncodeBmpFile(const Bitmap& bitmap) {
  size_t stride = (static_cast<size_t>(bitmap.width) + 3) & ~size_t{3};
  uint32_t pixels_at = 14 + 40 + 4 * 256;
  uint32_t image_size = static_cast<uint32_t>(stride * bitmap.height);
  std::vector<uint8_t> out;
  out.reserve(pixels_at + image_size);
  out.push_back('B');
  out.push_back('M');
  Put32(out, pixels_at + image_size);
  Put32(out, 0);
  Put32(out, pixels_at);
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(bitmap.width));
  Put32(out, static_cast<uint32_t>(bitmap.height));
  Put16(out, 1);
  Put16(out, 8);
  Put32(out, 0);
  Put32(out, image_size);
  Put32(out, 2835);
  Put32(out, 2835);
  Put32(out, 256);
  Put32(out, 0);
  for (const Rgb& c : bitmap.palette) {
    out.push_back(c.b);
    out.push_back(c.g);
    out.push_back(c.r);
    out.push_back(0);
  }
  for (int y = bitmap.height - 1; y >= 0; --y) {
    const uint8_t* row = &bitmap.pixels[static_cast<size_t>(y) * bitmap.width];
    out.insert(out.end(), row, row + bitmap.width);
    out.insert(out.end(), stride - bitmap.width, 0);
  }
  return out;
}

// A hit returns the same shared object. On a miss, a decoding failure throws before anything is
// stored; a different buffer with equal contents is decoded again.
std::shared_ptr<const Bitmap> BitmapCache::Get(std::span<const uint8_t> bytes, int resource_id) {
  const Key key{bytes.data(), bytes.size(), resource_id};
  auto it = entries_.find(key);
  if (it != entries_.end()) return it->second;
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

// Clears everything at once; bitmaps already handed out stay alive through their shared_ptr.
void BitmapCache::MakeRoom() {
  if (entries_.size() + derived_.size() < MAX_ENTRIES) return;
  entries_.clear();
  derived_.clear();
}

}  // namespace host
