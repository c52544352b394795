// The one PNG writer: read back by another reader (cairo's, through libpng)
// every level gives the pixels exactly, at any size and for every row filter
// the higher levels choose; bad input is refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "render.h"

namespace host::render {
namespace {

Image Picture(int w, int h, uint32_t (*colour)(std::mt19937&, int, int)) {
  std::mt19937 rng(static_cast<unsigned>(w * 31 + h));
  Image image;
  image.width = w, image.height = h;
  image.pixels.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.pixels[static_cast<size_t>(y) * w + x] = colour(rng, x, y);
  return image;
}

uint32_t Noise(std::mt19937& rng, int x, int) { return x % 5 ? rng() & 0x00FFFFFFu : 0x00102030u; }
// Gradients and edges: rows where sub, up, average and Paeth each win.
uint32_t Smooth(std::mt19937&, int x, int y) {
  const uint32_t r = (x * 3 + y) & 255, g = (y * 2) & 255, b = ((x / 7 + y / 5) * 40) & 255;
  return r << 16 | g << 8 | b;
}

Image ReadBack(const std::string& png) {
  const auto path = std::filesystem::temp_directory_path() / ("render_png_test_" + std::to_string(getpid()) + ".png");
  std::ofstream(path, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
  Image back = ReadPng(path.string());
  std::filesystem::remove(path);
  return back;
}

TEST(Png, ReadsBackAsThePixelsAtEveryLevelAndSize) {
  for (auto colour : {Noise, Smooth})
    for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {301, 7}, {64, 64}})
      for (int level : {kPngFrameLevel, kPngFileLevel, 12}) {
        const Image image = Picture(w, h, colour);
        const Image back = ReadBack(ToPng(image, level));
        EXPECT_EQ(back.width, w);
        EXPECT_EQ(back.height, h);
        EXPECT_EQ(back.pixels, image.pixels) << w << " x " << h << ", level " << level;
      }
}

// Ties in Paeth's choice of neighbour. The picture is 4 x 4 blocks whose red
// climbs 10 a block to the right and falls 20 a block down, and whose green
// does the opposite. On the first row of a block, Paeth is the filter that
// leaves least (the row above differs everywhere, the pixel to the left at
// each block's first column), and there the left (a), upper (b) and
// upper-left (c) neighbours of red put a as near the estimate as c, and those
// of green put b as near as c: the encoder must take a, then b, before c, as
// the decoder does, or those pixels decode 10 off.
TEST(Png, PaethTiesAreBrokenAsTheDecoderBreaksThem) {
  const Image image = Picture(24, 24, [](std::mt19937&, int x, int y) {
    const int bx = x / 4, by = y / 4;
    return uint32_t(120 + 10 * bx - 20 * by) << 16 | uint32_t(120 - 20 * bx + 10 * by) << 8 | 0x40u;
  });
  for (int level : {kPngFileLevel, 12}) EXPECT_EQ(ReadBack(ToPng(image, level)).pixels, image.pixels) << level;
}

TEST(Png, FilesCompressSmoothPicturesHarderThanFrames) {
  const Image image = Picture(200, 120, Smooth);
  EXPECT_LT(ToPng(image, kPngFileLevel).size() * 2, ToPng(image, kPngFrameLevel).size());
}

TEST(Png, RefusesWhatIsNoPicture) {
  EXPECT_THROW(ToPng(Image{}), std::runtime_error);
  Image short_of_pixels;
  short_of_pixels.width = 4, short_of_pixels.height = 4;
  short_of_pixels.pixels.resize(15);
  EXPECT_THROW(ToPng(short_of_pixels), std::runtime_error);
  const Image one = Picture(2, 2, Smooth);
  EXPECT_THROW(ToPng(one, 0), std::invalid_argument);
  EXPECT_THROW(ToPng(one, 13), std::invalid_argument);
  EXPECT_THROW(WritePng(Image{}, "/tmp/never-written.png"), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists("/tmp/never-written.png"));
}

}  // namespace
}  // namespace host::render
