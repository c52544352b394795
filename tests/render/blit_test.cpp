// The turned-bitmap blit: the vectorised rows equal the scalar reference bit
// for bit, the reference is a correct bilinear sample composited over the
// picture, and a row's span holds exactly the pixels the bitmap can reach.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "blit.h"

namespace host::render::blit {
namespace {

// A texture of random premultiplied pixels (some transparent, some partly
// so), with the transparent border the renderer gives every texture.
Texture RandomTexture(std::mt19937& rng, int w, int h) {
  Texture t;
  t.width = w + 2, t.height = h + 2;
  t.pixels.assign(static_cast<size_t>(t.width) * t.height, 0);
  std::uniform_int_distribution<int> byte(0, 255), kind(0, 3);
  for (int y = 1; y <= h; ++y)
    for (int x = 1; x <= w; ++x) {
      const int k = kind(rng);
      if (k == 0) continue;  // transparent
      const uint32_t a = k == 1 ? static_cast<uint32_t>(byte(rng)) : 255;
      auto c = [&] { return static_cast<uint32_t>(byte(rng)) * a / 255; };
      t.pixels[static_cast<size_t>(y) * t.width + x] = a << 24 | c() << 16 | c() << 8 | c();
    }
  return t;
}

Affine RandomPlacement(std::mt19937& rng) {
  std::uniform_real_distribution<double> angle(-720, 720), scale(0.3, 3), shift(-20, 120);
  const Affine m = Affine::Translation(shift(rng), shift(rng))
                       .Then(Affine::Rotation(angle(rng) * std::numbers::pi / 180))
                       .Then(Affine::Scaling(scale(rng), scale(rng)))
                       .Then(Affine::Translation(-shift(rng) / 4, -shift(rng) / 4));
  return m;
}

std::vector<uint32_t> RandomPicture(std::mt19937& rng, size_t n) {
  std::vector<uint32_t> p(n);
  for (uint32_t& v : p) v = rng() & 0x00FFFFFFu;
  return p;
}

TEST(Blit, VectorRowsEqualTheScalarReferenceBitForBit) {
  std::mt19937 rng(15);
  std::vector<uint8_t> mask(400);
  if (!BlitRowAvx2({}, {}, 0, 0, 0, nullptr)) GTEST_SKIP() << "this processor has no AVX2";
  for (int trial = 0; trial < 300; ++trial) {
    std::uniform_int_distribution<int> size(1, 60);
    const Texture tex = RandomTexture(rng, size(rng), size(rng));
    // Every fifth unturned and unscaled, a fraction of a pixel off the
    // texel-on-pixel placement the vector form draws by copying.
    const Affine placement =
        trial % 5 == 0 ? Affine::Translation(trial % 7 * 0.25 + 0.125, trial % 3 * 0.5) : RandomPlacement(rng);
    const Placement pl = Place(placement, tex.width, tex.height);
    ASSERT_FALSE(pl.empty());
    for (uint8_t& m : mask) m = rng() % 3 ? 0xFF : 0;
    const bool masked = trial % 2;
    for (int y = pl.y0; y < pl.y1; ++y) {
      int a, b;
      RowSpan(pl, y, &a, &b);
      if (a >= b) continue;
      // A part of the span, as a clip leaves it: any start, any length.
      std::uniform_int_distribution<int> cut(a, b);
      int c0 = cut(rng), c1 = cut(rng);
      if (trial % 3 == 0) c0 = a, c1 = b;
      if (c0 > c1) std::swap(c0, c1);
      const int origin = pl.x0 - 1;
      std::vector<uint32_t> scalar = RandomPicture(rng, static_cast<size_t>(pl.x1 - origin) + 1);
      std::vector<uint32_t> vector = scalar;
      BlitRowScalar(pl, tex, y, c0, c1, scalar.data() - origin, masked ? mask.data() : nullptr);
      ASSERT_TRUE(BlitRowAvx2(pl, tex, y, c0, c1, vector.data() - origin, masked ? mask.data() : nullptr));
      ASSERT_EQ(scalar, vector) << "trial " << trial << ", row " << y << ", pixels " << c0 << " to " << c1;
    }
    // BlitSpans: every row of the placement at once, each clipped to its
    // own [lo, hi) as a region clips it, equals the reference row by row.
    const int rows = pl.y1 - pl.y0, origin = pl.x0 - 1, width = pl.x1 - origin + 1;
    std::vector<std::pair<int, int>> spans(static_cast<size_t>(rows));
    RowSpans(pl, pl.y0, pl.y1, spans.data());
    std::vector<int> lo(static_cast<size_t>(rows)), hi(static_cast<size_t>(rows));
    std::uniform_int_distribution<int> clip(origin, pl.x1);
    for (int i = 0; i < rows; ++i) {
      lo[i] = clip(rng), hi[i] = clip(rng);
      if (trial % 3 == 0) lo[i] = origin, hi[i] = pl.x1;
    }
    std::vector<uint32_t> scalar = RandomPicture(rng, static_cast<size_t>(rows) * width), spanned = scalar;
    for (int i = 0; i < rows; ++i)
      BlitRowScalar(pl, tex, pl.y0 + i, std::max(spans[i].first, lo[i]), std::min(spans[i].second, hi[i]),
                    scalar.data() + static_cast<size_t>(i) * width - origin);
    BlitSpans(pl, tex, pl.y0, rows, spans.data(), lo.data(), hi.data(), spanned.data() - origin,
              static_cast<size_t>(width));
    ASSERT_EQ(scalar, spanned) << "BlitSpans, trial " << trial;
  }
}

TEST(Blit, VectorOverEqualsTheScalarReference) {
  if (!OverRowAvx2(nullptr, 0, nullptr)) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937 rng(5);
  for (int n : {1, 7, 8, 9, 31, 64}) {
    const Texture tex = RandomTexture(rng, n, 1);  // premultiplied, some transparent
    const uint32_t* src = tex.pixels.data() + tex.width + 1;
    std::vector<uint32_t> scalar = RandomPicture(rng, static_cast<size_t>(n) + 1), vector = scalar;
    OverRowScalar(src, n, scalar.data());
    ASSERT_TRUE(OverRowAvx2(src, n, vector.data()));
    EXPECT_EQ(scalar, vector) << n << " pixels";
    EXPECT_EQ(scalar[n], vector[n]);  // the pixel after the row is left alone
  }
}

// The reference against the sum worked out in floating point: the bilinear
// sample of the four texels about the pixel centre's image, over the picture.
TEST(Blit, ReferenceIsABilinearSampleOverThePicture) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 40; ++trial) {
    const Texture tex = RandomTexture(rng, 9, 7);
    const Affine m = RandomPlacement(rng);
    const Placement pl = Place(m, tex.width, tex.height);
    Affine inv;
    ASSERT_TRUE(m.Invert(&inv));
    for (int y = pl.y0; y < pl.y1; ++y) {
      int a, b;
      RowSpan(pl, y, &a, &b);
      if (a >= b) continue;
      std::vector<uint32_t> row = RandomPicture(rng, static_cast<size_t>(pl.x1 - pl.x0));
      const std::vector<uint32_t> before = row;
      BlitRowScalar(pl, tex, y, a, b, row.data() - pl.x0);
      for (int x = a; x < b; ++x) {
        const double u = inv.xx * (x + 0.5) + inv.xy * (y + 0.5) + inv.x0 - 0.5;
        const double v = inv.yx * (x + 0.5) + inv.yy * (y + 0.5) + inv.y0 - 0.5;
        const int i = static_cast<int>(std::floor(u)), j = static_cast<int>(std::floor(v));
        const double fx = u - i, fy = v - j;
        auto texel = [&](int ti, int tj, int shift) {
          if (ti < 0 || tj < 0 || ti >= tex.width || tj >= tex.height) return 0.0;
          return static_cast<double>(tex.pixels[static_cast<size_t>(tj) * tex.width + ti] >> shift & 255);
        };
        auto sample = [&](int shift) {
          return texel(i, j, shift) * (1 - fx) * (1 - fy) + texel(i + 1, j, shift) * fx * (1 - fy) +
                 texel(i, j + 1, shift) * (1 - fx) * fy + texel(i + 1, j + 1, shift) * fx * fy;
        };
        const double alpha = sample(24);
        for (int shift : {0, 8, 16}) {
          const double d = before[x - pl.x0] >> shift & 255;
          const double want = sample(shift) + d * (255 - alpha) / 255;
          const double got = row[x - pl.x0] >> shift & 255;
          // 7-bit weights and 16.16 steps: a few levels at most.
          ASSERT_NEAR(got, want, 5) << "pixel (" << x << ", " << y << ") channel " << shift / 8;
        }
        ASSERT_EQ(row[x - pl.x0] >> 24, 0u);
      }
    }
  }
}

