/*
 * Gives each string element's text a buffer of its own pages, between two guard areas of GUARD
 * bytes, with a no-access page on either side of the mapping. Find and Search map an element to
 * its Slot, and Ready calls Fill to allocate one lazily. Install points the element's text at the
 * buffer. Check uses Intact as a fast test and calls Repair only when that fails. Unmap works out
 * where the mapping starts from the buffer pointer alone.
 */
#include "text_buffers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "trace.h"

namespace host {

namespace {

// Whether the GUARD_BYTES bytes at `before` and at `after` all still hold
// GUARD. Every string is checked after each of its callbacks, every cycle,
// so this compares whole words with no early exit: a few vector
// instructions per 64 bytes, with AVX2 where the processor has it.
constexpr size_t kGuardBytes = TextBuffers::GUARD_BYTES;
// The AVX2 loop steps by 32 and the word loop by 8, so the guard size must be a multiple of both.
static_assert(kGuardBytes % 32 == 0);

bool GuardedWords(const char* before, const char* after) {
  // The multiplication copies the GUARD byte into all eight bytes of the word.
  constexpr uint64_t kPattern = 0x0101010101010101ull * TextBuffers::GUARD;
  uint64_t differ = 0;
  for (size_t i = 0; i < kGuardBytes; i += 8) {
    uint64_t a, b;
    // memcpy reads the word at any alignment.
    std::memcpy(&a, before + i, 8);
    std::memcpy(&b, after + i, 8);
    // Differing bits are collected with OR and tested once at the end, so every byte is read and
    // the loop never branches early.
    differ |= (a ^ kPattern) | (b ^ kPattern);
  }
  return differ == 0;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) bool GuardedAvx2(const char* before, const char* after) {
  const __m256i pattern = _mm256_set1_epi8(static_cast<char>(TextBuffers::GUARD));
  __m256i differ = _mm256_setzero_si256();
#pragma GCC unroll 16
  for (size_t i = 0; i < kGuardBytes; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(before + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(after + i));
    differ = _mm256_or_si256(differ, _mm256_or_si256(_mm256_xor_si256(a, pattern), _mm256_xor_si256(b, pattern)));
  }
  // testz returns nonzero only when all 256 bits of differ are zero.
  return _mm256_testz_si256(differ, differ) != 0;
}

bool Guarded(const char* before, const char* after) {
  // The processor is queried once, on the first call.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? GuardedAvx2(before, after) : GuardedWords(before, after);
}
#else
bool Guarded(const char* before, const char* after) { return GuardedWords(before, after); }
#endif

char* TextIn(char* buffer) { return buffer + TextBuffers::GUARD_BYTES; }

size_t PageSize() {
#ifdef _WIN32
  static const size_t size = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<size_t>(info.dwPageSize);
  }();
#else
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
  return size;
}

// `size` bytes that end where a no-access page begins, with another
// no-access page before the pages they lie in. Sets `map_size` to the size
// of the whole mapping.
char* MapBetweenNoAccessPages(size_t size, size_t& map_size) {
  const size_t page = PageSize();
  // The size is rounded up to whole pages. For example, 512 + 25 + 512 = 1049 bytes with 4096-byte
  // pages gives data = 4096 and map_size = 12288.
  const size_t data = (size + page - 1) / page * page;
  map_size = data + 2 * page;
#ifdef _WIN32
  auto* base = static_cast<char*>(VirtualAlloc(nullptr, map_size, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
  DWORD old;
  if (base == nullptr) throw std::bad_alloc();
  if (!VirtualProtect(base + page, data, PAGE_READWRITE, &old)) {
    VirtualFree(base, 0, MEM_RELEASE);
    throw std::bad_alloc();
  }
#else
  void* mapped = mmap(nullptr, map_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  auto* base = static_cast<char*>(mapped);
  if (mprotect(base + page, data, PROT_READ | PROT_WRITE) != 0) {
    munmap(base, map_size);
    throw std::bad_alloc();
  }
#endif
  // The result is placed so the last of the size bytes sits just before the trailing no-access
  // page: base + 4096 + 4096 - 1049 in the example. A write past the rear guard therefore faults
  // at once.
  return base + page + data - size;
}

}  // namespace

void TextBuffers::Unmap::operator()(char* bytes) const {
  const size_t page = PageSize();
  // The pointer is rounded down to the start of its page, then moved back one page.
  char* base = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(bytes) / page * page) - page;
#ifdef _WIN32
  VirtualFree(base, 0, MEM_RELEASE);
#else
  munmap(base, map_size);
#endif
}

// The scan is circular from last_: with five slots and last_ at 3, it tries slots 3, 4, 0, 1 and
// 2. An unknown element gets a new slot with capacity 0 and no bytes.
TextBuffers::Slot& TextBuffers::Search(const gauge::StringElement& str) {
  const size_t n = slots_.size();
  for (size_t k = 0; k < n; ++k) {
    const size_t i = last_ + k < n ? last_ + k : last_ + k - n;
    if (slots_[i].element == &str) {
      last_ = i;
      return slots_[i];
    }
  }
  slots_.push_back(Slot{&str, 0, std::unique_ptr<char, Unmap>(nullptr, Unmap{0})});
  last_ = slots_.size() - 1;
  return slots_.back();
}

TextBuffers::Slot& TextBuffers::Ready(const gauge::StringElement& str) {
  Slot& slot = Find(str);
  if (!slot.bytes) Fill(slot, str);
  return slot;
}

void TextBuffers::Fill(Slot& slot, const gauge::StringElement& str) {
  // One byte is added for the terminator: char_count 24 gives capacity 25.
  slot.capacity = static_cast<size_t>(str.char_count) + 1;
  const size_t size = GUARD_BYTES + slot.capacity + GUARD_BYTES;
  size_t map_size = 0;
  char* bytes = MapBetweenNoAccessPages(size, map_size);
  slot.bytes = std::unique_ptr<char, Unmap>(bytes, Unmap{map_size});
  // The whole area is filled with GUARD first, then the text part is cleared, which leaves guard,
  // NULs, guard.
  std::fill_n(slot.bytes.get(), size, static_cast<char>(GUARD));
  std::fill_n(TextIn(slot.bytes.get()), slot.capacity, '\0');
}

void TextBuffers::Install(gauge::StringElement& str) {
  Slot& slot = Find(str);
  // Install always allocates afresh. Assigning to the unique_ptr releases any earlier mapping.
  Fill(slot, str);
  str.text = TextIn(slot.bytes.get());
}

char* TextBuffers::Text(const gauge::StringElement& str) { return TextIn(Ready(str).bytes.get()); }

bool TextBuffers::Intact(const Slot& slot, const gauge::StringElement& str) {
  char* text = TextIn(slot.bytes.get());
  // The fast test needs both guards intact, a NUL within the capacity, and the pointer unchanged.
  return Guarded(slot.bytes.get(), text + slot.capacity) && std::memchr(text, 0, slot.capacity) != nullptr &&
         str.text == text;
}

std::vector<std::string> TextBuffers::Repair(Slot& slot, gauge::StringElement& str, const std::string& path) {
  std::vector<std::string> faults;
  char* buffer = slot.bytes.get();
  const size_t capacity = slot.capacity;
  char* text = TextIn(buffer);
  // Passing the same area twice lets Guarded check one guard on its own.
  if (!Guarded(buffer, buffer)) {
    faults.push_back("string " + path + " wrote before its text (char_count " + std::to_string(str.char_count) + ")");
    std::fill_n(buffer, GUARD_BYTES, static_cast<char>(GUARD));
  }
  const bool guard_ok = Guarded(text + capacity, text + capacity);
  const bool terminated = std::memchr(text, 0, capacity) != nullptr;
  if (!guard_ok || !terminated) {
    faults.push_back("string " + path + " wrote past its text (char_count " + std::to_string(str.char_count) +
                     "): " + Quote(text, capacity + GUARD_BYTES));
    std::fill_n(text + capacity, GUARD_BYTES, static_cast<char>(GUARD));
    // Termination is forced at the last byte, which keeps at most capacity - 1 characters.
    text[capacity - 1] = '\0';
  }
  // The module may not move the host's buffer.
  if (str.text != text) {
    faults.push_back("string " + path + ": StringElement.text was changed by the module");
    str.text = text;
  }
  return faults;
}

}  // namespace host
