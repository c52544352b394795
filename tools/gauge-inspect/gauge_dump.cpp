/*
 * Prints a 32-bit gauge module as text: the PE headers, sections and exports, then the records
 * reached from the Linkage and ImportTable exports, read at the offsets in gauge_layout32.h. Run
 * walks the gauge header's element tree recursively. Along the way it fills member collections
 * with embedded variables, scale tables and failure lists, and prints them only after the walk. It
 * then searches non-code sections for mouse lists by their shape, and ends with the resources and
 * version info. Fixed bounds and the seen_ set limit how much a malformed module can make the walk
 * do, and bad records are reported through pe_.Fail.
 */
#include "gauge_dump.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "gauge_layout32.h"
#include "little_endian.h"
#include "record_names.h"

namespace gauge_pe {

using host::files::Printable;
namespace {

// The records are read at their 32-bit offsets, the ones the 32-bit build
// of the modules asserts (gauge_layout32.h).
namespace L = gauge::layout32;
using gauge::ELEMENT_ICON;
using gauge::ELEMENT_NEEDLE;
using gauge::ELEMENT_SPRITE;
using gauge::ELEMENT_STATIC_IMAGE;
using gauge::ELEMENT_STRING;
using gauge::MOUSE_AREA;
using gauge::MOUSE_CLOSE;
using gauge::MOUSE_END;
using gauge::MOUSE_GROUP;
// Stride between consecutive mouse records; the shape search reads one record of this size per
// step and rejects a candidate that would run past the section's file data.
constexpr uint32_t MOUSE_RECT_SIZE = L::MouseRect::SIZE;
// Taken from the struct's array so chars() never reads past the font field, even when the name has
// no terminating NUL.
constexpr size_t FONT_NAME_SIZE = sizeof(gauge::StringElement::font_name);

// Bounds on what a module can make us walk.
constexpr int MAX_DEPTH = 16;
// Caps on the entries read from one child list and on the elements in the whole tree; with seen_,
// these keep a looping or very large tree from running unbounded.
constexpr int MAX_CHILDREN = 256;
constexpr int MAX_ELEMENTS = 1024;
constexpr int MAX_FAILURES = 256;
constexpr int MAX_TABLE = 1024;
constexpr int MAX_MOUSE_RECTS = 512;
constexpr int MAX_MOUSE_DEPTH = 16;
// Mouse records looked at while searching the data for mouse lists: a real
// module needs a few thousand; a crafted file full of near-lists stops here.
constexpr long MAX_MOUSE_WORK = 4000000;

// A record read out of the image, with little-endian accessors.
class Record {
 public:
  // Owns its bytes and remembers the VA they came from, so output can name addresses. The
  // accessors do no bounds check: offsets must lie within the size passed to Read.
  Record(std::vector<uint8_t> bytes, uint32_t va) : b_(std::move(bytes)), va_(va) {}
  uint32_t u32(size_t at) const { return host::Le32(&b_[at]); }
  int32_t i32(size_t at) const { return static_cast<int32_t>(u32(at)); }
  double f64(size_t at) const { return host::LeF64(&b_[at]); }
  float f32(size_t at) const { return host::LeF32(&b_[at]); }
  // Stops at the first NUL or after n bytes, so a 32-byte field with no NUL yields all 32
  // characters.
  std::string chars(size_t at, size_t n) const {
    const char* p = reinterpret_cast<const char*>(&b_[at]);
    return std::string(p, strnlen(p, n));
  }
  uint32_t va() const { return va_; }

 private:
  std::vector<uint8_t> b_;
  uint32_t va_;
};

// %.10g keeps up to ten significant digits and drops trailing zeros: 0.5 prints as "0.5" and 1e20
// as "1e+20".
std::string Num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// The Point at byte `at`.
std::string Pt(const Record& r, size_t at) {
  return "(" + std::to_string(r.i32(at + L::Point::x)) + ", " + std::to_string(r.i32(at + L::Point::y)) + ")";
}

// Meant for a single Run: the collections and counters below start empty and only grow during the
// walk.
class Dumper {
 public:
  Dumper(const PeFile& pe, std::ostream& out) : pe_(pe), out_(out) {}

