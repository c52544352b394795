// Little-endian numbers in byte buffers: the byte order of .gau and .bmp
// files and of the module host's messages, read the same on every host.
#pragma once

#include <cstdint>
#include <cstring>

namespace host {

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t Le64(const uint8_t* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

inline double LeF64(const uint8_t* p) {
  const uint64_t v = Le64(p);
  double d;
  std::memcpy(&d, &v, sizeof d);
  return d;
}

inline float LeF32(const uint8_t* p) {
  const uint32_t v = Le32(p);
  float f;
  std::memcpy(&f, &v, sizeof f);
  return f;
}

}  // namespace host
