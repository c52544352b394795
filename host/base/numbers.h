// Numbers as the trace prints them: identical on every platform, whatever
// its C runtime does with printf (the same library formats them everywhere).
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

namespace host {

// Upper-case hexadecimal, at least `digits` digits.
inline std::string Hex(uint64_t v, int digits) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  while (static_cast<int>(out.size()) < digits) out.insert(out.begin(), '0');
  return out;
}

// The shortest text that reads back as the same double ("nan", "-inf", ...).
inline std::string FormatNumber(double v) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, result.ptr);
}

// A callback result to the bit: the shortest text and the 64 bits.
inline std::string FormatResult(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return FormatNumber(v) + " [" + Hex(bits, 16) + "]";
}

}  // namespace host
