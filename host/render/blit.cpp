#include "blit.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BLIT_HAVE_AVX2 1
#endif

namespace host::render::blit {

Affine Affine::Then(const Affine& m) const {
  // (this * m)(p) = this(m(p)).
  return {xx * m.xx + xy * m.yx, yx * m.xx + yy * m.yx, xx * m.xy + xy * m.yy,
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
constexpr int64_t kMaxStep = int64_t{1} << 26;   // texels per device pixel, 16.16
constexpr double kMaxDevice = 1 << 24;           // device coordinates we place at all

int64_t FloorDiv(int64_t n, int64_t d) {
  int64_t q = n / d;
  if (n % d != 0 && ((n < 0) != (d < 0))) --q;
  return q;
}

int64_t CeilDiv(int64_t n, int64_t d) {
  int64_t q = n / d;
  if (n % d != 0 && ((n < 0) == (d < 0))) ++q;
  return q;
}

// Narrows [*k0, *k1] to the k with lo <= a + k * d <= hi.
void Constrain(int64_t a, int64_t d, int64_t lo, int64_t hi, int64_t* k0, int64_t* k1) {
  if (d == 0) {
    if (a < lo || a > hi) *k1 = *k0 - 1;
    return;
  }
  if (d > 0) {
    *k0 = std::max(*k0, CeilDiv(lo - a, d));
    *k1 = std::min(*k1, FloorDiv(hi - a, d));
  } else {
    *k0 = std::max(*k0, CeilDiv(hi - a, d));
    *k1 = std::min(*k1, FloorDiv(lo - a, d));
  }
}

inline uint32_t Sample(const uint32_t* tex, int stride, int32_t p, int32_t q) {
  const uint32_t* t = tex + static_cast<ptrdiff_t>(q >> 16) * stride + (p >> 16);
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

__attribute__((target("avx2"))) void Avx2Pixels(const Placement& pl, const Texture& tex, int64_t p, int64_t q,
                                                int a, int b, uint32_t* row, const uint8_t* mask) {
  const int stride = tex.width;
  const int* t = reinterpret_cast<const int*>(tex.pixels.data());
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i dp = _mm256_set1_epi32(static_cast<int32_t>(pl.dpx));
  const __m256i dq = _mm256_set1_epi32(static_cast<int32_t>(pl.dqx));
  const __m256i dp8 = _mm256_set1_epi32(static_cast<int32_t>(pl.dpx * 8));
  const __m256i dq8 = _mm256_set1_epi32(static_cast<int32_t>(pl.dqx * 8));
  const __m256i vstride = _mm256_set1_epi32(stride);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i w127 = _mm256_set1_epi32(127);
  const __m256i w128 = _mm256_set1_epi32(128);
  const __m256i half = _mm256_set1_epi16(0x80);
  const __m256i rgb = _mm256_set1_epi32(0x00FFFFFF);
  const __m256i alpha = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15,  //
                                         3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
  __m256i vp = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(p)), _mm256_mullo_epi32(lanes, dp));
  __m256i vq = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(q)), _mm256_mullo_epi32(lanes, dq));
  int x = a;
  for (; x + 8 <= b; x += 8, vp = _mm256_add_epi32(vp, dp8), vq = _mm256_add_epi32(vq, dq8)) {
    __m256i keep = zero;  // lanes the mask leaves as they are
    if (mask) {
      const __m256i m = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask + (x - a))));
      keep = _mm256_cmpeq_epi32(m, zero);
      if (_mm256_movemask_epi8(keep) == -1) continue;
    }
    const __m256i idx = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(vq, 16), vstride),
                                         _mm256_srai_epi32(vp, 16));
    const __m256i tl = _mm256_i32gather_epi32(t, idx, 4);
    const __m256i tr = _mm256_i32gather_epi32(t + 1, idx, 4);
    const __m256i bl = _mm256_i32gather_epi32(t + stride, idx, 4);
    const __m256i br = _mm256_i32gather_epi32(t + stride + 1, idx, 4);
    // Weight pairs (128 - w, w) as two 16-bit halves of each 32-bit lane.
    const __m256i wx = _mm256_and_si256(_mm256_srli_epi32(vp, 9), w127);
    const __m256i wy = _mm256_and_si256(_mm256_srli_epi32(vq, 9), w127);
    const __m256i wxp = _mm256_or_si256(_mm256_sub_epi32(w128, wx), _mm256_slli_epi32(wx, 16));
    const __m256i wyp = _mm256_or_si256(_mm256_sub_epi32(w128, wy), _mm256_slli_epi32(wy, 16));
    // Each 128-bit half holds four pixels (0-3, 4-7). Left and right texels
    // interleaved byte by byte, then widened: one pixel's (l.b, r.b, l.g,
    // r.g, l.r, r.r, l.a, r.a) per half, so that one multiply-add gives its
    // four channels.
    const __m256i top_lo = _mm256_unpacklo_epi8(tl, tr), top_hi = _mm256_unpackhi_epi8(tl, tr);
    const __m256i bot_lo = _mm256_unpacklo_epi8(bl, br), bot_hi = _mm256_unpackhi_epi8(bl, br);
    __m256i v[4];
    const __m256i top[4] = {_mm256_unpacklo_epi8(top_lo, zero), _mm256_unpackhi_epi8(top_lo, zero),
                            _mm256_unpacklo_epi8(top_hi, zero), _mm256_unpackhi_epi8(top_hi, zero)};
    const __m256i bot[4] = {_mm256_unpacklo_epi8(bot_lo, zero), _mm256_unpackhi_epi8(bot_lo, zero),
                            _mm256_unpacklo_epi8(bot_hi, zero), _mm256_unpackhi_epi8(bot_hi, zero)};
