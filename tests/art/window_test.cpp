// The fine altimeter's card window (bitmap 12291): the host draws the turning
// digit card only onto its (1, 1, 1) pixels, so the window's shape decides
// which digit shows.
#include <gtest/gtest.h>

#include <cmath>

#include "test_util.h"

namespace {

using art_test::Load;

struct Span {
  int first = -1;
  int last = -1;
  int count = 0;
};

Span RowSpan(const art::IndexedImage& img, int y) {
  Span s;
  for (int x = 0; x < img.width; ++x)
    if (img.Index(x, y) == art::kWindowIndex) {
      if (s.first < 0) s.first = x;
      s.last = x;
      ++s.count;
    }
  return s;
}

TEST(FineAltimeterWindow, ExactPixelsAndIndices) {
  const art::IndexedImage img = Load("fine_altimeter", 12291);
  ASSERT_EQ(img.width, 256);
  ASSERT_EQ(img.height, 256);
  EXPECT_EQ(img.palette[254], art::kBlack);
  EXPECT_EQ(img.palette[255], art::kWindow);
  int window = 0;
  for (uint8_t i : img.pixels) {
    ASSERT_TRUE(i == 254 || i == 255) << int{i};
    window += i == 255;
  }
  EXPECT_EQ(window, 1554);
  // No other palette entry may stand for the window colour.
  for (int i = 0; i < 255; ++i) EXPECT_NE(img.palette[i], art::kWindow) << i;
}

TEST(FineAltimeterWindow, TriangleWithApexAtRow218) {
  const art::IndexedImage img = Load("fine_altimeter", 12291);
  for (int y = 0; y < 218; ++y) ASSERT_EQ(RowSpan(img, y).count, 0) << "row " << y;
  for (int k = 0; k <= 32; ++k) {
    const Span s = RowSpan(img, 218 + k);
    EXPECT_EQ(s.first, 124 - k) << "row " << 218 + k;
    EXPECT_EQ(s.last, 131 + k) << "row " << 218 + k;
    EXPECT_EQ(s.count, 8 + 2 * k) << "row " << 218 + k << " has a gap";
  }
}

TEST(FineAltimeterWindow, RoundedSymmetricFoot) {
  const art::IndexedImage img = Load("fine_altimeter", 12291);
  int previous = 72;  // the width of row 250
  int previous_step = 0;
  for (int y = 251; y <= 255; ++y) {
    const Span s = RowSpan(img, y);
    ASSERT_GT(s.count, 0) << "row " << y;
    EXPECT_EQ(s.count, s.last - s.first + 1) << "row " << y << " has a gap";
    EXPECT_EQ(s.first + s.last, 124 + 131) << "row " << y << " is off the triangle's axis";
    EXPECT_LT(s.count, previous) << "row " << y;
    // Rounded: the foot narrows faster row by row.
    EXPECT_GE(previous - s.count, previous_step) << "row " << y;
    previous_step = previous - s.count;
    previous = s.count;
  }
}

// At rest the card is drawn with its centre (128, 128) on the sprite's
// centre of rotation (149, 129), in an area whose corner is (20, 0): a card
// pixel lands one pixel right and down in the window bitmap. The window must
// show the whole bottom zero and nothing of its neighbours.
TEST(FineAltimeterWindow, ShowsTheBottomZeroAndNoNeighbour) {
  const art::IndexedImage card = Load("fine_altimeter", 12288);
  const art::IndexedImage window = Load("fine_altimeter", 12291);
  // The bottom zero: the digit ink nearest the card's bottom centre.
  double cx = 0, cy = 0;
  int n = 0;
  for (int y = 200; y < 256; ++y)
    for (int x = 108; x < 148; ++x)
      if (art_test::IsBright(card.At(x, y))) cx += x, cy += y, ++n;
  ASSERT_GT(n, 20);
  cx /= n;
  cy /= n;
  EXPECT_NEAR(cx, 127.5, 2.0);
  int zero_pixels = 0;
  for (int y = 0; y < 255; ++y)
    for (int x = 0; x < 255; ++x) {
      if (!art_test::IsBright(card.At(x, y))) continue;
      const bool shown = window.Index(x + 1, y + 1) == art::kWindowIndex;
      const bool part_of_zero = std::hypot(x - cx, y - cy) < 16;
      if (part_of_zero) {
        ++zero_pixels;
        EXPECT_TRUE(shown) << "zero pixel " << x << "," << y << " hidden";
      } else {
        EXPECT_FALSE(shown) << "neighbour pixel " << x << "," << y << " shows";
      }
    }
  EXPECT_GT(zero_pixels, 20);
}

}  // namespace
