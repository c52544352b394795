// The one 8-bit BMP codec of the tree: the bitmap program writes the
// instruments' pictures with it, and the host reads the modules' BITMAP
// resources with it.
//
// A device-independent bitmap: an optional 14-byte BITMAPFILEHEADER ("BM"),
// a BITMAPINFOHEADER (40 bytes or a larger version), a colour table of up to
// 256 blue-green-red-reserved entries, and rows of one palette index per
// pixel, each padded to 4 bytes, bottom-up (positive height) or top-down
// (negative height). Only 8 bits per pixel without compression.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace bmp8 {

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

// What is wrong with a bitmap, in words ("pixel data truncated").
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest width and height read: far beyond any instrument.
inline constexpr int MAX_SIDE = 4096;

struct Size {
  int width = 0;
  int height = 0;        // rows, whatever their order in the file
  int palette_size = 0;  // entries of the colour table (1 to 256)
};

// Decodes a DIB with or without its file header: the colour table into
// `palette` (entries past palette_size keep their values) and the pixels,
// top-down, into `pixels` (resized to width * height). Throws Error.
Size Decode(std::span<const uint8_t> bytes, std::span<Rgb, 256> palette, std::vector<uint8_t>& pixels);

// A .bmp file: file header, 40-byte info header, all 256 colours, bottom-up
// rows, 72 dots per inch. The same picture gives the same bytes.
std::vector<uint8_t> Encode(int width, int height, std::span<const Rgb, 256> palette, std::span<const uint8_t> pixels);

}  // namespace bmp8