// Outside a row's span the bitmap cannot show: every sample there reads only
// transparent texels or none. Inside, every read is within the texture (the
// sanitizer build checks the reads).
TEST(Blit, SpanHoldsExactlyThePixelsTheBitmapReaches) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 60; ++trial) {
    Texture tex;
    tex.width = 12, tex.height = 5;
    tex.pixels.assign(60, 0);
    for (int y = 1; y < 4; ++y)
      for (int x = 1; x < 11; ++x) tex.pixels[y * 12 + x] = 0xFFFFFFFFu;
    const Affine m = RandomPlacement(rng);
    const Placement pl = Place(m, tex.width, tex.height);
    Affine inv;
    ASSERT_TRUE(m.Invert(&inv));
    int inside = 0;
    for (int y = pl.y0 - 2; y < pl.y1 + 2; ++y) {
      int a, b;
      RowSpan(pl, y, &a, &b);
      for (int x = pl.x0 - 2; x < pl.x1 + 2; ++x) {
        const double u = inv.xx * (x + 0.5) + inv.xy * (y + 0.5) + inv.x0 - 0.5;
        const double v = inv.yx * (x + 0.5) + inv.yy * (y + 0.5) + inv.y0 - 0.5;
        // The interior texels are 1 to 10 and 1 to 3; a footprint (top-left
        // texel floor(u), floor(v)) gives them weight when 0 < u < 11 and
        // 0 < v < 4.
        const bool reaches = u > 0.01 && u < 10.99 && v > 0.01 && v < 3.99;
        const bool misses = u < -0.01 || u > 11.01 || v < -0.01 || v > 4.01;
        const bool in_span = x >= a && x < b;
        if (reaches) {
          EXPECT_TRUE(in_span) << "(" << x << ", " << y << ") reaches the bitmap but is left out";
        }
        if (misses) {
          EXPECT_FALSE(in_span) << "(" << x << ", " << y << ") is drawn though it cannot show anything";
        }
        inside += in_span;
      }
    }
    EXPECT_GT(inside, 0);
  }
}

