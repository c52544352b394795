#include "blit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BLIT_HAVE_AVX2 1
#endif

namespace host::render::blit {

Affine Affine::Then(const Affine& m) const {
  // (this * m)(p) = this(m(p)).
  return {xx * m.xx + xy * m.yx, yx * m.xx + yy * m.yx,      xx * m.xy + xy * m.yy,
          yx * m.xy + yy * m.yy, xx * m.x0 + xy * m.y0 + x0, yx * m.x0 + yy * m.y0 + y0};
}

Affine Affine::Rotation(double radians) {
  const double c = std::cos(radians), s = std::sin(radians);
  return {c, s, -s, c, 0, 0};
}

bool Affine::Invert(Affine* inverse) const {
  const double det = xx * yy - xy * yx;
  if (!(std::isfinite(det) && det != 0)) return false;
  const double ixx = yy / det, ixy = -xy / det, iyx = -yx / det, iyy = xx / det;
  *inverse = {ixx, iyx, ixy, iyy, -(ixx * x0 + ixy * y0), -(iyx * x0 + iyy * y0)};
  return std::isfinite(inverse->x0) && std::isfinite(inverse->y0);
}

namespace {

constexpr double kOne = 65536.0;
constexpr int64_t kMaxStep = int64_t{1} << 26;  // texels per device pixel, 16.16
constexpr double kMaxDevice = 1 << 24;          // device coordinates we place at all

// The least k with a + k * d >= lo, for d > 0, given r = 1 / d: estimated
// in floating point, then made exact (the estimate is off by one or two at
// most). A multiplication, not a division: spans are found for every row of
// every moving item each frame.
int64_t FirstAtLeast(int64_t a, int64_t d, double r, int64_t lo) {
  int64_t k = static_cast<int64_t>(static_cast<double>(lo - a) * r);
  while (a + k * d < lo) ++k;
  while (a + (k - 1) * d >= lo) --k;
  return k;
}

// Narrows [*k0, *k1] to the k with lo <= a + k * d <= hi; r = 1 / |d|.
void Constrain(int64_t a, int64_t d, double r, int64_t lo, int64_t hi, int64_t* k0, int64_t* k1) {
  if (d == 0) {
    if (a < lo || a > hi) *k1 = *k0 - 1;
    return;
  }
  if (d > 0) {
    *k0 = std::max(*k0, FirstAtLeast(a, d, r, lo));
    *k1 = std::min(*k1, FirstAtLeast(a, d, r, hi + 1) - 1);
  } else {
    // a + k d for d < 0 is a - k |d|: the same with k turned round.
    *k0 = std::max(*k0, FirstAtLeast(-a, -d, r, -hi));
    *k1 = std::min(*k1, FirstAtLeast(-a, -d, r, -lo + 1) - 1);
  }
}

inline uint32_t Sample(const uint32_t* tex, int stride, int32_t p, int32_t q) {
  const uint32_t* t = tex + static_cast<std::ptrdiff_t>(q >> 16) * stride + (p >> 16);
  const uint32_t tl = t[0], tr = t[1], bl = t[stride], br = t[stride + 1];
  const uint32_t wx = (static_cast<uint32_t>(p) >> 9) & 127, wy = (static_cast<uint32_t>(q) >> 9) & 127;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t top = (tl >> shift & 255) * (128 - wx) + (tr >> shift & 255) * wx;
    const uint32_t bottom = (bl >> shift & 255) * (128 - wx) + (br >> shift & 255) * wx;
    out |= ((top * (128 - wy) + bottom * wy) >> 14) << shift;
  }
  return out;
}

// Premultiplied s over the opaque d; the top byte of the result is 0.
inline uint32_t Over(uint32_t d, uint32_t s) {
  const uint32_t inverse = 255 - (s >> 24);
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    uint32_t t = (d >> shift & 255) * inverse + 0x80;
    t = (t + (t >> 8)) >> 8;
    out |= ((s >> shift & 255) + t) << shift;
  }
  return out;
}

struct RowStart {
  int64_t p, q;
};

RowStart StartOf(const Placement& pl, int y, int a) {
  return {pl.p0 + static_cast<int64_t>(y - pl.y0) * pl.dpy + static_cast<int64_t>(a - pl.x0) * pl.dpx,
          pl.q0 + static_cast<int64_t>(y - pl.y0) * pl.dqy + static_cast<int64_t>(a - pl.x0) * pl.dqx};
}

