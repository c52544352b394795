// The workbench's PNG frames: read back by a PNG reader (cairo's, through
// libpng) they give the renderer's pixels exactly, at any size.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

#include <random>

#include "render.h"
#include "workbench.h"

namespace {

TEST(Png, ReadsBackAsThePixelsAtAnySize) {
  std::mt19937 rng(1);
  const auto path =
      std::filesystem::temp_directory_path() / ("workbench_png_test_" + std::to_string(getpid()) + ".png");
  for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {301, 7}, {64, 64}}) {
    host::render::Image image;
    image.width = w, image.height = h;
    image.pixels.resize(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < image.pixels.size(); ++i)
      image.pixels[i] = i % 5 ? (rng() & 0x00FFFFFFu) : 0x00102030u;  // noise and runs
    const std::string png = workbench::EncodePng(image);
    std::ofstream(path, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
    const host::render::Image back = host::render::ReadPng(path.string());
    EXPECT_EQ(back.width, w);
    EXPECT_EQ(back.height, h);
    EXPECT_EQ(back.pixels, image.pixels) << w << " x " << h;
  }
  std::filesystem::remove(path);
  EXPECT_THROW(workbench::EncodePng(host::render::Image{}), std::runtime_error);
}

}  // namespace
