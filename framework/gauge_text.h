// Number-to-integer conversions and formatted text for module callbacks.
//
// C++ leaves a float-to-integer conversion undefined when the value is not a
// number or does not fit, and the simulator feeds whatever it has. These
// helpers say whether a conversion is defined before making it.
//
// The two formats the instruments print ("%Nd" and "% W.Df" with 0 or 1
// decimals) are produced here rather than by the C runtime: the Windows and
// Linux runtimes round ties and print special values differently, and a module
// must print the same characters on both. The results are those of standard
// C formatted output (round half to even on the exact binary value).
// Neither uses the heap or the C library.
#pragma once

#include <stdint.h>

namespace gauge {

inline bool IsNaN(double x) { return x != x; }

// Cuts x toward zero into *out when the result is a 32-bit integer.
inline bool TruncToInt32(double x, int32_t* out) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return false;  // NaN fails too
  *out = static_cast<int32_t>(x);
  return true;
}

// Cuts x toward zero into *out when the result is an unsigned 32-bit integer.
inline bool TruncToUint32(double x, uint32_t* out) {
  if (!(x > -1.0 && x < 4294967296.0)) return false;
  *out = static_cast<uint32_t>(x);
  return true;
}

namespace text_detail {

// Writes the decimal digits of n (n >= 0) backwards ending before *end.
inline char* DigitsBackwards(char* end, uint64_t n) {
  do {
    *--end = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  return end;
}

// Copies [from, to) right-aligned into a field `width` wide, padded with
// blanks on the left; fails if the result is longer than `capacity`
// characters. Writes the terminating NUL.
inline bool EmitField(char* out, int capacity, const char* from, const char* to, int width) {
  int length = static_cast<int>(to - from);
  int total = length < width ? width : length;
  if (total > capacity) return false;
  int pad = total - length;
  for (int i = 0; i < pad; ++i) out[i] = ' ';
  for (int i = 0; i < length; ++i) out[pad + i] = from[i];
  out[total] = '\0';
  return true;
}

}  // namespace text_detail

// "%<width>d": writes v and a NUL into out if the text is at most `capacity`
// characters long; otherwise writes nothing and fails.
inline bool FormatInt(char* out, int capacity, int32_t v, int width) {
  char buffer[16];
  char* end = buffer + sizeof buffer;
  uint64_t magnitude = v < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
  char* begin = text_detail::DigitsBackwards(end, magnitude);
  if (v < 0) *--begin = '-';
  return text_detail::EmitField(out, capacity, begin, end, width);
}

// "% <width>.<decimals>f" for decimals 0 or 1, with the blank flag: a blank
// before a non-negative number, '-' before a negative one (negative zero
// included). Fails, writing nothing, for a value that is not finite, whose
// magnitude is 2^40 or more, or whose text would exceed `capacity`.
inline bool FormatFixed(char* out, int capacity, double x, int width, int decimals) {
  if (IsNaN(x) || !(x > -1099511627776.0 && x < 1099511627776.0)) return false;
  if (decimals != 0 && decimals != 1) return false;
  bool negative = x < 0.0 || (x == 0.0 && (1.0 / x) < 0.0);
  double a = negative ? -x : x;

  // The exact value a * 10^decimals as hi + lo. With one decimal,
  // a * 10 = 8a + 2a, two exact products whose sum's rounding error lo is
  // recovered exactly (Knuth's two-sum).
  double hi = a;
  double lo = 0.0;
  if (decimals == 1) {
    double p = 8.0 * a;
    double q = 2.0 * a;
    hi = p + q;
    double q_part = hi - p;
    double p_part = hi - q_part;
    lo = (p - p_part) + (q - q_part);
  }
  // Round the exact hi + lo to an integer, ties to even. hi < 2^44, so its
  // integer part and fraction are exact.
  uint64_t whole = static_cast<uint64_t>(hi);
  double below_half = (hi - static_cast<double>(whole)) - 0.5;  // exact
  // Compare below_half + lo with 0 without rounding: compare below_half, -lo.
  if (below_half > -lo || (below_half == -lo && (whole & 1u) != 0)) whole += 1;

  char buffer[32];
  char* end = buffer + sizeof buffer;
  char* begin;
  if (decimals == 1) {
    *--end = static_cast<char>('0' + whole % 10);
    *--end = '.';
    begin = text_detail::DigitsBackwards(end, whole / 10);
    end = buffer + sizeof buffer;
  } else {
    begin = text_detail::DigitsBackwards(end, whole);
  }
  *--begin = negative ? '-' : ' ';
  return text_detail::EmitField(out, capacity, begin, end, width);
}

// Copies a NUL-terminated text of at most `capacity` characters into out.
inline void CopyText(char* out, int capacity, const char* text) {
  int i = 0;
  for (; i < capacity && text[i] != '\0'; ++i) out[i] = text[i];
  out[i] = '\0';
}

}  // namespace gauge