  // Order matters: bitmaps_ must be filled before GaugeHeader so elements can flag missing
  // bitmaps, and GaugeHeader's walk fills what Variables, Tables and Failures print.
  void Run() {
    Headers();
    auto linkage_rva = pe_.FindExport("Linkage");
    auto import_rva = pe_.FindExport("ImportTable");
    // A module without both exports is rejected before any record is read.
    if (!linkage_rva) pe_.Fail("exports", "no export named Linkage: not a gauge module");
    if (!import_rva) pe_.Fail("exports", "no export named ImportTable: not a gauge module");
    // Only numbered bitmaps are indexed; an element whose id matches only a named bitmap is shown
    // as missing.
    for (const auto& r : pe_.Resources())
      if (r.type == RT_BITMAP && !r.named) bitmaps_[r.id] = r;

    Record imports(pe_.Read(*import_rva, L::ImportTable::SIZE, "ImportTable"), pe_.image_base() + *import_rva);
    // The two ImportEntry records lie back to back, so the second starts one entry size after the
    // first.
    const size_t entry0 = L::ImportTable::entries, entry1 = entry0 + L::ImportEntry::SIZE;
    out_ << "ImportTable at " << Hex(imports.va(), 8) << ": {" << Hex(imports.u32(entry0 + L::ImportEntry::import_id))
         << ", " << Hex(imports.u32(entry0 + L::ImportEntry::services)) << "}, {"
         << Hex(imports.u32(entry1 + L::ImportEntry::import_id)) << ", "
         << Hex(imports.u32(entry1 + L::ImportEntry::services)) << "}\n";

    Record linkage(pe_.Read(*linkage_rva, L::Linkage::SIZE, "Linkage"), pe_.image_base() + *linkage_rva);
    out_ << "Linkage at " << Hex(linkage.va(), 8) << ": module id " << Hex(linkage.u32(L::Linkage::module_id))
         << ", module init " << Code(linkage.u32(L::Linkage::module_init), "Linkage: module_init") << ", module deinit "
         << Code(linkage.u32(L::Linkage::module_deinit), "Linkage: module_deinit") << "\n";
    // The header list is a run of pointers; only the first header is dumped, and a non-zero second
    // slot is merely noted.
    const uint32_t header = linkage.u32(L::Linkage::gauge_headers);
    if (header == 0) pe_.Fail("Linkage", "the gauge header list is empty");
    if (linkage.u32(L::Linkage::gauge_headers + L::POINTER) != 0)
      out_ << "  note: the gauge header list holds more than one header\n";
    GaugeHeader(header);
    Variables();
    Tables();
    Failures();
    Mouse();
    Bitmaps();
    Version();
  }

 private:
  // Converts the VA to an RVA first; `what` names the record in any failure message.
  Record Read(uint32_t va, uint32_t size, const std::string& what) {
    return Record(pe_.Read(pe_.VaToRva(va, what), size, what), va);
  }

  // A code address: must lie in an executable section (or be 0).
  std::string Code(uint32_t va, const std::string& what) {
    // A null address prints as "none" and skips the section check.
    if (va == 0) return "none";
    // SectionAt may find no section, which counts as not code, just like a non-executable section
    // does.
    const Section* s = pe_.SectionAt(pe_.VaToRva(va, what));
    if (!s || !s->executable()) pe_.Fail(what, "address " + Hex(va, 8) + " is not in code");
    return Hex(va, 8);
  }

  void Headers() {
    out_ << pe_.name() << ": " << (pe_.optional_magic() == PE32_MAGIC ? "PE32" : "PE32+") << " "
         << (pe_.is_dll() ? "DLL" : "program") << ", machine "
         << (pe_.machine() == MACHINE_I386 ? std::string("i386") : Hex(pe_.machine(), 4)) << ", image base "
         << Hex(pe_.image_base(), 8) << ", image size " << Hex(pe_.size_of_image()) << "\n";
    out_ << "Sections:\n";
    for (const auto& s : pe_.sections())
      out_ << "  " << s.name << "  RVA " << Hex(s.virtual_address) << ", " << s.virtual_size << " bytes"
           << (s.executable() ? ", code" : "") << "\n";
    out_ << "Exports:\n";
    for (const auto& e : pe_.Exports())
      out_ << "  " << (e.name.empty() ? "(by ordinal)" : Printable(e.name)) << "  ordinal " << e.ordinal << ", RVA "
           << Hex(e.rva) << "\n";
  }

