/*
 * Reads and writes 8-bit uncompressed device-independent bitmaps. Decode skips an optional file
 * header and checks the info header's fields. It checks that the bytes hold the whole colour table
 * and every padded row, then copies the table and the rows in top-down order, and rejects any
 * pixel index past the table. Encode always writes one fixed layout, so the same picture always
 * gives the same bytes. The little-endian helpers keep the byte order independent of the host.
 */
#include "bmp8.h"

#include <cstring>
#include <string>

namespace bmp8 {
namespace {

uint32_t U32(std::span<const uint8_t> b, size_t at) {
  // Little-endian; the top byte is widened to uint32_t before its shift by 24, so a byte of 0x80
  // or more does not shift into the sign bit of int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t U16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// Keeps only the low 16 bits of v; Put32 feeds it the two halves, low half first.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

constexpr uint32_t kFileHeader = 14;
constexpr uint32_t kInfoHeader = 40;
constexpr uint32_t kPaletteBytes = 256 * 4;
constexpr uint32_t kPixelsPerMetre = 2835;  // 72 dots per inch

}  // namespace

Size Decode(std::span<const uint8_t> bytes, std::span<Rgb, 256> palette, std::vector<uint8_t>& pixels) {
  // The file header is only recognised by "BM" and skipped; its pixel offset is not read, and the
  // pixels are expected right after the info header and the colour table.
  if (bytes.size() >= kFileHeader && bytes[0] == 'B' && bytes[1] == 'M') bytes = bytes.subspan(kFileHeader);
  if (bytes.size() < kInfoHeader) throw Error("shorter than a BITMAPINFOHEADER");
  const uint32_t header_size = U32(bytes, 0);
  // Larger headers of later versions are accepted; the colour table starts right after however
  // many bytes the header declares.
  if (header_size < kInfoHeader || header_size > bytes.size())
    throw Error("header size " + std::to_string(header_size) + " is not a BITMAPINFOHEADER");
  const int32_t width = static_cast<int32_t>(U32(bytes, 4));
  const int32_t height = static_cast<int32_t>(U32(bytes, 8));
  const uint16_t bits = U16(bytes, 14);
  const uint32_t compression = U32(bytes, 16);
  const uint32_t colours_used = U32(bytes, 32);
  if (bits != 8) throw Error(std::to_string(bits) + " bits per pixel, expected 8");
  if (compression != 0) throw Error("compressed (method " + std::to_string(compression) + "), expected none");
  if (width <= 0 || width > MAX_SIDE) throw Error("width " + std::to_string(width) + " out of range");
  if (height == 0 || height < -MAX_SIDE || height > MAX_SIDE)
    throw Error("height " + std::to_string(height) + " out of range");
  if (colours_used > 256) throw Error("colour table of " + std::to_string(colours_used) + " entries");
  Size size;
  size.width = width;
  // Zero colours used means a full 256-entry table.
  size.palette_size = colours_used == 0 ? 256 : static_cast<int>(colours_used);
  const size_t palette_at = header_size;
  const size_t pixels_at = palette_at + 4u * size.palette_size;
  const bool bottom_up = height > 0;
  size.height = bottom_up ? height : -height;
  // Rows are padded to a multiple of 4 bytes: width 101 gives a stride of 104, width 220 stays
  // 220.
  const size_t stride = (static_cast<size_t>(width) + 3) & ~size_t{3};
  // Covers the colour table as well, since pixels_at lies past it; the row copies below then stay
  // inside the bytes.
  if (pixels_at + stride * size.height > bytes.size()) throw Error("pixel data truncated");

  for (int i = 0; i < size.palette_size; ++i) {
    const size_t at = palette_at + 4u * i;
    palette[i] = Rgb{bytes[at + 2], bytes[at + 1], bytes[at]};
  }
  pixels.resize(static_cast<size_t>(width) * size.height);
  for (int y = 0; y < size.height; ++y) {
    // In a bottom-up file the first row is the picture's last: with 11 rows, picture row 0 comes
    // from file row 10.
    const int source_row = bottom_up ? size.height - 1 - y : y;
    std::memcpy(&pixels[static_cast<size_t>(y) * width], &bytes[pixels_at + stride * source_row], width);
  }
  // With a 256-entry table no index can fail this check.
  for (uint8_t index : pixels)
    if (index >= size.palette_size) throw Error("pixel index " + std::to_string(index) + " beyond the colour table");
  return size;
}

std::vector<uint8_t> Encode(int width, int height, std::span<const Rgb, 256> palette, std::span<const uint8_t> pixels) {
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * height)
    throw Error("malformed picture");
  const uint32_t stride = (static_cast<uint32_t>(width) + 3) & ~3u;
  const uint32_t data_size = stride * static_cast<uint32_t>(height);
  // 14 + 40 + 1024 = 1078 bytes before the pixels.
  const uint32_t offset = kFileHeader + kInfoHeader + kPaletteBytes;
  std::vector<uint8_t> out;
  out.reserve(offset + data_size);
  // BITMAPFILEHEADER
  out.push_back('B');
  out.push_back('M');
  Put32(out, offset + data_size);
  Put32(out, 0);  // reserved
  Put32(out, offset);
  // BITMAPINFOHEADER
  Put32(out, kInfoHeader);
  Put32(out, static_cast<uint32_t>(width));
  Put32(out, static_cast<uint32_t>(height));  // positive: bottom-up rows
  Put16(out, 1);                              // planes
  Put16(out, 8);                              // bits per pixel
  Put32(out, 0);                              // BI_RGB
  Put32(out, data_size);
  Put32(out, kPixelsPerMetre);
  Put32(out, kPixelsPerMetre);
  // Always the full table, so Decode reads back palette_size 256.
  Put32(out, 256);  // colours used
  Put32(out, 0);    // all colours important
  for (const Rgb& c : palette) {
    out.push_back(c.b);
    out.push_back(c.g);
    out.push_back(c.r);
    out.push_back(0);
  }
  // Bottom picture row first, as the positive height declares; each row is followed by its zero
  // padding.
  for (int y = height - 1; y >= 0; --y) {
    const uint8_t* row = &pixels[static_cast<size_t>(y) * width];
    out.insert(out.end(), row, row + width);
    out.insert(out.end(), stride - width, 0);
  }
  return out;
}

}  // namespace bmp8
