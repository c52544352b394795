/*
 * Supports the fuzz targets with a table of instruments and their module paths, a restore of a
 * module's writable data between inputs, a byte reader that turns fuzzer input into choices and
 * simulation values, and the oracle. ModuleReset is built once per process; its constructor
 * records the module's writable segments, leaving out the relocated read-only span, and Restore
 * copies them back while no host has the module loaded. ByteReader reads the input from front to
 * back and yields zero bytes once the input runs out, so every choice stays defined on short
 * input. FailOnFaults and CheckUpdate end the run through Finding, which prints and aborts.
 */
#include "harness.h"

#include <dlfcn.h>
#include <link.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "numbers.h"

#ifndef GAUGE_MODULE_DIR
#error "GAUGE_MODULE_DIR must name the build's module folder"
#endif

// The module's data includes the sanitizers' red zones around its globals;
// copying it whole is deliberate, so the copy is not checked.
#if defined(__clang__)
#define FUZZ_UNCHECKED_COPY __attribute__((no_sanitize("address", "undefined"), noinline))
#else
#define FUZZ_UNCHECKED_COPY __attribute__((no_sanitize_address, no_sanitize_undefined, noinline))
#endif

namespace fuzz {

namespace {

// Each access goes through a volatile pointer, so it stays a separate 64-bit load and store.
// Because the loop is never turned into a library copy, the attribute above keeps it out of the
// sanitizers' checks.
FUZZ_UNCHECKED_COPY void CopyWords(volatile uint64_t* to, const volatile uint64_t* from, size_t count) {
  for (size_t i = 0; i < count; ++i) to[i] = from[i];
}

}  // namespace

// Each entry holds the folder name, the module file stem and the tokens that the gauge target
// picks from for that instrument.
const std::vector<Instrument>& Instruments() {
  static const std::vector<Instrument> all = {
      {"dual_dme", "VAZO_DUAL_DME", {31, 32, 35, 36}},   {"fine_altimeter", "VAZO_HOEHE_FEIN", {74, 75, 335}},
      {"rmi", "pyr.bkv-3", {81, 39, 59, 25, 1, 49}},     {"tachometer", "Qx.Morvane.Rpm", {170, 135}},
      {"radio_altimeter", "Qx.Morvane.Radalt", {73, 2}}, {"metric_altimeter", "ZT.KV-001", {74}},
  };
  return all;
}

const Instrument& FindInstrument(const std::string& folder) {
  for (const Instrument& i : Instruments())
    if (folder == i.folder) return i;
  // Finding never returns, so an unknown folder aborts instead of falling off the end without a
  // value.
  Finding("no instrument '" + folder + "'");
}

std::string ModuleDir() { return GAUGE_MODULE_DIR; }

// For example, "rmi" gives the module folder plus "/pyr.bkv-3.so".
std::string ModulePath(const Instrument& instrument) { return ModuleDir() + "/" + instrument.module + ".so"; }

const std::vector<std::string>& NamedVariables() {
  static const std::vector<std::string> names = {"ADF1_FREQ", "ADF2_FREQ", "VOR1_FREQ", "VOR2_FREQ"};
  return names;
}

const std::vector<int>& FailureKeys() {
  static const std::vector<int> keys = {1, 2, 9, 10, 3};
  return keys;
}

// ------------------------------------------------------------ module reset

ModuleReset::ModuleReset(const std::string& path) {
  // RTLD_NODELETE: the host's own load and unload of the same file then share
  // this copy, which stays mapped for the fuzzer's coverage counters.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NODELETE);
  // A module that fails to load aborts the process with the dlerror text, before any input is run.
  if (handle == nullptr) Finding("cannot load " + path + ": " + dlerror());
  link_map* map = nullptr;
  // The link map's l_addr is the load base, which is matched against dlpi_addr below to find this
  // module's program headers.
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) Finding("no link map for " + path);

