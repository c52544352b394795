// Pictures as file bytes. PNG frames come from the renderer's writer at its
// fastest level (a frame is sent once and thrown away; speed counts, size
// hardly does on a local connection).
#include <stdexcept>

#include "workbench.h"

namespace workbench {

std::string EncodePng(const host::render::Image& image) {
  return host::render::ToPng(image, host::render::kPngFrameLevel);
}

// Bottom-up rows of blue, green, red, each padded to a multiple of four.
std::string EncodeBmp(const host::render::Image& image) {
  if (image.width <= 0 || image.height <= 0) throw std::runtime_error("an empty picture has no BMP");
  const uint32_t row = (static_cast<uint32_t>(image.width) * 3 + 3) & ~3u;
  const uint32_t data = row * static_cast<uint32_t>(image.height);
  std::string out(54 + data, '\0');
  auto put16 = [&](size_t at, uint16_t v) {
    out[at] = char(v & 0xFF);
    out[at + 1] = char(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = char((v >> (8 * i)) & 0xFF);
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, 54 + data);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(image.width));
  put32(22, static_cast<uint32_t>(image.height));
  put16(26, 1);
  put16(28, 24);
  put32(34, data);
  for (int y = 0; y < image.height; ++y) {
    char* dst = out.data() + 54 + static_cast<size_t>(image.height - 1 - y) * row;
    const uint32_t* src = image.pixels.data() + static_cast<size_t>(y) * image.width;
    for (int x = 0; x < image.width; ++x) {
      dst[3 * x] = char(src[x] & 0xFF);
      dst[3 * x + 1] = char((src[x] >> 8) & 0xFF);
      dst[3 * x + 2] = char((src[x] >> 16) & 0xFF);
    }
  }
  return out;
}

std::string EncodeRgba(const host::render::Image& image) {
  std::string out(image.pixels.size() * 4, '\0');
  char* dst = out.data();
  for (uint32_t p : image.pixels) {
    *dst++ = char((p >> 16) & 0xFF);
    *dst++ = char((p >> 8) & 0xFF);
    *dst++ = char(p & 0xFF);
    *dst++ = char(0xFF);
  }
  return out;
}

}  // namespace workbench
