/*
 * Manages the guarded text buffers of string elements. buffers_ keys them by the element's
 * address. Install must run before a string's first callback, because it creates the buffer and
 * points text at it. Check runs after each callback: it compares both guards, looks for a
 * terminating NUL within the text and checks the text pointer. It reports each breach and restores
 * the buffer, so the next callback starts from a sound buffer.
 */
#include "text_buffers.h"

#include <algorithm>
#include <cstring>

#include "trace.h"

namespace host {

namespace {

// Compares n bytes against a pattern built once, GUARD_BYTES long, so n must not exceed
// GUARD_BYTES.
bool Guarded(const char* from, size_t n) {
  static const std::vector<char> pattern(TextBuffers::GUARD_BYTES, static_cast<char>(TextBuffers::GUARD));
  return std::memcmp(from, pattern.data(), n) == 0;
}

char* TextIn(std::vector<char>& buffer) { return buffer.data() + TextBuffers::GUARD_BYTES; }

}  // namespace

void TextBuffers::Install(gauge::StringElement& str) {
  auto& buffer = Buffer(str);
  // The layout is a guard, then char_count + 1 text bytes, then a guard. For example, char_count
  // 10 gives 512 + 11 + 512 = 1035 bytes. assign replaces the buffer, so installing again moves
  // the text.
  buffer.assign(GUARD_BYTES + static_cast<size_t>(str.char_count) + 1 + GUARD_BYTES, static_cast<char>(GUARD));
  std::fill_n(TextIn(buffer), static_cast<size_t>(str.char_count) + 1, '\0');
  str.text = TextIn(buffer);
}

char* TextBuffers::Text(const gauge::StringElement& str) { return TextIn(Buffer(str)); }

std::vector<std::string> TextBuffers::Check(gauge::StringElement& str, const std::string& path) {
  std::vector<std::string> faults;
  auto& buffer = Buffer(str);
  const size_t capacity = static_cast<size_t>(str.char_count) + 1;
  char* text = TextIn(buffer);
  if (!Guarded(buffer.data(), GUARD_BYTES)) {
    faults.push_back("string " + path + " wrote before its text (char_count " + std::to_string(str.char_count) + ")");
    std::fill_n(buffer.data(), GUARD_BYTES, static_cast<char>(GUARD));
  }
  const bool guard_ok = Guarded(text + capacity, GUARD_BYTES);
  // A text that fills all char_count + 1 bytes with no NUL counts as running past its end, even
  // when the guard after it is intact.
  const bool terminated = std::memchr(text, 0, capacity) != nullptr;
  if (!guard_ok || !terminated) {
    faults.push_back("string " + path + " wrote past its text (char_count " + std::to_string(str.char_count) +
                     "): " + Quote(text, capacity + GUARD_BYTES));
    // Restoring the guard and forcing a NUL into the last text byte means later reads of the text
    // stop inside the buffer.
    std::fill_n(text + capacity, GUARD_BYTES, static_cast<char>(GUARD));
    text[capacity - 1] = '\0';
  }
  // The module may not move the host's buffer.
  if (str.text != text) {
    faults.push_back("string " + path + ": StringElement.text was changed by the module");
    // The pointer is put back to the host's buffer, so the next Check and every reader use the
    // guarded storage again.
    str.text = text;
  }
  return faults;
}

}  // namespace host
