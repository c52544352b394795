// .bmp writing and reading for 8-bit pictures.
#include <cstring>
#include <stdexcept>

#include "art.h"

namespace art {
namespace {

// Little-endian: the low byte goes first.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// Writes the low 16 bits first, then the high 16 bits, giving four little-endian bytes.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
// Every read goes through this bounds check, so Get32 throws "bitmap truncated" rather than
// reading past the end.
uint32_t Get16(std::span<const uint8_t> b, size_t at) {
  if (at + 2 > b.size()) throw std::runtime_error("bitmap truncated");
  return b[at] | (b[at + 1] << 8);
}
uint32_t Get32(std::span<const uint8_t> b, size_t at) {
  return Get16(b, at) | (Get16(b, at + 2) << 16);
}

// The file header is 14 bytes, the info header 40, and the palette 256 entries of 4 bytes. Pixels
// therefore start at 14 + 40 + 1024 = 1078.
constexpr uint32_t kFileHeader = 14;
constexpr uint32_t kInfoHeader = 40;
constexpr uint32_t kPaletteBytes = 256 * 4;
constexpr uint32_t kPixelsPerMetre = 2835;  // 72 dots per inch

}  // namespace

std::vector<uint8_t> EncodeBmp(const IndexedImage& image) {
  // Exactly 256 palette entries and width times height pixels are required.
  if (image.width <= 0 || image.height <= 0 || image.palette.size() != 256 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height)
    throw std::runtime_error("malformed picture");
  // Rows are padded to a multiple of 4 bytes. For example, a width of 5 gives a stride of 8, with
  // 3 zero bytes per row.
  const uint32_t stride = (static_cast<uint32_t>(image.width) + 3) & ~3u;
  const uint32_t data_size = stride * static_cast<uint32_t>(image.height);
  const uint32_t offset = kFileHeader + kInfoHeader + kPaletteBytes;
  std::vector<uint8_t> out;
  out.reserve(offset + data_size);
  // BITMAPFILEHEADER
  out.push_back('B');
  out.push_back('M');
  Put32(out, offset + data_size);
  Put16(out, 0);
  Put16(out, 0);
  Put32(out, offset);
  // BITMAPINFOHEADER
  Put32(out, kInfoHeader);
  Put32(out, static_cast<uint32_t>(image.width));
  Put32(out, static_cast<uint32_t>(image.height));  // positive: bottom-up rows
  Put16(out, 1);                                    // planes
  Put16(out, 8);                                    // bits per pixel
  Put32(out, 0);                                    // BI_RGB
  Put32(out, data_size);
  Put32(out, kPixelsPerMetre);
  Put32(out, kPixelsPerMetre);
  Put32(out, 256);  // colours used
  Put32(out, 0);    // all colours important
  // Each palette entry is stored blue, green, red, then a zero byte.
  for (const Rgb& c : image.palette) {
    out.push_back(c.b);
    out.push_back(c.g);
    out.push_back(c.r);
    out.push_back(0);
  }
  // The positive height written above means rows are stored from the bottom, so the last row is
  // written first.
  for (int y = image.height - 1; y >= 0; --y) {
    const uint8_t* row = &image.pixels[static_cast<size_t>(y) * image.width];
    out.insert(out.end(), row, row + image.width);
    for (uint32_t pad = image.width; pad < stride; ++pad) out.push_back(0);
  }
  return out;
}

// Only a 40-byte info header, 8 bits per pixel and no compression are accepted. A negative height
// means the rows are stored top-down.
IndexedImage DecodeBmp(std::span<const uint8_t> bytes) {
  if (bytes.size() < kFileHeader + kInfoHeader || bytes[0] != 'B' || bytes[1] != 'M')
    throw std::runtime_error("not a .bmp file");
  // The offset of the pixel data sits at byte 10 of the file header. In the info header, width is
  // at +4, height at +8, bits per pixel at +14, compression at +16 and colours used at +32.
  const uint32_t offset = Get32(bytes, 10);
  const size_t info = kFileHeader;
  if (Get32(bytes, info) != kInfoHeader) throw std::runtime_error("unexpected info header size");
  const int32_t width = static_cast<int32_t>(Get32(bytes, info + 4));
  const int32_t raw_height = static_cast<int32_t>(Get32(bytes, info + 8));
  if (Get16(bytes, info + 14) != 8) throw std::runtime_error("not 8 bits per pixel");
  if (Get32(bytes, info + 16) != 0) throw std::runtime_error("compressed bitmap");
  uint32_t colours = Get32(bytes, info + 32);
  // A colour count of 0 in the file means the full 256.
  if (colours == 0) colours = 256;
  if (colours > 256) throw std::runtime_error("colour table too large");
  const bool bottom_up = raw_height > 0;
  const int height = bottom_up ? raw_height : -raw_height;
  if (width <= 0 || height <= 0) throw std::runtime_error("bad size");
  IndexedImage image(width, height);
  const size_t table = info + kInfoHeader;
  if (table + colours * 4 > bytes.size()) throw std::runtime_error("colour table truncated");
  for (uint32_t i = 0; i < colours; ++i)
    image.palette[i] = Rgb{bytes[table + i * 4 + 2], bytes[table + i * 4 + 1], bytes[table + i * 4]};
  const size_t stride = (static_cast<size_t>(width) + 3) & ~size_t{3};
  // The check requires a full padded stride for every row, the last one included.
  if (offset + stride * height > bytes.size()) throw std::runtime_error("pixel data truncated");
  for (int row = 0; row < height; ++row) {
    // For a bottom-up file of height 3, file row 0 becomes y = 2.
    const int y = bottom_up ? height - 1 - row : row;
    // Copies only width bytes of each row and skips the padding.
    std::memcpy(&image.pixels[static_cast<size_t>(y) * width], &bytes[offset + row * stride], width);
  }
  return image;
}

}  // namespace art