  struct Search {
    uintptr_t base;
    std::vector<std::pair<uintptr_t, uintptr_t>> writable;
    std::pair<uintptr_t, uintptr_t> relro{0, 0};
    bool found = false;
  } search{map->l_addr, {}, {0, 0}, false};
  // The callback returns 1 to stop at the first object whose base matches. It records each
  // writable PT_LOAD segment as an absolute half-open span sized by p_memsz, so zero-filled data
  // is included, and it also records the GNU_RELRO span.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_addr != s->base) return 0;
        s->found = true;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
          if (ph.p_type == PT_LOAD && (ph.p_flags & PF_W) != 0) s->writable.push_back({begin, begin + ph.p_memsz});
          if (ph.p_type == PT_GNU_RELRO) s->relro = {begin, begin + ph.p_memsz};
        }
        return 1;
      },
      &search);
  if (!search.found || search.writable.empty()) Finding("no writable data found in " + path);

  // The relocated read-only part is write-protected after loading: leave it.
  for (auto [begin, end] : search.writable) {
    auto [rb, re] = search.relro;
    // This is the overlap test for half-open spans. For example, with segment [0x1000, 0x3000) and
    // relro [0x1000, 0x1800), rb is not above begin, so only [0x1800, 0x3000) is recorded below.
    if (rb < end && re > begin) {
      if (rb > begin) {
        // Data before the protected part is not expected; keep it too.
        Range r;
        // The start is rounded up to a whole word, for example 0x1803 becomes 0x1808. Only whole
        // words before the protected span are kept.
        r.begin = (begin + 7) & ~uintptr_t{7};
        size_t n = rb > r.begin ? (rb - r.begin) / 8 : 0;
        r.words.resize(n);
        CopyWords(r.words.data(), reinterpret_cast<const uint64_t*>(r.begin), n);
        if (n) ranges_.push_back(std::move(r));
      }
      // Moving begin past the protected span means a segment lying wholly inside it is skipped by
      // the check below.
      begin = std::max(begin, re);
    }
    if (begin >= end) continue;
    Range r;
    // For example, begin 0x1804 and end 0x1817 give r.begin 0x1808 and n = 0xF / 8 = 1. The three
    // trailing bytes are not saved.
    r.begin = (begin + 7) & ~uintptr_t{7};
    size_t n = end > r.begin ? (end - r.begin) / 8 : 0;
    r.words.resize(n);
    CopyWords(r.words.data(), reinterpret_cast<const uint64_t*>(r.begin), n);
    if (n) ranges_.push_back(std::move(r));
  }
}

// Words go back to the addresses they were read from. Only writable, non-RELRO spans were
// recorded, so each store hits writable memory.
void ModuleReset::Restore() const {
  for (const Range& r : ranges_) CopyWords(reinterpret_cast<uint64_t*>(r.begin), r.words.data(), r.words.size());
}

// ---------------------------------------------------------------- bytes

uint8_t ByteReader::Byte() { return at_ < size_ ? data_[at_++] : 0; }

// The value is little-endian, low byte first. Past the end, both bytes are 0, so U16 returns 0.
uint16_t ByteReader::U16() {
  uint16_t lo = Byte();
  return static_cast<uint16_t>(lo | (Byte() << 8));
}

// Up to 256 choices take one byte and more take two. For example, Pick(14) on byte 200 gives 200 %
// 14 = 4, and Pick(420) reads a U16.
uint32_t ByteReader::Pick(uint32_t n) {
  if (n <= 1) return 0;
  uint32_t v = n <= 256 ? Byte() : U16();
  return v % n;
}