void ScalarPixels(const Placement& pl, const Texture& tex, int64_t p, int64_t q, int a, int b, uint32_t* row,
                  const uint8_t* mask) {
  const uint32_t* t = tex.pixels.data();
  for (int x = a; x < b; ++x, p += pl.dpx, q += pl.dqx) {
    if (mask && !mask[x - a]) continue;
    row[x] = Over(row[x], Sample(t, tex.width, static_cast<int32_t>(p), static_cast<int32_t>(q)));
  }
}

#ifdef BLIT_HAVE_AVX2

#define BLIT_AVX2 __attribute__((target("avx2")))

// Eight bilinear samples, the texels of inactive lanes read at the texture's
// corner (which is always there).
BLIT_AVX2 __attribute__((always_inline)) inline __m256i Sample8(const int* t, int stride, __m256i vp, __m256i vq,
                                                                __m256i active) {
  vp = _mm256_and_si256(vp, active), vq = _mm256_and_si256(vq, active);
  const __m256i idx = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(vq, 16), _mm256_set1_epi32(stride)),
                                       _mm256_srai_epi32(vp, 16));
  // Left and right texels side by side: one 64-bit load each, four pixels
  // a gather (pixels 0-3 and 4-7; in each 128-bit half, two pixels).
  alignas(32) int32_t at[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), idx);
  const auto* t64 = reinterpret_cast<const uint8_t*>(t);
  const size_t down = static_cast<size_t>(stride) * 4;
  auto pair = [t64](size_t offset) {
    long long v;
    std::memcpy(&v, t64 + offset, 8);
    return v;
  };
  const __m256i top0 = _mm256_setr_epi64x(pair(at[0] * 4ul), pair(at[1] * 4ul), pair(at[2] * 4ul), pair(at[3] * 4ul));
  const __m256i top1 = _mm256_setr_epi64x(pair(at[4] * 4ul), pair(at[5] * 4ul), pair(at[6] * 4ul), pair(at[7] * 4ul));
  const __m256i bot0 = _mm256_setr_epi64x(pair(at[0] * 4ul + down), pair(at[1] * 4ul + down), pair(at[2] * 4ul + down),
                                          pair(at[3] * 4ul + down));
  const __m256i bot1 = _mm256_setr_epi64x(pair(at[4] * 4ul + down), pair(at[5] * 4ul + down), pair(at[6] * 4ul + down),
                                          pair(at[7] * 4ul + down));
  // Widened and interleaved, one pixel per half: (l.b, r.b, l.g, r.g, l.r,
  // r.r, l.a, r.a), so that one multiply-add gives its four channels.
  const __m256i first = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,  //
                                         0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  const __m256i second = _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1,  //
                                          8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
  // Pixels per vector: {0, 2}, {1, 3}, {4, 6}, {5, 7}.
  const __m256i top[4] = {_mm256_shuffle_epi8(top0, first), _mm256_shuffle_epi8(top0, second),
                          _mm256_shuffle_epi8(top1, first), _mm256_shuffle_epi8(top1, second)};
  const __m256i bot[4] = {_mm256_shuffle_epi8(bot0, first), _mm256_shuffle_epi8(bot0, second),
                          _mm256_shuffle_epi8(bot1, first), _mm256_shuffle_epi8(bot1, second)};
  // Weight pairs (128 - w, w) as two 16-bit halves of each 32-bit lane.
  const __m256i w127 = _mm256_set1_epi32(127), w128 = _mm256_set1_epi32(128);
  const __m256i wx = _mm256_and_si256(_mm256_srli_epi32(vp, 9), w127);
  const __m256i wy = _mm256_and_si256(_mm256_srli_epi32(vq, 9), w127);
  const __m256i wxp = _mm256_or_si256(_mm256_sub_epi32(w128, wx), _mm256_slli_epi32(wx, 16));
  const __m256i wyp = _mm256_or_si256(_mm256_sub_epi32(w128, wy), _mm256_slli_epi32(wy, 16));
  const __m256i pick[4] = {_mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2), _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3),
                           _mm256_setr_epi32(4, 4, 4, 4, 6, 6, 6, 6), _mm256_setr_epi32(5, 5, 5, 5, 7, 7, 7, 7)};
  __m256i v[4];
  for (int i = 0; i < 4; ++i) {
    const __m256i wxi = _mm256_permutevar8x32_epi32(wxp, pick[i]), wyi = _mm256_permutevar8x32_epi32(wyp, pick[i]);
    const __m256i ht = _mm256_madd_epi16(top[i], wxi), hb = _mm256_madd_epi16(bot[i], wxi);
    v[i] = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_or_si256(ht, _mm256_slli_epi32(hb, 16)), wyi), 14);
  }
  // Packed: pixels 0, 1, 4, 5 | 2, 3, 6, 7; put back in order.
  const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(v[0], v[1]), _mm256_packs_epi32(v[2], v[3]));
  return _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0));
}

