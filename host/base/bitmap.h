// The host's record of a loaded bitmap: 8 bits per pixel with a colour table,
// decoded from the module's BITMAP resource (a device-independent bitmap:
// BITMAPINFOHEADER, colour table, bottom-up rows padded to 4 bytes) by the
// tree's one BMP codec (art/bmp8.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bmp8.h"

namespace host {

using Rgb = bmp8::Rgb;

struct Bitmap {
  // The host stores the address of this record in a static image's `image`
  // field; modules pass that address plus 4 to InstallMouseRects. The first
  // word is a tag, so that the address plus 4 still lies inside the record.
  uint32_t tag = 0x474D4250;  // "PBMG"
  int resource_id = 0;
  int width = 0;
  int height = 0;
  int bits_per_pixel = 8;
  std::array<Rgb, 256> palette{};
  int palette_size = 0;
  std::vector<uint8_t> pixels;  // top-down, width * height palette indices

  Rgb At(int x, int y) const { return palette[pixels[static_cast<size_t>(y) * width + x]]; }
};

// Decodes a DIB (with or without the 14-byte BITMAPFILEHEADER in front).
// Throws std::runtime_error naming what is wrong.
Bitmap DecodeBitmap(std::span<const uint8_t> bytes, int resource_id);

// Decoded bitmaps kept across loads, for a process that keeps its modules
// mapped for its whole life and loads them again and again (the fuzz
// targets: decoding every bitmap at every input cost a third of a run). An
// entry is found by the address and size of the resource bytes, so it is
// right only while the module stays mapped; an ordinary host does not use
// one. At most MAX_ENTRIES bitmaps; past that the cache starts again.
class BitmapCache {
 public:
  static constexpr size_t MAX_ENTRIES = 4096;
  // Throws as DecodeBitmap does; failures are not kept.
  std::shared_ptr<const Bitmap> Get(std::span<const uint8_t> bytes, int resource_id);
  // Bitmaps the host makes from cached ones (a sprite's window laid over
  // the images below it), by a key that names those by address: valid as
  // long as they are kept, so both are dropped together.
  std::shared_ptr<const Bitmap> Derived(const std::string& key) const;
  void KeepDerived(const std::string& key, std::shared_ptr<const Bitmap> bitmap);

 private:
  void MakeRoom();
  struct Key {
    const uint8_t* data;
    size_t size;
    int resource_id;
    auto operator<=>(const Key&) const = default;
  };
  std::map<Key, std::shared_ptr<const Bitmap>> entries_;
  std::map<std::string, std::shared_ptr<const Bitmap>> derived_;
};

// Encodes an 8-bit bitmap as a .bmp file (with file header).
std::vector<uint8_t> EncodeBmpFile(const Bitmap& bitmap);

}  // namespace host
