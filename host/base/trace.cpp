/*
 * Stores trace lines under a line cap and turns raw texts into quoted, escaped strings for them.
 */
#include "trace.h"

#include "numbers.h"

namespace host {

// A disabled trace takes nothing, not even the echo. An enabled one echoes each line before any
// dropping, so the echo sees lines the store later loses. At MAX_LINES the oldest 100000 are
// erased.
void Trace::Add(std::string line) {
  if (!enabled) return;
  if (echo) echo(line);
  if (lines_.size() >= MAX_LINES) {
    const size_t drop = lines_.size() / 2;
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(drop));
    dropped_ += drop;
  }
  lines_.push_back(std::move(line));
}

std::string Trace::Text() const {
  std::string out;
  for (const auto& l : lines_) out += l + '\n';
  return out;
}

std::string Quote(const char* text, size_t max) {
  std::string out = "\"";
  for (size_t i = 0; i < max && text[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x" + Hex(c, 2);
    }
  }
  return out + "\"";
}

}  // namespace host