// s over d: d * (255 - a) / 255, rounded as pixman rounds, plus s; top byte 0.
BLIT_AVX2 inline __m256i Over8(__m256i d, __m256i s) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i alpha = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15,  //
                                         3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
  const __m256i half = _mm256_set1_epi16(0x80);
  const __m256i inverse = _mm256_xor_si256(_mm256_shuffle_epi8(s, alpha), _mm256_set1_epi32(-1));
  __m256i lo =
      _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), _mm256_unpacklo_epi8(inverse, zero)), half);
  __m256i hi =
      _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), _mm256_unpackhi_epi8(inverse, zero)), half);
  lo = _mm256_srli_epi16(_mm256_add_epi16(lo, _mm256_srli_epi16(lo, 8)), 8);
  hi = _mm256_srli_epi16(_mm256_add_epi16(hi, _mm256_srli_epi16(hi, 8)), 8);
  return _mm256_and_si256(_mm256_add_epi8(s, _mm256_packus_epi16(lo, hi)), _mm256_set1_epi32(0x00FFFFFF));
}

// Eight pixels at a time; the last few of a row through masked loads and
// stores, so that nothing outside [a, b) is read from the picture or
// written. `unit`: the texture lands texel on pixel (no turn, no scale,
// whole-pixel position), so each sample is its texel.
// A placement's steps along a row, as the vector walk takes them: lane i
// of a chunk i steps on, a chunk eight.
struct Steps {
  __m256i dp_lanes, dq_lanes, dp8, dq8;
};

BLIT_AVX2 inline Steps StepsOf(const Placement& pl) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return {_mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int32_t>(pl.dpx))),
          _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int32_t>(pl.dqx))),
          _mm256_set1_epi32(static_cast<int32_t>(pl.dpx * 8)), _mm256_set1_epi32(static_cast<int32_t>(pl.dqx * 8))};
}

BLIT_AVX2 __attribute__((always_inline)) inline void Avx2Run(const Steps& st, const Texture& tex, int64_t p, int64_t q,
                                                             int a, int b, uint32_t* row, const uint8_t* mask,
                                                             bool unit) {
  const int stride = tex.width;
  const int* t = reinterpret_cast<const int*>(tex.pixels.data());
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i dp8 = st.dp8, dq8 = st.dq8;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  __m256i vp = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(p)), st.dp_lanes);
  __m256i vq = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(q)), st.dq_lanes);
  // Unit: the row of texels the pixels sample, from pixel a on.
  const int* texels = unit ? t + static_cast<std::ptrdiff_t>(q >> 16) * stride + (p >> 16) : nullptr;
  for (int x = a; x < b; x += 8, vp = _mm256_add_epi32(vp, dp8), vq = _mm256_add_epi32(vq, dq8)) {
    const int n = std::min(8, b - x);
    const __m256i active = _mm256_cmpgt_epi32(_mm256_set1_epi32(n), lanes);
    __m256i draw = active;
    if (mask) {
      __m256i m;
      if (n == 8) {
        m = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask + (x - a))));
      } else {
        alignas(32) int32_t tail[8] = {};
        for (int i = 0; i < n; ++i) tail[i] = mask[x - a + i];
        m = _mm256_load_si256(reinterpret_cast<const __m256i*>(tail));
      }
      draw = _mm256_andnot_si256(_mm256_cmpeq_epi32(m, zero), active);
      if (_mm256_testz_si256(draw, draw)) continue;
    }
    __m256i s;
    if (unit)
      s = n == 8 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels + (x - a)))
                 : _mm256_maskload_epi32(texels + (x - a), active);
    else
      s = Sample8(t, stride, vp, vq, active);
    const __m256i alpha = _mm256_and_si256(s, opaque);
    if (_mm256_testz_si256(alpha, draw)) continue;  // transparent where drawn
    uint32_t* out = row + x;
    if (n == 8) {
      const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out));
      // Opaque everywhere: the sample itself.
      __m256i result =
          _mm256_testc_si256(alpha, opaque) ? _mm256_and_si256(s, _mm256_set1_epi32(0x00FFFFFF)) : Over8(d, s);
      if (mask) result = _mm256_blendv_epi8(d, result, draw);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), result);
    } else {
      int* o = reinterpret_cast<int*>(out);
      const __m256i d = _mm256_maskload_epi32(o, active);
      _mm256_maskstore_epi32(o, draw, Over8(d, s));
    }
  }
}