  void GaugeHeader(uint32_t va) {
    namespace H = L::GaugeHeader;
    Record h = Read(va, H::SIZE, "gauge header");
    // Kept so each element's back-pointer to its gauge header can be compared against it.
    header_va_ = va;
    const uint32_t name_va = h.u32(H::gauge_name);
    // A zero name pointer gives an empty name; otherwise at most 256 bytes are read.
    std::string name = name_va ? pe_.ReadString(pe_.VaToRva(name_va, "gauge name"), 256, "gauge name") : "";
    out_ << "Gauge header at " << Hex(va, 8) << ": version " << h.i32(H::header_version) << ", name \""
         << Printable(name) << "\", size " << h.i32(H::size_mm) << " mm\n";
    // The i-th name pairs with the pointer at query_routine + POINTER * i, so this order must
    // match the header layout.
    static const char* const ROUTINES[] = {"query", "install", "initialize", "update", "generate", "draw", "kill"};
    out_ << "  routines:";
    // The seven routines follow one another from query_routine on.
    for (uint32_t i = 0; i < std::size(ROUTINES); ++i)
      out_ << (i ? ", " : " ") << ROUTINES[i] << " "
           << Code(h.u32(H::query_routine + L::POINTER * i), std::string("gauge header: ") + ROUTINES[i] + " routine");
    out_ << "\n";
    const uint32_t element_list = h.u32(H::element_list);
    if (element_list == 0) pe_.Fail("gauge header", "element_list is 0");
    // element_list points at a variable, not at the root element itself, so one pointer is read
    // here and then dereferenced.
    Record list = Read(element_list, L::POINTER, "gauge header: element_list");
    out_ << "Elements (root from the variable at " << Hex(element_list, 8) << "):\n";
    if (list.u32(0) == 0) pe_.Fail("gauge header", "the element_list variable holds 0");
    Element(list.u32(0), 1);
  }

  // The ModuleVar at byte `at` of the element.
  void Var(const Record& e, size_t at, const std::string& role) {
    // Token 0 means no variable is bound, and nothing is recorded for it.
    int32_t token = e.i32(at + L::ModuleVar::token_id);
    if (token != 0) variables_.push_back({token, Hex(e.va(), 8) + " " + role});
  }

