// PNG in memory, made fast: 8-bit RGB rows, no filter, compressed by
// libdeflate at level 1 (a frame is sent once and thrown away; speed counts,
// size hardly does on a local connection). Each thread keeps its compressor
// and row buffer, so a picture allocates only its output.
#include <libdeflate.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "workbench.h"

namespace workbench {
namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

void Put32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// Appends a chunk: length, type, data, CRC of type and data.
void Chunk(std::string& out, const char type[4], const char* data, size_t length) {
  const size_t at = out.size();
  out.resize(at + 8);
  Put32(out, at, static_cast<uint32_t>(length));
  out.replace(at + 4, 4, type, 4);
  out.append(data, length);
  const uint32_t crc = libdeflate_crc32(0, out.data() + at + 4, length + 4);
  out.resize(out.size() + 4);
  Put32(out, out.size() - 4, crc);
}

}  // namespace

std::string EncodePng(const host::render::Image& image) {
  if (image.width <= 0 || image.height <= 0) throw std::runtime_error("an empty picture has no PNG");
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(1));
  thread_local std::vector<unsigned char> raw;
  if (!compressor) throw std::runtime_error("no memory for the PNG compressor");
  const size_t row = static_cast<size_t>(image.width) * 3 + 1;
  raw.resize(row * image.height);
  for (int y = 0; y < image.height; ++y) {
    unsigned char* dst = raw.data() + row * y;
    *dst++ = 0;  // filter: none
    const uint32_t* src = image.pixels.data() + static_cast<size_t>(y) * image.width;
    for (int x = 0; x < image.width; ++x) {
      *dst++ = static_cast<unsigned char>(src[x] >> 16);
      *dst++ = static_cast<unsigned char>(src[x] >> 8);
      *dst++ = static_cast<unsigned char>(src[x]);
    }
  }
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr(13, '\0');
  Put32(ihdr, 0, static_cast<uint32_t>(image.width));
  Put32(ihdr, 4, static_cast<uint32_t>(image.height));
  ihdr[8] = 8;  // bits per channel
  ihdr[9] = 2;  // colour type: RGB
  Chunk(out, "IHDR", ihdr.data(), ihdr.size());
  // The compressed rows go straight into the IDAT chunk's place.
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), raw.size());
  const size_t at = out.size();
  out.resize(at + 8 + bound);
  const size_t length = libdeflate_zlib_compress(compressor.get(), raw.data(), raw.size(), out.data() + at + 8, bound);
  if (length == 0) throw std::runtime_error("PNG compression failed");
  out.resize(at + 8 + length);
  Put32(out, at, static_cast<uint32_t>(length));
  out.replace(at + 4, 4, "IDAT", 4);
  const uint32_t crc = libdeflate_crc32(0, out.data() + at + 4, length + 4);
  out.resize(out.size() + 4);
  Put32(out, out.size() - 4, crc);
  Chunk(out, "IEND", "", 0);
  return out;
}

// Bottom-up rows of blue, green, red, each padded to a multiple of four.
std::string EncodeBmp(const host::render::Image& image) {
  if (image.width <= 0 || image.height <= 0) throw std::runtime_error("an empty picture has no BMP");
  const uint32_t row = (static_cast<uint32_t>(image.width) * 3 + 3) & ~3u;
  const uint32_t data = row * static_cast<uint32_t>(image.height);
  std::string out(54 + data, '\0');
  auto put16 = [&](size_t at, uint16_t v) { out[at] = char(v & 0xFF); out[at + 1] = char(v >> 8); };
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