BLIT_AVX2 void Avx2Pixels(const Placement& pl, const Texture& tex, int64_t p, int64_t q, int a, int b, uint32_t* row,
                          const uint8_t* mask, bool unit) {
  Avx2Run(StepsOf(pl), tex, p, q, a, b, row, mask, unit);
}

// Rows y0 to y0 + n - 1, row i over [max(spans[i].first, lo[i]),
// min(spans[i].second, hi[i])), the steps and the rest found once.
BLIT_AVX2 void Avx2Spans(const Placement& pl, const Texture& tex, int y0, int n, const std::pair<int, int>* spans,
                         const int* lo, const int* hi, uint32_t* row0, size_t stride) {
  const Steps st = StepsOf(pl);
  const bool unit = TexelOnPixel(pl);
  RowStart s = StartOf(pl, y0, pl.x0);  // at pixel x0 of each row
  for (int i = 0; i < n; ++i, s.p += pl.dpy, s.q += pl.dqy) {
    const int a = std::max(spans[i].first, lo[i]), b = std::min(spans[i].second, hi[i]);
    if (a >= b) continue;
    const int64_t k = a - pl.x0;
    Avx2Run(st, tex, s.p + k * pl.dpx, s.q + k * pl.dqx, a, b, row0 + static_cast<size_t>(i) * stride, nullptr, unit);
  }
}

BLIT_AVX2 void Avx2Over(const uint32_t* src, int n, uint32_t* row) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  for (int x = 0; x < n; x += 8) {
    const int k = std::min(8, n - x);
    int* out = reinterpret_cast<int*>(row + x);
    const int* in = reinterpret_cast<const int*>(src + x);
    if (k == 8) {
      const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
      if (_mm256_testz_si256(s, opaque)) continue;  // transparent
      const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), Over8(d, s));
    } else {
      const __m256i active = _mm256_cmpgt_epi32(_mm256_set1_epi32(k), lanes);
      const __m256i s = _mm256_maskload_epi32(in, active);
      const __m256i d = _mm256_maskload_epi32(out, active);
      _mm256_maskstore_epi32(out, active, Over8(d, s));
    }
  }
}

bool CpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

#endif

}  // namespace

Placement Place(const Affine& m, int tex_width, int tex_height) {
  Placement pl;
  Affine inv;
  if (tex_width < 2 || tex_height < 2 || !m.Invert(&inv)) return pl;
  double left = HUGE_VAL, top = HUGE_VAL, right = -HUGE_VAL, bottom = -HUGE_VAL;
  const double corners[4][2] = {
      {0, 0}, {double(tex_width), 0}, {0, double(tex_height)}, {double(tex_width), double(tex_height)}};
  for (const auto& c : corners) {
    const double x = m.xx * c[0] + m.xy * c[1] + m.x0, y = m.yx * c[0] + m.yy * c[1] + m.y0;
    left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
  }
  if (!(left > -kMaxDevice && right < kMaxDevice && top > -kMaxDevice && bottom < kMaxDevice)) return pl;
  const double steps[4] = {inv.xx * kOne, inv.xy * kOne, inv.yx * kOne, inv.yy * kOne};
  for (double s : steps)
    if (!(std::abs(s) < static_cast<double>(kMaxStep))) return pl;
  pl.x0 = static_cast<int>(std::floor(left)) - 1;
  pl.y0 = static_cast<int>(std::floor(top)) - 1;
  pl.x1 = static_cast<int>(std::ceil(right)) + 1;
  pl.y1 = static_cast<int>(std::ceil(bottom)) + 1;
  // The sample of pixel (X, Y) is its centre, half a texel back to the
  // footprint's top-left texel.
  const double cx = pl.x0 + 0.5, cy = pl.y0 + 0.5;
  pl.p0 = std::llround((inv.xx * cx + inv.xy * cy + inv.x0 - 0.5) * kOne);
  pl.q0 = std::llround((inv.yx * cx + inv.yy * cy + inv.y0 - 0.5) * kOne);
  pl.dpx = std::llround(steps[0]);
  pl.dpy = std::llround(steps[1]);
  pl.dqx = std::llround(steps[2]);
  pl.dqy = std::llround(steps[3]);
  pl.rpx = pl.dpx ? 1.0 / static_cast<double>(std::abs(pl.dpx)) : 0;
  pl.rqx = pl.dqx ? 1.0 / static_cast<double>(std::abs(pl.dqx)) : 0;
  pl.tex_width = tex_width;
  pl.tex_height = tex_height;
  return pl;
}