  void Element(uint32_t va, int depth) {
    // The checks on depth, element count and repeats run before any read, so a cycle or runaway
    // tree is reported instead of recursing forever.
    if (depth > MAX_DEPTH) pe_.Fail("element tree", "nested deeper than " + std::to_string(MAX_DEPTH));
    if (++element_count_ > MAX_ELEMENTS)
      pe_.Fail("element tree", "more than " + std::to_string(MAX_ELEMENTS) + " elements");
    // insert fails on a second visit, which catches both cycles and children shared by two
    // parents.
    if (!seen_.insert(va).second) pe_.Fail("element tree", "element at " + Hex(va, 8) + " is listed twice (a loop?)");
    const std::string what = "element at " + Hex(va, 8);
    namespace E = L::ElementHeader;
    // The common header is read first to learn the type; the full record is then re-read at that
    // kind's size32.
    Record head = Read(va, E::SIZE, what);
    int32_t type = head.i32(E::element_type);
    const gauge::ElementKindInfo* kind = gauge::FindElementKind(type);
    if (kind == nullptr) pe_.Fail(what, "unknown element type " + std::to_string(type));
    Record e = Read(va, kind->size32, what);
    std::string pad(2 * depth, ' ');
    // resource_id is read for every type, but string elements have no bitmap, so it is printed
    // only for the others.
    const int32_t bitmap = e.i32(E::resource_id);
    out_ << pad << kind->name << " at " << Hex(va, 8);
    if (type != ELEMENT_STRING) {
      out_ << ", bitmap " << bitmap;
      auto it = bitmaps_.find(uint32_t(bitmap));
      if (it == bitmaps_.end()) out_ << " (missing)";
    }
    out_ << ", position " << Pt(e, E::position) << ", offset " << Pt(e, E::offset) << ", flags "
         << Hex(e.u32(E::image_flags));
    // An element whose back-pointer differs from the module's header is shown, not rejected.
    if (e.u32(E::gauge_header) != header_va_)
      out_ << ", gauge header " << Hex(e.u32(E::gauge_header), 8) << " (not the module's)";
    // Lists are deduplicated in a set and dumped later by Failures, once each.
    if (const uint32_t failures = e.u32(E::failure_list)) {
      out_ << ", failures " << Hex(failures, 8);
      failure_lists_.insert(failures);
    }
    out_ << "\n" << pad << "  ";
    const auto token = [&](size_t var) { return e.i32(var + L::ModuleVar::token_id); };
    switch (type) {
      case ELEMENT_STATIC_IMAGE: out_ << "(background)"; break;
      case ELEMENT_NEEDLE: {
        namespace N = L::NeedleElement;
        Var(e, N::source_var, "needle source_var");
        out_ << "token " << token(N::source_var) << ", callback "
             << Code(e.u32(N::update_callback), what + ": update_callback") << ", aux (" << e.i32(N::aux_x) << ", "
             << e.i32(N::aux_y) << "), aux word " << e.i32(N::aux_word);
        // tables_ is keyed by address, so when two needles share a table, the count from the one
        // visited last is kept.
        if (const uint32_t table = e.u32(N::nonlinearity)) {
          out_ << ", scale table " << Hex(table, 8) << " (" << e.i32(N::nonlinearity_count) << " entries)";
          tables_[table] = e.i32(N::nonlinearity_count);
        } else {
          out_ << ", no scale table (degrees)";
        }
        break;
      }
      case ELEMENT_STRING: {
        namespace S = L::StringElement;
        // The three ModuleVar records follow one another from source_vars on.
        const auto var = [](uint32_t i) { return S::source_vars + L::ModuleVar::SIZE * i; };
        for (uint32_t i = 0; i < 3; ++i) Var(e, var(i), "string source_vars[" + std::to_string(i) + "]");
        out_ << "tokens " << token(var(0)) << ", " << token(var(1)) << ", " << token(var(2)) << "; var callbacks";
        for (uint32_t i = 0; i < 3; ++i)
          out_ << " " << Code(e.u32(S::var_callbacks + L::POINTER * i), what + ": var_callbacks");
        out_ << "; callback " << Code(e.u32(S::update_callback), what + ": update_callback") << "\n"
             << pad << "  box " << e.i32(S::text_width) << " x " << e.i32(S::text_height) << ", "
             << e.i32(S::char_count) << " characters, font \"" << Printable(e.chars(S::font_name, FONT_NAME_SIZE))
             << "\" weight " << e.i32(S::font_weight) << " charset " << e.i32(S::font_charset) << ", format "
             << Hex(e.u32(S::text_format)) << ", colours " << Hex(e.u32(S::text_color), 8) << " "
             << Hex(e.u32(S::back_color), 8) << " " << Hex(e.u32(S::accent_color), 8);
        break;
      }
      case ELEMENT_ICON: {
        namespace I = L::IconElement;
        Var(e, I::source_var, "icon source_var");
        out_ << "token " << token(I::source_var) << ", callback "
             << Code(e.u32(I::update_callback), what + ": update_callback") << ", " << e.i32(I::image_count)
             << " images (bitmaps";
        // Image bitmaps step by 3 from the base id: a base of 100 with 4 images gives 100, 103,
        // 106, 109. No more than 16 ids are listed.
        for (int i = 0; i < e.i32(I::image_count) && i < 16; ++i) {
          int32_t id = bitmap + 3 * i;
          out_ << " " << id << (bitmaps_.count(uint32_t(id)) ? "" : " (missing)");
        }
        out_ << ")";
        break;
      }
      case ELEMENT_SPRITE: {
        namespace P = L::SpriteElement;
        Var(e, P::var_a, "sprite var_a");
        Var(e, P::var_b, "sprite var_b");
        Var(e, P::angle_var, "sprite angle_var");
        // The sprite's second bitmap is the base id plus 3.
        int32_t window = bitmap + 3;
        out_ << "angle token " << token(P::angle_var) << ", angle callback "
             << Code(e.u32(P::angle_callback), what + ": angle_callback") << ", angle factor "
             << Num(e.f64(P::angle_factor)) << ", scale " << Num(e.f32(P::scale_x)) << " x " << Num(e.f32(P::scale_y))
             << ", second bitmap " << window << (bitmaps_.count(uint32_t(window)) ? "" : " (missing)") << "\n"
             << pad << "  a: token " << token(P::var_a) << " callback "
             << Code(e.u32(P::callback_a), what + ": callback_a") << " factor " << Num(e.f64(P::factor_a))
             << "; b: token " << token(P::var_b) << " callback " << Code(e.u32(P::callback_b), what + ": callback_b")
             << " factor " << Num(e.f64(P::factor_b)) << "; aux (" << e.i32(P::sprite_aux_x) << ", "
             << e.i32(P::sprite_aux_y) << ")";
        break;
      }
    }
    out_ << "\n";
    // The child list is an array of pointers ended by 0; each slot is read on its own, and indices
    // 0 to MAX_CHILDREN are allowed before failing.
    uint32_t list = e.u32(E::child_list);
    if (list == 0) return;
    for (int i = 0;; ++i) {
      if (i > MAX_CHILDREN)
        pe_.Fail(what, "child list at " + Hex(list, 8) + " is not terminated within " + std::to_string(MAX_CHILDREN) +
                           " entries");
      uint32_t child = Read(list + L::POINTER * uint32_t(i), L::POINTER, what + ": child list").u32(0);
      if (child == 0) break;
      Element(child, depth + 1);
    }
  }

