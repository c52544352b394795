// The .bmp layout the host's loader and the Windows resource compiler read.
#include <gtest/gtest.h>

#include "art.h"

namespace {

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// A 3 x 2 picture: odd width, so every row needs one byte of padding.
art::IndexedImage Small() {
  art::IndexedImage img(3, 2);
  img.palette[1] = {10, 20, 30};
  img.palette[2] = {40, 50, 60};
  img.Index(0, 0) = 1;  // top-left
  img.Index(2, 1) = 2;  // bottom-right
  return img;
}

TEST(BitmapFormat, HeadersTableAndBottomUpPaddedRows) {
  const std::vector<uint8_t> b = art::EncodeBmp(Small());
  ASSERT_EQ(b.size(), 14u + 40u + 1024u + 2u * 4u);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(U32(b, 2), b.size());
  EXPECT_EQ(U32(b, 10), 1078u);  // pixel data after the 256-entry table
  EXPECT_EQ(U32(b, 14), 40u);
  EXPECT_EQ(U32(b, 18), 3u);
  EXPECT_EQ(static_cast<int32_t>(U32(b, 22)), 2);  // positive: bottom-up
  EXPECT_EQ(U16(b, 26), 1);
  EXPECT_EQ(U16(b, 28), 8);
  EXPECT_EQ(U32(b, 30), 0u);  // BI_RGB
  EXPECT_EQ(U32(b, 34), 8u);
  EXPECT_EQ(U32(b, 46), 256u);
  // Colour table entries are blue, green, red, 0.
  EXPECT_EQ(b[54 + 4 * 1 + 0], 30);
  EXPECT_EQ(b[54 + 4 * 1 + 1], 20);
  EXPECT_EQ(b[54 + 4 * 1 + 2], 10);
  EXPECT_EQ(b[54 + 4 * 1 + 3], 0);
  // The first stored row is the bottom one.
  const std::vector<uint8_t> rows(b.begin() + 1078, b.end());
  EXPECT_EQ(rows, (std::vector<uint8_t>{0, 0, 2, 0, 1, 0, 0, 0}));
}

TEST(BitmapFormat, DecodeReadsBackWhatEncodeWrites) {
  const art::IndexedImage img = Small();
  const art::IndexedImage back = art::DecodeBmp(art::EncodeBmp(img));
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.height, 2);
  EXPECT_EQ(back.pixels, img.pixels);
  EXPECT_EQ(back.palette, img.palette);
}

TEST(BitmapFormat, DecodeRejectsOtherFormats) {
  std::vector<uint8_t> b = art::EncodeBmp(Small());
  std::vector<uint8_t> wrong_depth = b;
  wrong_depth[28] = 24;
  EXPECT_THROW(art::DecodeBmp(wrong_depth), std::runtime_error);
  std::vector<uint8_t> truncated(b.begin(), b.end() - 3);
  EXPECT_THROW(art::DecodeBmp(truncated), std::runtime_error);
  b[0] = 'X';
  EXPECT_THROW(art::DecodeBmp(b), std::runtime_error);
}

// Quantising keeps exact colours exact and black black, and never produces
// the sprite window colour for pixels that are not marked as window, even
// where smoothing leaves near-black shades.
TEST(Quantize, ExactColoursBlackAndNoStrayWindow) {
  art::Canvas c(64, 64);
  const art::Rgb face{24, 24, 24};
  c.FillCircle({32, 32}, 20.3, face);
  c.Set(0, 0, art::kWindow);       // drawn as window colour, but not marked
  c.Set(1, 0, art::Rgb{1, 1, 2});  // a near-black shade
  c.Set(2, 0, art::Rgb{2, 2, 2});
  const art::IndexedImage img = art::Quantize(c, {face});
  EXPECT_EQ(img.At(32, 32), face);
  EXPECT_EQ(img.At(63, 63), art::kBlack);
  EXPECT_EQ(img.Index(63, 63), art::kBlackIndex);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_NE(img.At(x, y), art::kWindow) << x << "," << y;
  for (const art::Rgb& p : img.palette) EXPECT_NE(p, art::kWindow);
}

TEST(Quantize, MarkedWindowKeepsItsColourAtIndex255) {
  art::Canvas c(40, 40);
  c.FillCircle({20, 20}, 19, art::Rgb{65, 65, 65});
  cairo_set_antialias(c.cr(), CAIRO_ANTIALIAS_NONE);
  c.FillCircle({20, 20}, 12, art::kWindow);
  c.Set(0, 0, art::kWindow);  // outside the marked circle
  c.MarkWindowCircle({20, 20}, 13);
  const art::IndexedImage img = art::Quantize(c, {art::Rgb{65, 65, 65}});
  EXPECT_EQ(img.Index(20, 20), art::kWindowIndex);
  EXPECT_EQ(img.At(20, 20), art::kWindow);
  EXPECT_NE(img.At(0, 0), art::kWindow);
}

TEST(Quantize, ManyColoursStillFitAndStayClose) {
  art::Canvas c(256, 64);
  for (int x = 0; x < 256; ++x)
    for (int y = 0; y < 64; ++y)
      c.Set(x, y, art::Rgb{static_cast<uint8_t>(x), static_cast<uint8_t>(y * 4), static_cast<uint8_t>(255 - x)});
  const art::IndexedImage img = art::Quantize(c, {});
  int worst = 0;
  for (int x = 0; x < 256; ++x)
    for (int y = 0; y < 64; ++y) {
      const art::Rgb a = img.At(x, y);
      const art::Rgb b = c.Get(x, y);
      worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
    }
  EXPECT_LT(worst, 40);
}

}  // namespace