// Steps of one texel and samples on texel corners (no weight either way):
// a sample is its top-left texel.
bool TexelOnPixel(const Placement& pl) {
  return pl.dpx == 65536 && pl.dqx == 0 && pl.dpy == 0 && pl.dqy == 65536 && ((pl.p0 >> 9) & 127) == 0 &&
         ((pl.q0 >> 9) & 127) == 0;
}

void RowSpan(const Placement& pl, int y, int* a, int* b) {
  *a = 0, *b = 0;
  if (pl.empty() || y < pl.y0 || y >= pl.y1) return;
  const int64_t p = pl.p0 + static_cast<int64_t>(y - pl.y0) * pl.dpy;
  const int64_t q = pl.q0 + static_cast<int64_t>(y - pl.y0) * pl.dqy;
  int64_t k0 = 0, k1 = pl.x1 - pl.x0 - 1;
  // The footprint's top-left texel from 0 to size - 2.
  Constrain(p, pl.dpx, pl.rpx, 0, static_cast<int64_t>(pl.tex_width - 1) * 65536 - 1, &k0, &k1);
  Constrain(q, pl.dqx, pl.rqx, 0, static_cast<int64_t>(pl.tex_height - 1) * 65536 - 1, &k0, &k1);
  if (k0 > k1) return;
  *a = pl.x0 + static_cast<int>(k0);
  *b = pl.x0 + static_cast<int>(k1) + 1;
}

namespace {

// floor(n / d) for d > 0, and what is left (0 to d - 1).
void FloorDivide(int64_t n, int64_t d, int64_t* q, int64_t* r) {
  *q = n / d, *r = n % d;
  if (*r < 0) *r += d, --*q;
}

// One coordinate's bounds on a row: the k with lo <= a + k * d <= hi, as
// a moves on by `step` a row. With d > 0 (turned round otherwise, as
// Constrain does), k runs from ceil((lo - a) / d) = -floor((a - lo) / d) to
// floor((hi - a) / d); both floors are kept as quotient and remainder and
// moved on by step's own quotient and remainder, exactly.
struct RowBounds {
  bool none = false;                        // d == 0 and a outside [lo, hi]
  bool all = false;                         // d == 0 and a inside
  int64_t a = 0, step = 0, lo = 0, hi = 0;  // d == 0 only
  int64_t d = 0;
  int64_t low_q = 0, low_r = 0;    // floor((a - lo) / d)
  int64_t high_q = 0, high_r = 0;  // floor((hi - a) / d)
  int64_t step_q = 0, step_r = 0;  // floor(step / d)

  RowBounds(int64_t a0, int64_t step0, int64_t d0, int64_t lo0, int64_t hi0) {
    if (d0 == 0) {
      a = a0, step = step0, lo = lo0, hi = hi0;
      return;
    }
    if (d0 < 0) a0 = -a0, step0 = -step0, d0 = -d0, std::swap(lo0, hi0), lo0 = -lo0, hi0 = -hi0;
    d = d0;
    FloorDivide(a0 - lo0, d, &low_q, &low_r);
    FloorDivide(hi0 - a0, d, &high_q, &high_r);
    FloorDivide(step0, d, &step_q, &step_r);
  }
  // Narrows [*k0, *k1] for this row.
  void Narrow(int64_t* k0, int64_t* k1) const {
    if (d == 0) {
      if (a < lo || a > hi) *k1 = *k0 - 1;
      return;
    }
    *k0 = std::max(*k0, -low_q), *k1 = std::min(*k1, high_q);
  }
  void Next() {
    if (d == 0) {
      a += step;
      return;
    }
    // a - lo grows by step, hi - a falls by it.
    low_q += step_q, low_r += step_r;
    if (low_r >= d) low_r -= d, ++low_q;
    high_q -= step_q, high_r -= step_r;
    if (high_r < 0) high_r += d, --high_q;
  }
};

}  // namespace