  // Listed in the order the walk met them; a token embedded in several elements appears once per
  // element.
  void Variables() {
    out_ << "Variables (embedded in elements):\n";
    if (variables_.empty()) out_ << "  none\n";
    for (const auto& [token, where] : variables_) out_ << "  token " << token << "  " << where << "\n";
  }

  // Entry counts are checked only here, not when a needle records them: a negative count or one
  // above MAX_TABLE fails.
  void Tables() {
    out_ << "Scale tables:\n";
    if (tables_.empty()) out_ << "  none\n";
    for (const auto& [va, count] : tables_) {
      const std::string what = "scale table at " + Hex(va, 8);
      if (count < 0 || count > MAX_TABLE) pe_.Fail(what, "entry count " + std::to_string(count));
      out_ << "  " << Hex(va, 8) << ":\n";
      for (int i = 0; i < count; ++i) {
        namespace T = L::NonlinearityEntry;
        // Entries are consecutive records of T::SIZE starting at the table's address.
        Record t = Read(va + T::SIZE * uint32_t(i), T::SIZE, what);
        out_ << "    point " << Pt(t, T::point) << "  value " << Num(t.f64(T::value)) << "  degrees "
             << Num(t.f64(T::host_degrees)) << "\n";
      }
    }
  }

  // Each list is a run of FailureRecords ended by one whose key is 0; up to MAX_FAILURES + 1
  // records are read before failing.
  void Failures() {
    out_ << "Failure lists:\n";
    if (failure_lists_.empty()) out_ << "  none\n";
    for (uint32_t va : failure_lists_) {
      const std::string what = "failure list at " + Hex(va, 8);
      out_ << "  " << Hex(va, 8) << ":";
      for (int i = 0;; ++i) {
        if (i > MAX_FAILURES) pe_.Fail(what, "not terminated within " + std::to_string(MAX_FAILURES) + " records");
        namespace F = L::FailureRecord;
        Record f = Read(va + F::SIZE * uint32_t(i), F::SIZE, what);
        if (f.i32(F::failure_key) == 0) break;
        out_ << " {key " << f.i32(F::failure_key) << ", action " << f.i32(F::failure_action) << "}";
      }
      out_ << "\n";
    }
  }

