// The text buffers of a module's string elements. Each lies between two
// guard areas of GUARD_BYTES bytes filled with GUARD: a module that writes
// past the end of its text or before its start changes them, which the host
// reports, instead of corrupting the host's memory. Each buffer has pages of
// its own, with a page the process may not touch on either side, so a write
// that runs past a guard faults at once instead of landing in the host's
// heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
  std::vector<std::string> Check(gauge::StringElement& str, const std::string& path) {
    Slot& slot = Ready(str);
    if (Intact(slot, str)) return {};
    return Repair(slot, str, path);
  }

 private:
  // Gives back the pages a buffer lies in.
  struct Unmap {
    size_t map_size;
    void operator()(char* bytes) const;
  };
  struct Slot {
    const gauge::StringElement* element;
    size_t capacity;                     // char_count + 1 when installed
    std::unique_ptr<char, Unmap> bytes;  // guard, capacity NULs, guard
  };
  // The string's slot, made empty if it has none. The update pass asks for
  // one string after the other in the order they were installed, so the
  // last slot found and the one after it are tried first.
  Slot& Find(const gauge::StringElement& str) {
    if (last_ < slots_.size() && slots_[last_].element == &str) return slots_[last_];
    if (last_ + 1 < slots_.size() && slots_[last_ + 1].element == &str) return slots_[++last_];
    return Search(str);
  }
  Slot& Search(const gauge::StringElement& str);
  // The same, given a fresh buffer if it has none (a string that was never
  // installed reads as empty instead of pointing nowhere).
  Slot& Ready(const gauge::StringElement& str);
  static void Fill(Slot& slot, const gauge::StringElement& str);
  // Whether both guards hold, the text ends within its buffer and `text`
  // points at it: what every check finds but for a faulty module.
  static bool Intact(const Slot& slot, const gauge::StringElement& str);
  static std::vector<std::string> Repair(Slot& slot, gauge::StringElement& str, const std::string& path);
  std::vector<Slot> slots_;
  size_t last_ = 0;
};

}  // namespace host