// Bytes are assembled low first, and memcpy reinterprets the bits, so any bit pattern can come
// out, including NaN payloads.
double ByteReader::RawDouble() {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(Byte()) << (8 * i);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// The list is built once on first use. The bits lambda reinterprets a 64-bit pattern as a double
// without conversion.
const std::vector<double>& SpecialValues() {
  auto bits = [](uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
  };
  using L = std::numeric_limits<double>;
  // clang-format off
  static const std::vector<double> values = {
      0.0, -0.0, 1.0, -1.0,
      L::quiet_NaN(), -L::quiet_NaN(), bits(0x7FF0000000000001ull), bits(0xFFF8000000000123ull),
      L::infinity(), -L::infinity(), L::max(), L::lowest(),
      L::min(), -L::min(), L::denorm_min(), -L::denorm_min(), bits(0x000FFFFFFFFFFFFFull),
      // DME: the tenth of a mile, the field lengths, the fast ground speed.
      0.1, std::nextafter(0.1, 0.0), 0.05, 99.95, std::nextafter(99.95, 0.0), 100.0, 999.9, 1000.0,
      9999.49, 9999.5, 10000.0, -999.5, -1000.0,
      // Fine altimeter: the unit setting, the barometric setting.
      2.0, std::nextafter(2.0, 3.0), 1013.25, 29.92,
      // Radio altimeter: decision height, top of the scale.
      30.0, std::nextafter(30.0, 0.0), 30.5, 1500.0, std::nextafter(1500.0, 2000.0), 256.0 * 1500.0,
      // Tachometer.
      16384.0, std::nextafter(16384.0, 20000.0), 8192.0,
      // Indicator: frequencies, alternation thresholds, radials.
      108.0, 113.45, 199.99, 9999.9, 1234.5, 36.0, 42.0, std::nextafter(42.0, 43.0), 65535.0, 182.042,
      // Integer conversion limits.
      2147483647.0, 2147483647.5, 2147483648.0, -2147483648.0, -2147483648.5, -2147483649.0,
      4294967295.0, 4294967296.0, 1099511627776.0, 9007199254740993.0, 1.8446744073709552e19, 1e300, -1e300,
  };
  // clang-format on
  return values;
}

// A value: a special one, a small whole number, a number with two decimals,
// or eight raw bytes, chosen by the first byte.
double ByteReader::Value() {
  // The top two bits of the first byte choose the kind. For example, 0x81 selects case 2 with bit
  // 0 set, and a U16 of 0xFFFF becomes int16 -1, giving -0.01. With bit 0 clear, the result would
  // be -0.1.
  uint8_t kind = Byte();
  switch (kind >> 6) {
    case 0: return SpecialValues()[Byte() % SpecialValues().size()];
    case 1: return static_cast<int16_t>(U16());
    case 2: return static_cast<int16_t>(U16()) / 100.0 * ((kind & 1) ? 1.0 : 10.0);
    default: return RawDouble();
  }
}

// ---------------------------------------------------------------- oracle

void Finding(const std::string& message) {
  // stderr is flushed before abort so that the message reaches the log that goes with the kept
  // input.
  std::fprintf(stderr, "FINDING: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

void FailOnFaults(host::PanelHost& host, const std::string& what) {
  // Faults are not cleared here; any fault recorded since the host was made aborts the run, and
  // each is listed with its gauge.
  if (host.faults().empty()) return;
  std::string text = "the host reported " + std::to_string(host.faults().size()) + " fault(s) after " + what + ":";
  for (const auto& f : host.faults()) text += "\n  " + f.gauge + ": " + f.message;
  Finding(text);
}

// ------------------------------------------------------- update checks

namespace {
std::string Describe(double v) { return host::FormatNumber(v); }

}  // namespace

void CheckUpdate(const host::Gauge& g, const std::string& instrument) {
  std::vector<const host::ElementState*> needles, images;
  // Needles and images are collected in the order Elements gives them, which the radio altimeter
  // check relies on.
  for (const host::ElementState* s : g.Elements()) {
    const gauge::ElementHeader* e = s->element;
    switch (e->element_type) {
      case gauge::ELEMENT_STRING: {
        // Every field prints a number padded to its length or dashes of its
        // length: never a shorter text, never an empty one.
        auto* str = reinterpret_cast<const gauge::StringElement*>(e);
        // Only updated strings are checked. For example, a char_count of 5 with the text "12.3",
        // which is 4 characters, is a finding.
        if (s->updated && static_cast<int>(s->text.size()) != str->char_count)
          Finding("string " + s->path + " shows \"" + s->text + "\", not " + std::to_string(str->char_count) +
                  " characters");
        break;
      }
      case gauge::ELEMENT_NEEDLE: needles.push_back(s); break;
      case gauge::ELEMENT_STATIC_IMAGE: images.push_back(s); break;
      default: break;
    }
  }

  if (instrument == "tachometer") {
    for (const host::ElementState* n : needles)
      if (n->updated && !(n->value >= 0.0 && n->value <= 16384.0))
        Finding("tachometer pointer " + n->path + " at " + Describe(n->value) + ", outside 0 to 16384");
  } else if (instrument == "radio_altimeter") {
    // Height pointer, then its child the decision-height index; the flag is
    // the static image beside them.
    if (needles.size() != 2 || images.size() != 2) Finding("radio altimeter: unexpected element tree");
    // Finding above never returns, so indexing here is reached only with exactly two needles and
    // two images.
    const host::ElementState* height = needles[0];
    const host::ElementState* index = needles[1];
    if (height->updated && !(height->value >= 0.0 && height->value <= 1500.0))
      Finding("radio altimeter height " + Describe(height->value) + " outside 0 to 1500");
    if (height->updated && index->updated) {
      // images[1] is taken as the flag. When height equals the index value, the flag must be
      // shown.
      bool hidden = (images[1]->element->image_flags & gauge::HIDDEN_FLAG) != 0;
      if (hidden != (height->value > index->value))
        Finding("radio altimeter flag " + std::string(hidden ? "hidden" : "shown") + " at height " +
                Describe(height->value) + " with decision height " + Describe(index->value));
    }
  } else if (instrument == "fine_altimeter") {
    // NaN fails every comparison here, so a NaN pointer value is a finding.
    for (const host::ElementState* n : needles)
      if (n->updated && !(n->value >= 90.0 && n->value == std::floor(n->value) && n->value <= 1546188378.0))
        Finding("fine altimeter pointer at " + Describe(n->value) + ": not whole degrees from the zero mark");
    // A sprite value must be at most zero and finite; NaN and -infinity both fail.
    for (const host::ElementState* s : g.Elements())
      if (s->element->element_type == gauge::ELEMENT_SPRITE && s->updated &&
          !(s->value <= 0.0 && std::isfinite(s->value)))
        Finding("fine altimeter card at " + Describe(s->value) + ": not a clockwise turn");
  } else if (instrument == "rmi") {
    // A selector on RSBN parks its pointer at exactly 90 degrees.
    auto find = [&](int resource) -> const host::ElementState* {
      // The first element with the given resource id wins; a missing one aborts.
      for (const host::ElementState* s : g.Elements())
        if (s->element->resource_id == resource) return s;
      Finding("indicator: no element with resource " + std::to_string(resource));
    };
    const host::ElementState* knob1 = find(5120);
    const host::ElementState* knob2 = find(5376);
    const host::ElementState* pointer1 = find(4608);
    const host::ElementState* pointer2 = find(4864);
    // A knob value of exactly 0.0 counts as RSBN. The comparison with 90.0 is exact, so 89.9999
    // fails.
    if (knob1->updated && pointer1->updated && knob1->value == 0.0 && pointer1->value != 90.0)
      Finding("pointer 1 on RSBN at " + Describe(pointer1->value));
    if (knob2->updated && pointer2->updated && knob2->value == 0.0 && pointer2->value != 90.0)
      Finding("pointer 2 on RSBN at " + Describe(pointer2->value));
  }
}

}  // namespace fuzz