  // The mouse list is not reachable from the records (the install or
  // initialize routine hands it to the host), so it is found by its shape:
  // an outermost group at (0, 0, 0, 0) with cursor -1, clickable areas and
  // nested groups whose functions lie in code, balanced closes, an end.
  // `data` holds the `length` bytes of the section's data that the file
  // holds; a list is looked for at byte `off` of it. Read in place: this
  // runs at every word of data.
  std::optional<std::vector<Record>> TryMouseList(const uint8_t* data, uint32_t length, uint32_t section_rva,
                                                  uint32_t off) {
    // RVA of the candidate's first record, used to re-read the records once the list is accepted.
    const uint32_t rva = section_rva + off;
    int depth = 0;
    int count = 0;
    for (int i = 0; i < MAX_MOUSE_RECTS; ++i) {
      // Computed in 64 bits so off plus many record sizes cannot wrap around before the length
      // check.
      uint64_t at = uint64_t(off) + MOUSE_RECT_SIZE * uint64_t(i);
      // Bytes the file does not hold are not a list (the resources report
      // a file cut short).
      if (at + MOUSE_RECT_SIZE > length) return std::nullopt;
      const uint8_t* p = data + at;
      // The first record of each candidate is free; every later one draws on mouse_work_, a budget
      // shared by all offsets and sections.
      if (i > 0 && ++mouse_work_ > MAX_MOUSE_WORK) return std::nullopt;
      namespace M = L::MouseRect;
      auto word = [p](uint32_t at) { return host::Le32(p + at); };
      auto box = [&](uint32_t k) { return word(M::box + 4 * k); };
      int32_t type = static_cast<int32_t>(word(M::rect_type));
      uint32_t fn = word(M::mouse_function);
      // A candidate must open with a group whose box is all zero and whose cursor is CURSOR_NONE;
      // most offsets fail here after one record.
      if (i == 0 && (type != MOUSE_GROUP || box(0) || box(1) || box(2) || box(3) ||
                     static_cast<int32_t>(word(M::cursor)) != gauge::CURSOR_NONE))
        return std::nullopt;
      // An area must sit inside a group, and its function must lie within the image and in an
      // executable section.
      if (type == MOUSE_AREA) {
        if (depth == 0 || fn == 0) return std::nullopt;
        // The range check comes first so the subtraction below cannot underflow.
        if (fn < pe_.image_base() || fn - pe_.image_base() >= pe_.size_of_image()) return std::nullopt;
        const Section* code = pe_.SectionAt(fn - pe_.image_base());
        if (!code || !code->executable()) return std::nullopt;
      } else if (type == MOUSE_GROUP || type == MOUSE_CLOSE || type == MOUSE_END) {
        // Structural records carry no function and no api_data.
        if (fn != 0 || word(M::api_data) != 0) return std::nullopt;
        if (type == MOUSE_GROUP && ++depth > MAX_MOUSE_DEPTH) return std::nullopt;
        if (type == MOUSE_CLOSE && --depth < 0) return std::nullopt;
        if (type == MOUSE_END && depth != 0) return std::nullopt;
      } else {
        return std::nullopt;
      }
      // The count includes the END record, so the re-read below returns it too.
      ++count;
      if (type == MOUSE_END) {
        std::vector<Record> records;
        for (int k = 0; k < count; ++k) {
          uint32_t r = rva + MOUSE_RECT_SIZE * uint32_t(k);
          // Re-reads through pe_.Read so each Record owns a copy of its bytes.
          records.emplace_back(pe_.Read(r, MOUSE_RECT_SIZE, "mouse list"), pe_.image_base() + r);
        }
        return records;
      }
      if (depth == 0 && type != MOUSE_CLOSE) return std::nullopt;
    }
    // Reaching MAX_MOUSE_RECTS without an END rejects the candidate.
    return std::nullopt;
  }

  void Mouse() {
    out_ << "Mouse lists (found by their shape in the data):\n";
    int found = 0;
    for (const auto& s : pe_.sections()) {
      if (s.executable()) continue;
      uint32_t length = 0;
      const uint8_t* data = pe_.SectionData(s, &length);
      // Candidates are tried at every 4-byte offset until the section runs out or the shared
      // budget is spent.
      for (uint32_t off = 0; off + MOUSE_RECT_SIZE <= length && mouse_work_ <= MAX_MOUSE_WORK; off += 4) {
        auto list = TryMouseList(data, length, s.virtual_address, off);
        if (!list) continue;
        ++found;
        out_ << "  list at " << Hex(pe_.image_base() + s.virtual_address + off, 8) << ":\n";
        // Starts at 1 for the outermost group; a close is decremented before printing so it lines
        // up with its group.
        int depth = 1;
        for (const auto& r : *list) {
          namespace M = L::MouseRect;
          int32_t type = r.i32(M::rect_type);
          if (type == MOUSE_CLOSE) --depth;
          std::string pad(2 * depth + 2, ' ');
          // The shape check admits only these four types, and KINDS is indexed by their values.
          static const char* const KINDS[] = {"end", "group", "area", "close"};  // by MouseRectType
          out_ << pad << KINDS[type];
          if (type == MOUSE_GROUP || type == MOUSE_AREA)
            out_ << " box (" << r.i32(M::box) << ", " << r.i32(M::box + 4) << ", " << r.i32(M::box + 8) << ", "
                 << r.i32(M::box + 12) << "), cursor " << r.i32(M::cursor) << ", help "
                 << Hex(uint32_t(r.i32(M::help_id))) << ", flags " << Hex(r.u32(M::mouse_flags), 8);
          if (type == MOUSE_AREA) out_ << ", function " << Hex(r.u32(M::mouse_function), 8);
          if (r.i32(M::event_id) != 0) out_ << ", event " << r.i32(M::event_id);
          out_ << "\n";
          if (type == MOUSE_GROUP) ++depth;
        }
        // Together with the loop's += 4, this resumes right after the END record: for 5 records of
        // size S, off advances by 5S - 4 + 4 = 5S.
        off += MOUSE_RECT_SIZE * uint32_t(list->size()) - 4;
      }
    }
    // When the budget ran out, the stop is reported instead of "none", even if some lists were
    // found.
    if (mouse_work_ > MAX_MOUSE_WORK)
      out_ << "  (search stopped after " << MAX_MOUSE_WORK << " records: the data is full of near-lists)\n";
    else if (!found)
      out_ << "  none\n";
  }