void RowSpans(const Placement& pl, int y0, int y1, std::pair<int, int>* spans) {
  if (y0 >= y1) return;
  const int from = std::max(y0, pl.y0), to = std::min(y1, pl.y1);
  if (pl.empty() || from >= to) {
    std::fill(spans, spans + (y1 - y0), std::pair<int, int>{0, 0});
    return;
  }
  for (int y = y0; y < from; ++y) spans[y - y0] = {0, 0};
  const int64_t p = pl.p0 + static_cast<int64_t>(from - pl.y0) * pl.dpy;
  const int64_t q = pl.q0 + static_cast<int64_t>(from - pl.y0) * pl.dqy;
  RowBounds bp(p, pl.dpy, pl.dpx, 0, static_cast<int64_t>(pl.tex_width - 1) * 65536 - 1);
  RowBounds bq(q, pl.dqy, pl.dqx, 0, static_cast<int64_t>(pl.tex_height - 1) * 65536 - 1);
  for (int y = from; y < to; ++y, bp.Next(), bq.Next()) {
    int64_t k0 = 0, k1 = pl.x1 - pl.x0 - 1;
    bp.Narrow(&k0, &k1);
    bq.Narrow(&k0, &k1);
    spans[y - y0] = k0 > k1 ? std::pair<int, int>{0, 0}
                            : std::pair<int, int>{pl.x0 + static_cast<int>(k0), pl.x0 + static_cast<int>(k1) + 1};
  }
  for (int y = to; y < y1; ++y) spans[y - y0] = {0, 0};
}

void BlitRowScalar(const Placement& pl, const Texture& tex, int y, int a, int b, uint32_t* row, const uint8_t* mask) {
  if (a >= b) return;
  const RowStart s = StartOf(pl, y, a);
  ScalarPixels(pl, tex, s.p, s.q, a, b, row, mask);
}

bool BlitRowAvx2(const Placement& pl, const Texture& tex, int y, int a, int b, uint32_t* row, const uint8_t* mask) {
#ifdef BLIT_HAVE_AVX2
  if (!CpuHasAvx2()) return false;
  if (a >= b) return true;
  const RowStart s = StartOf(pl, y, a);
  Avx2Pixels(pl, tex, s.p, s.q, a, b, row, mask, TexelOnPixel(pl));
  return true;
#else
  (void)pl, (void)tex, (void)y, (void)a, (void)b, (void)row, (void)mask;
  return false;
#endif
}

void OverRowScalar(const uint32_t* src, int n, uint32_t* row) {
  for (int x = 0; x < n; ++x) row[x] = Over(row[x], src[x]);
}

bool OverRowAvx2(const uint32_t* src, int n, uint32_t* row) {
#ifdef BLIT_HAVE_AVX2
  if (!CpuHasAvx2()) return false;
  Avx2Over(src, n, row);
  return true;
#else
  (void)src, (void)n, (void)row;
  return false;
#endif
}

void OverRow(const uint32_t* src, int n, uint32_t* row) {
  if (!OverRowAvx2(src, n, row)) OverRowScalar(src, n, row);
}

void BlitSpans(const Placement& pl, const Texture& tex, int y0, int n, const std::pair<int, int>* spans, const int* lo,
               const int* hi, uint32_t* row0, size_t stride) {
#ifdef BLIT_HAVE_AVX2
  if (CpuHasAvx2()) {
    Avx2Spans(pl, tex, y0, n, spans, lo, hi, row0, stride);
    return;
  }
#endif
  for (int i = 0; i < n; ++i)
    BlitRowScalar(pl, tex, y0 + i, std::max(spans[i].first, lo[i]), std::min(spans[i].second, hi[i]),
                  row0 + static_cast<size_t>(i) * stride);
}

void BlitRow(const Placement& pl, const Texture& tex, int y, int a, int b, uint32_t* row, const uint8_t* mask) {
  if (!BlitRowAvx2(pl, tex, y, a, b, row, mask)) BlitRowScalar(pl, tex, y, a, b, row, mask);
}

}  // namespace host::render::blit
