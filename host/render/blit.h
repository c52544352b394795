// The renderer's turned-bitmap blit: a bitmap turned, scaled and moved by an
// affine transform, sampled bilinearly, composited over an opaque picture.
//
// Everything after the placement is integer arithmetic on 16.16 fixed-point
// texel coordinates, so a pixel's value depends only on the placement and
// the pixel, never on which part of a row is drawn or in what order: a
// picture redrawn in place, a box at a time, is exact to the bit. The
// arithmetic is that of pixman's bilinear fetch (7-bit weights, truncated)
// and OVER (rounded division by 255), so pictures agree with cairo's to a
// level or two where the sample positions round alike.
//
// BlitRow uses AVX2 where the processor has it; BlitRowScalar is the plain
// reference it must equal bit for bit (tests/render/blit_test.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace host::render::blit {

// A bitmap ready to sample: premultiplied ARGB, top-down rows, with a border
// of one transparent texel all round, so that the 2x2 footprint of every
// sample that can touch the bitmap lies inside the texture.
struct Texture {
  int width = 0;  // with the border
  int height = 0;
  std::vector<uint32_t> pixels;
};

// Maps texture coordinates (texel (i, j) covers [i, i+1) x [j, j+1)) to
// device coordinates: device = (xx * u + xy * v + x0, yx * u + yy * v + y0),
// composed as cairo composes its matrices.
struct Affine {
  double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;

  // The point transformed by this matrix after `m` (this * m).
  Affine Then(const Affine& m) const;
  static Affine Translation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
  static Affine Scaling(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static Affine Rotation(double radians);
  bool Invert(Affine* inverse) const;
};

// Where a texture lands on the device. Device pixel (X, Y) samples at
//   p = p0 + (X - x0) * dpx + (Y - y0) * dpy,  q likewise with dq*,
// in 1/65536 texel: the top-left texel of its 2x2 footprint is
// (p >> 16, q >> 16), the weights the next 7 bits. [x0, x1) x [y0, y1)
// holds every pixel the texture can reach.
struct Placement {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int64_t p0 = 0, q0 = 0;
  int64_t dpx = 0, dpy = 0, dqx = 0, dqy = 0;
  double rpx = 0, rqx = 0;  // 1 / |dpx|, 1 / |dqx| (0 for a zero step), for finding row spans
  int tex_width = 0, tex_height = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// The placement of a texture of the given size under `to_device`; empty when
// the transform is singular, not finite, or so extreme that the fixed-point
// steps would not fit (nothing sensible to draw then).
Placement Place(const Affine& to_device, int tex_width, int tex_height);

// Whether the texture lands texel on pixel (no turn, no scale, a whole-pixel
// position): then each pixel is a texel, copied, not a bilinear sample.
bool TexelOnPixel(const Placement& pl);

// The pixels [*a, *b) of device row y whose footprint lies inside the
// texture: exactly those that can be other than transparent. *a >= *b when
// there are none.
void RowSpan(const Placement& pl, int y, int* a, int* b);

// RowSpan of each row y0 to y1 - 1, into spans[y - y0] (first a, then b):
// the same spans, found from each row's neighbour in a few additions
// instead of afresh.
void RowSpans(const Placement& pl, int y0, int y1, std::pair<int, int>* spans);

// Composites the texture over pixels [a, b) of device row y (which must lie
// within RowSpan). `row` points at the row's pixel 0 (0x00RRGGBB, top byte
// written as 0). With `mask` (mask[i] for pixel a + i), only the pixels
// whose mask byte is non-zero are drawn.
void BlitRow(const Placement& pl, const Texture& tex, int y, int a, int b, uint32_t* row,
             const uint8_t* mask = nullptr);
// BlitRow for rows y0 to y0 + n - 1, row i over [max(spans[i].first,
// lo[i]), min(spans[i].second, hi[i])) (none where that is empty), each
// row `stride` pixels after the one before, row0 the first row's pixel 0:
// the same pixels, the steps and the checks worked out once.
void BlitSpans(const Placement& pl, const Texture& tex, int y0, int n, const std::pair<int, int>* spans, const int* lo,
               const int* hi, uint32_t* row0, size_t stride);
void BlitRowScalar(const Placement& pl, const Texture& tex, int y, int a, int b, uint32_t* row,
                   const uint8_t* mask = nullptr);
// The AVX2 form alone; false (and nothing drawn) where the processor lacks it.
bool BlitRowAvx2(const Placement& pl, const Texture& tex, int y, int a, int b, uint32_t* row,
                 const uint8_t* mask = nullptr);

// Composites n premultiplied ARGB pixels over n pixels of a row (0x00RRGGBB,
// top byte written as 0), with the same arithmetic as BlitRow.
void OverRow(const uint32_t* src, int n, uint32_t* row);
void OverRowScalar(const uint32_t* src, int n, uint32_t* row);
bool OverRowAvx2(const uint32_t* src, int n, uint32_t* row);

}  // namespace host::render::blit
