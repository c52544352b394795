// The trace: one line per routine, service call and callback, in order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

// It keeps at most MAX_LINES lines: past that the older half is dropped (and
// counted), so a long run that nobody drains stays within a few tens of MB.
class Trace {
 public:
  static constexpr size_t MAX_LINES = 200000;
  void Add(std::string line);
  const std::vector<std::string>& lines() const { return lines_; }
  std::string Text() const;  // the lines kept, each ending in '\n'
  void Clear() { lines_.clear(); }
  uint64_t dropped() const { return dropped_; }
  // Also hand every line to this function as it is added (e.g. to stdout).
  std::function<void(const std::string&)> echo;
  bool enabled = true;

 private:
  std::vector<std::string> lines_;
  uint64_t dropped_ = 0;
};

// A text as a quoted, printable string for the trace: at most `max` bytes,
// up to the first NUL; quotes and backslashes escaped, other bytes outside
// printable ASCII as \xHH.
std::string Quote(const char* text, size_t max);

}  // namespace host