// The span is exactly the run of pixels whose footprint's top-left texel,
// in the fixed-point walk the blit takes, lies within the texture: found
// from the placement's steps, it must agree with testing every pixel, for
// every direction of step (none, forward, backward) and any slope; and
// RowSpans, which moves each row's span on from the row before, must give
// the same spans, the rows outside the placement empty.
TEST(Blit, SpanIsExactlyThePixelsWhoseFootprintIsInside) {
  std::mt19937 rng(21);
  std::uniform_int_distribution<int> size(2, 40), quarter(0, 3);
  for (int trial = 0; trial < 400; ++trial) {
    Affine m = RandomPlacement(rng);
    if (trial % 4 == 0)  // axis-aligned: one step of each pair is zero
      m = Affine::Translation(trial % 7 * 0.37, trial % 5 * 0.61)
              .Then(Affine::Rotation(quarter(rng) * std::numbers::pi / 2))
              .Then(Affine::Scaling(0.5 + trial % 3, 0.5 + trial % 2));
    const int w = size(rng), h = size(rng);
    const Placement pl = Place(m, w, h);
    ASSERT_FALSE(pl.empty());
    const int64_t pmax = int64_t{w - 1} * 65536 - 1, qmax = int64_t{h - 1} * 65536 - 1;
    std::vector<std::pair<int, int>> spans(static_cast<size_t>(pl.y1 - pl.y0 + 4));
    RowSpans(pl, pl.y0 - 2, pl.y1 + 2, spans.data());
    for (int y = pl.y0 - 2; y < pl.y1 + 2; ++y) {
      int first = 0, end = 0;  // the brute-force run
      bool started = false;
      for (int x = pl.x0; x < pl.x1; ++x) {
        const int64_t p = pl.p0 + int64_t{y - pl.y0} * pl.dpy + int64_t{x - pl.x0} * pl.dpx;
        const int64_t q = pl.q0 + int64_t{y - pl.y0} * pl.dqy + int64_t{x - pl.x0} * pl.dqx;
        if (p < 0 || p > pmax || q < 0 || q > qmax) continue;
        if (!started) first = x, started = true;
        ASSERT_EQ(end == 0 || end == x, true) << "the inside pixels of a row are not one run";
        end = x + 1;
      }
      int a, b;
      RowSpan(pl, y, &a, &b);
      const auto [ra, rb] = spans[static_cast<size_t>(y - pl.y0 + 2)];
      if (!started) {
        EXPECT_GE(a, b) << "trial " << trial << ", row " << y;
        EXPECT_GE(ra, rb) << "RowSpans, trial " << trial << ", row " << y;
      } else {
        EXPECT_EQ(a, first) << "trial " << trial << ", row " << y;
        EXPECT_EQ(b, end) << "trial " << trial << ", row " << y;
        EXPECT_EQ(ra, first) << "RowSpans, trial " << trial << ", row " << y;
        EXPECT_EQ(rb, end) << "RowSpans, trial " << trial << ", row " << y;
      }
    }
  }
}