#define BLIT_PIXEL(i, sel)                                                                   \
  do {                                                                                        \
    const __m256i wxi = _mm256_shuffle_epi32(wxp, sel), wyi = _mm256_shuffle_epi32(wyp, sel); \
    const __m256i ht = _mm256_madd_epi16(top[i], wxi);                                        \
    const __m256i hb = _mm256_madd_epi16(bot[i], wxi);                                        \
    v[i] = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_or_si256(ht, _mm256_slli_epi32(hb, 16)), wyi), 14); \
  } while (0)
    BLIT_PIXEL(0, 0x00);
    BLIT_PIXEL(1, 0x55);
    BLIT_PIXEL(2, 0xAA);
    BLIT_PIXEL(3, 0xFF);
#undef BLIT_PIXEL
    const __m256i s = _mm256_packus_epi16(_mm256_packs_epi32(v[0], v[1]), _mm256_packs_epi32(v[2], v[3]));
    // Over: d * (255 - a) / 255, rounded as pixman rounds, plus s.
    uint32_t* out = row + x;
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out));
    const __m256i inverse = _mm256_xor_si256(_mm256_shuffle_epi8(s, alpha), _mm256_set1_epi32(-1));
    __m256i lo = _mm256_add_epi16(
        _mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), _mm256_unpacklo_epi8(inverse, zero)), half);
    __m256i hi = _mm256_add_epi16(
        _mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), _mm256_unpackhi_epi8(inverse, zero)), half);
    lo = _mm256_srli_epi16(_mm256_add_epi16(lo, _mm256_srli_epi16(lo, 8)), 8);
    hi = _mm256_srli_epi16(_mm256_add_epi16(hi, _mm256_srli_epi16(hi, 8)), 8);
    __m256i result = _mm256_and_si256(_mm256_add_epi8(s, _mm256_packus_epi16(lo, hi)), rgb);
    if (mask) result = _mm256_blendv_epi8(result, d, keep);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), result);
  }
  if (x < b) {
    const int64_t k = x - a;
    ScalarPixels(pl, tex, p + k * pl.dpx, q + k * pl.dqx, x, b, row, mask ? mask + k : nullptr);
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
  const double corners[4][2] = {{0, 0}, {double(tex_width), 0}, {0, double(tex_height)},
                                {double(tex_width), double(tex_height)}};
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
  pl.tex_width = tex_width;
  pl.tex_height = tex_height;
  return pl;
}

void RowSpan(const Placement& pl, int y, int* a, int* b) {
  *a = 0, *b = 0;
  if (pl.empty() || y < pl.y0 || y >= pl.y1) return;
  const int64_t p = pl.p0 + static_cast<int64_t>(y - pl.y0) * pl.dpy;
  const int64_t q = pl.q0 + static_cast<int64_t>(y - pl.y0) * pl.dqy;
  int64_t k0 = 0, k1 = pl.x1 - pl.x0 - 1;
  // The footprint's top-left texel from 0 to size - 2.
  Constrain(p, pl.dpx, 0, static_cast<int64_t>(pl.tex_width - 1) * 65536 - 1, &k0, &k1);
  Constrain(q, pl.dqx, 0, static_cast<int64_t>(pl.tex_height - 1) * 65536 - 1, &k0, &k1);
  if (k0 > k1) return;
  *a = pl.x0 + static_cast<int>(k0);
  *b = pl.x0 + static_cast<int>(k1) + 1;
}

void BlitRowScalar(const Placement& pl, const Texture& tex, int y, int a, int b, uint32_t* row,
                   const uint8_t* mask) {
  if (a >= b) return;
  const RowStart s = StartOf(pl, y, a);
  ScalarPixels(pl, tex, s.p, s.q, a, b, row, mask);
}

bool BlitRowAvx2(const Placement& pl, const Texture& tex, int y, int a, int b, uint32_t* row,
                 const uint8_t* mask) {
#ifdef BLIT_HAVE_AVX2
  if (!CpuHasAvx2()) return false;
  if (a >= b) return true;
  const RowStart s = StartOf(pl, y, a);
  Avx2Pixels(pl, tex, s.p, s.q, a, b, row, mask);
  return true;
#else
  (void)pl, (void)tex, (void)y, (void)a, (void)b, (void)row, (void)mask;
  return false;
#endif
}

void BlitRow(const Placement& pl, const Texture& tex, int y, int a, int b, uint32_t* row, const uint8_t* mask) {
  if (!BlitRowAvx2(pl, tex, y, a, b, row, mask)) BlitRowScalar(pl, tex, y, a, b, row, mask);
}

}  // namespace host::render::blit
