// What a module looks like to a loader, printed one fact a line so that the
// Windows loader's view (gau_probe.exe under Wine: LoadLibrary,
// GetProcAddress, EnumResourceNames, FindResource, GetFileVersionInfo) and
// the file's view (gauge-inspect's PE reader) can be compared line by line.
// Addresses are printed relative to the image base, so a module the loader
// had to move still compares equal.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace gau_probe {

// FNV-1a over a resource's bytes.
inline uint32_t Hash(const uint8_t* data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

inline std::string Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Line(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return std::string(buf) + "\n";
}

// The version strings both sides print.
inline const char* const VERSION_KEYS[] = {"CompanyName",    "FileDescription", "FileVersion",
                                           "LegalCopyright", "ProductName",     "ProductVersion"};

}  // namespace gau_probe
