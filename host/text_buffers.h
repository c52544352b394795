// The text buffers of a module's string elements. Each lies between two
// guard areas of GUARD_BYTES bytes filled with GUARD: a module that writes
// past the end of its text or before its start changes them, which the host
// reports, instead of corrupting the host's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gauge_records.h"

namespace host {

class TextBuffers {
 public:
  static constexpr size_t GUARD_BYTES = 512;
  static constexpr uint8_t GUARD = 0xA5;

  // Gives the string a fresh buffer (char_count + 1 NULs between the
  // guards) and points its `text` field at it.
  void Install(gauge::StringElement& str);
  // Where the string's text starts.
  char* Text(const gauge::StringElement& str);
  // After one of the string's callbacks: the text must end within
  // char_count characters, the guards must be untouched and `text` must
  // still point at the buffer. Returns the faults found, in order, naming
  // the element `path`; each is repaired.
  std::vector<std::string> Check(gauge::StringElement& str, const std::string& path);

 private:
  std::vector<char>& Buffer(const gauge::StringElement& str) {
    return buffers_[reinterpret_cast<const gauge::ElementHeader*>(&str)];
  }
  std::map<const gauge::ElementHeader*, std::vector<char>> buffers_;
};

}  // namespace host