  void Bitmaps() {
    out_ << "Resources:\n";
    const auto& resources = pe_.Resources();
    if (resources.empty()) out_ << "  none\n";
    for (const auto& r : resources) {
      out_ << "  ";
      if (r.type == RT_BITMAP) {
        // Named resources print in quotes; numbered ones by id.
        out_ << "BITMAP " << (r.named ? "\"" + r.name + "\"" : std::to_string(r.id));
        BitmapInfo b = pe_.ReadBitmapInfo(r);
        out_ << ": " << b.width << " x " << b.height << ", " << b.bits_per_pixel << " bpp, " << b.colors_used
             << " colours" << (b.compression ? ", compressed" : "") << ", " << r.size << " bytes";
      } else {
        out_ << (r.type == RT_VERSION ? std::string("VERSION") : "type " + std::to_string(r.type)) << " "
             << (r.named ? "\"" + r.name + "\"" : std::to_string(r.id)) << ": " << r.size << " bytes";
      }
      out_ << ", language " << Hex(r.language, 4) << "\n";
    }
  }

  void Version() {
    out_ << "Version:\n";
    // A module without version info prints "none" and nothing else in this section.
    auto v = pe_.ReadVersionInfo();
    if (!v) {
      out_ << "  none\n";
      return;
    }
    out_ << "  file version " << VersionInfo::Dotted(v->file_version_ms, v->file_version_ls) << ", product version "
         << VersionInfo::Dotted(v->product_version_ms, v->product_version_ls) << ", flags " << Hex(v->file_flags)
         << " (mask " << Hex(v->file_flags_mask) << "), OS " << Hex(v->file_os) << ", type " << v->file_type
         << ", subtype " << v->file_subtype << "\n";
    // Each string block prints its key and value pairs indented beneath it.
    for (const auto& [block, strings] : v->strings) {
      out_ << "  " << Printable(block) << ":\n";
      for (const auto& [key, text] : strings) out_ << "    " << Printable(key) << " = \"" << Printable(text) << "\"\n";
    }
  }

  const PeFile& pe_;
  std::ostream& out_;
  uint32_t header_va_ = 0;
  // Counts every element visited, against MAX_ELEMENTS.
  int element_count_ = 0;
  // Addresses of elements already walked, used for loop detection.
  std::set<uint32_t> seen_;
  // Numbered bitmap resources by id, filled at the start of Run.
  std::map<uint32_t, Resource> bitmaps_;
  // Token and location pairs, in walk order.
  std::vector<std::pair<int32_t, std::string>> variables_;
  // Scale table address mapped to the entry count a needle declared for it.
  std::map<uint32_t, int32_t> tables_;
  // Failure list addresses, deduplicated and sorted.
  std::set<uint32_t> failure_lists_;
  // Mouse records examined so far across the whole search, measured against MAX_MOUSE_WORK.
  long mouse_work_ = 0;
};

}  // namespace

// A fresh Dumper per call, so no collected state or work budget carries over from one module to
// the next.
void DumpModule(const PeFile& pe, std::ostream& out) { Dumper(pe, out).Run(); }

}  // namespace gauge_pe
