// The one PNG writer: 8-bit RGB rows compressed by libdeflate. At level 1
// (a frame sent once and thrown away) the rows go unfiltered, for speed; at
// higher levels (pictures kept as files) each row takes the filter that
// leaves the smallest sum of residues, as libpng chooses, which shrinks
// smooth pictures a good deal. Each thread keeps one compressor per level it
// has used (at most 13) and its row buffers, so a picture allocates only its
// output.
#include <libdeflate.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "render.h"

namespace host::render {
namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

void Put32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// Appends a chunk's length and type; the data follows, then Close.
size_t Open(std::string& out, const char type[4]) {
  const size_t at = out.size();
  out.resize(at + 8);
  out.replace(at + 4, 4, type, 4);
  return at;
}

// Writes the length of the chunk opened at `at` and its CRC (of type and data).
void Close(std::string& out, size_t at) {
  const size_t length = out.size() - at - 8;
  Put32(out, at, static_cast<uint32_t>(length));
  const uint32_t crc = libdeflate_crc32(0, out.data() + at + 4, length + 4);
  out.resize(out.size() + 4);
  Put32(out, out.size() - 4, crc);
}

int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Sum of the residues read as signed bytes: the usual measure of which filter
// leaves the most compressible row.
size_t Cost(const unsigned char* row, size_t n) {
  size_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += row[i] < 128 ? row[i] : 256 - row[i];
  return sum;
}

}  // namespace

std::string ToPng(const Image& image, int level) {
  if (image.width <= 0 || image.height <= 0) throw std::runtime_error("an empty picture has no PNG");
  if (image.pixels.size() != static_cast<size_t>(image.width) * image.height)
    throw std::runtime_error("picture: the pixels do not fill its width and height");
  if (level < 1 || level > 12) throw std::invalid_argument("PNG compression level must be 1 to 12");
  thread_local std::array<Compressor, 13> compressors;
  thread_local std::vector<unsigned char> raw, line[5];
  Compressor& compressor = compressors[level];
  if (!compressor) compressor.reset(libdeflate_alloc_compressor(level));
  if (!compressor) throw std::runtime_error("no memory for the PNG compressor");

  const size_t bytes = static_cast<size_t>(image.width) * 3;
  const size_t stride = bytes + 1;
  raw.resize(stride * image.height);
  const bool filter = level > 1;
  if (filter)
    for (auto& l : line) l.resize(bytes);
  for (int y = 0; y < image.height; ++y) {
    unsigned char* out = raw.data() + stride * y;
    unsigned char* rgb = filter ? line[0].data() : out + 1;
    const uint32_t* src = image.pixels.data() + static_cast<size_t>(y) * image.width;
    for (int x = 0; x < image.width; ++x) {
      rgb[3 * x] = static_cast<unsigned char>(src[x] >> 16);
      rgb[3 * x + 1] = static_cast<unsigned char>(src[x] >> 8);
      rgb[3 * x + 2] = static_cast<unsigned char>(src[x]);
    }
    out[0] = 0;  // filter: none
    if (!filter) continue;
    // The row above as it was before filtering (zero above the first).
    const uint32_t* above = y > 0 ? src - image.width : nullptr;
    auto up = [&](size_t i) -> int {
      return above ? static_cast<unsigned char>(above[i / 3] >> (16 - 8 * (i % 3))) : 0;
    };
    for (size_t i = 0; i < bytes; ++i) {
      const int a = i >= 3 ? rgb[i - 3] : 0, b = up(i), c = i >= 3 ? up(i - 3) : 0;
      line[1][i] = static_cast<unsigned char>(rgb[i] - a);               // sub
      line[2][i] = static_cast<unsigned char>(rgb[i] - b);               // up
      line[3][i] = static_cast<unsigned char>(rgb[i] - (a + b) / 2);     // average
      line[4][i] = static_cast<unsigned char>(rgb[i] - Paeth(a, b, c));  // Paeth
    }
    int best = 0;
    size_t best_cost = Cost(line[0].data(), bytes);
    for (int f = 1; f < 5; ++f)
      if (const size_t cost = Cost(line[f].data(), bytes); cost < best_cost) best = f, best_cost = cost;
    out[0] = static_cast<unsigned char>(best);
    std::copy(line[best].begin(), line[best].end(), out + 1);
  }

  std::string out("\x89PNG\r\n\x1a\n", 8);
  size_t at = Open(out, "IHDR");
  out.resize(out.size() + 13);
  Put32(out, at + 8, static_cast<uint32_t>(image.width));
  Put32(out, at + 12, static_cast<uint32_t>(image.height));
  out[at + 16] = 8;  // bits per channel
  out[at + 17] = 2;  // colour type: RGB (compression, filter method, interlace: 0)
  Close(out, at);
  // The compressed rows go straight into the IDAT chunk's place.
  at = Open(out, "IDAT");
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), raw.size());
  out.resize(at + 8 + bound);
  const size_t length = libdeflate_zlib_compress(compressor.get(), raw.data(), raw.size(), out.data() + at + 8, bound);
  if (length == 0) throw std::runtime_error("PNG compression failed");
  out.resize(at + 8 + length);
  Close(out, at);
  Close(out, Open(out, "IEND"));
  return out;
}

}  // namespace host::render