// Placements whose every sample lands exactly on a texel (whole-pixel
// moves, quarter turns, a third of the size), as unturned images and
// needles at right angles are drawn: each pixel shows its texel exactly,
// the bitmap's first and last rows and columns included, in both forms of
// the blit, and a row's span ends where the footprint, whose right and
// lower texels have no weight there, would leave the texture.
TEST(Blit, SamplesExactlyOnTexelsShowEachTexelAndTheSpanEndsAtTheEdge) {
  // 6 x 4 opaque texels, each channel its own, inside the transparent border.
  Texture tex;
  tex.width = 8, tex.height = 6;
  tex.pixels.assign(48, 0);
  for (int y = 1; y <= 4; ++y)
    for (int x = 1; x <= 6; ++x)
      tex.pixels[y * 8 + x] = 0xFF000000u | uint32_t(40 * x) << 16 | uint32_t(50 * y) << 8 | uint32_t(7 * x + 31 * y);
  for (int turn = 0; turn < 4; ++turn)
    for (double scale : {1.0, 1.0 / 3})
      for (auto [tx, ty] : {std::pair{0, 0}, {5, 3}, {-3, 7}}) {
        SCOPED_TRACE(testing::Message() << "turn " << turn * 90 << ", scale " << scale << ", at " << tx << ", " << ty);
        const Affine m = Affine::Translation(tx, ty)
                             .Then(Affine::Rotation(turn * std::numbers::pi / 2))
                             .Then(Affine::Scaling(scale, scale));
        const Placement pl = Place(m, tex.width, tex.height);
        Affine inv;
        ASSERT_TRUE(m.Invert(&inv));
        int shown = 0;
        for (int y = pl.y0; y < pl.y1; ++y) {
          int a, b;
          RowSpan(pl, y, &a, &b);
          const int origin = pl.x0 - 1;
          std::vector<uint32_t> before(static_cast<size_t>(pl.x1 - origin) + 1, 0x00123456u);
          std::vector<uint32_t> scalar = before, vector = before;
          BlitRowScalar(pl, tex, y, a, b, scalar.data() - origin);
          BlitRow(pl, tex, y, a, b, vector.data() - origin);
          for (int x = pl.x0; x < pl.x1; ++x) {
            // The sample's texel, worked out in floating point: whole to
            // within rounding.
            const double u = inv.xx * (x + 0.5) + inv.xy * (y + 0.5) + inv.x0 - 0.5;
            const double v = inv.yx * (x + 0.5) + inv.yy * (y + 0.5) + inv.y0 - 0.5;
            const int i = static_cast<int>(std::lround(u)), j = static_cast<int>(std::lround(v));
            ASSERT_NEAR(u, i, 1e-6);
            ASSERT_NEAR(v, j, 1e-6);
            const bool inside = i >= 0 && i <= tex.width - 2 && j >= 0 && j <= tex.height - 2;
            EXPECT_EQ(x >= a && x < b, inside) << "pixel (" << x << ", " << y << ") samples texel " << i << ", " << j;
            const uint32_t texel = inside ? tex.pixels[static_cast<size_t>(j) * tex.width + i] : 0;
            const uint32_t want = texel ? texel & 0x00FFFFFFu : 0x00123456u;
            EXPECT_EQ(scalar[x - origin], want) << "pixel (" << x << ", " << y << ")";
            EXPECT_EQ(vector[x - origin], want) << "pixel (" << x << ", " << y << ")";
            shown += texel != 0;
          }
        }
        // Every texel once at full size; at a third, every third one.
        EXPECT_EQ(shown, scale == 1.0 ? 24 : 4);
      }
}

TEST(Blit, UnplaceableTransformsDrawNothing) {
  const double nan = std::nan("");
  for (const Affine& m : {Affine::Scaling(0, 1), Affine::Scaling(1e-9, 1e-9), Affine::Translation(nan, 0),
                          Affine::Translation(1e12, 0), Affine::Rotation(nan)})
    EXPECT_TRUE(Place(m, 10, 10).empty());
  EXPECT_TRUE(Place(Affine{}, 1, 10).empty());  // no interior
}

}  // namespace
}  // namespace host::render::blit
