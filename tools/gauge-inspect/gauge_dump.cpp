#include "gauge_dump.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files.h"

namespace gauge_pe {

using host::files::Printable;
namespace {

// Byte layout of the records as the simulator reads them (32-bit addresses,
// packed on 4-byte boundaries); the same offsets framework/gauge_records.h
// pins for the 32-bit build.
constexpr uint32_t LINKAGE_SIZE = 32;
constexpr uint32_t IMPORT_TABLE_SIZE = 16;
constexpr uint32_t GAUGE_HEADER_SIZE = 88;
constexpr uint32_t ELEMENT_HEADER_SIZE = 60;
constexpr uint32_t MODULE_VAR_SIZE = 28;
constexpr uint32_t NONLINEARITY_SIZE = 24;
constexpr uint32_t FAILURE_SIZE = 12;
constexpr uint32_t MOUSE_RECT_SIZE = 44;

// Bounds on what a module can make us walk.
constexpr int MAX_DEPTH = 16;
constexpr int MAX_CHILDREN = 256;
constexpr int MAX_ELEMENTS = 1024;
constexpr int MAX_FAILURES = 256;
constexpr int MAX_TABLE = 1024;
constexpr int MAX_MOUSE_RECTS = 512;
constexpr int MAX_MOUSE_DEPTH = 16;
// Mouse records looked at while searching the data for mouse lists: a real
// module needs a few thousand; a crafted file full of near-lists stops here.
constexpr long MAX_MOUSE_WORK = 4000000;

uint32_t Le32At(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t ElementSize(int32_t type) {
  switch (type) {
    case 0: return 80;
    case 1: return 224;
    case 2: return 312;
    case 4: return 132;
    case 6: return 316;
    default: return 0;
  }
}

const char* ElementKind(int32_t type) {
  switch (type) {
    case 0: return "static image";
    case 1: return "needle";
    case 2: return "string";
    case 4: return "icon";
    case 6: return "sprite";
    default: return "?";
  }
}

// A record read out of the image, with little-endian accessors.
class Record {
 public:
  Record(std::vector<uint8_t> bytes, uint32_t va) : b_(std::move(bytes)), va_(va) {}
  uint32_t u32(size_t at) const {
    return uint32_t(b_[at]) | uint32_t(b_[at + 1]) << 8 | uint32_t(b_[at + 2]) << 16 |
           uint32_t(b_[at + 3]) << 24;
  }
  int32_t i32(size_t at) const { return static_cast<int32_t>(u32(at)); }
  double f64(size_t at) const {
    uint64_t v = uint64_t(u32(at)) | uint64_t(u32(at + 4)) << 32;
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }
  float f32(size_t at) const {
    uint32_t v = u32(at);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  std::string chars(size_t at, size_t n) const {
    const char* p = reinterpret_cast<const char*>(&b_[at]);
    return std::string(p, strnlen(p, n));
  }
  uint32_t va() const { return va_; }

 private:
  std::vector<uint8_t> b_;
  uint32_t va_;
};

std::string Num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

std::string Pt(const Record& r, size_t at) {
  return "(" + std::to_string(r.i32(at)) + ", " + std::to_string(r.i32(at + 4)) + ")";
}

class Dumper {
 public:
  Dumper(const PeFile& pe, std::ostream& out) : pe_(pe), out_(out) {}

  void Run() {
    Headers();
    auto linkage_rva = pe_.FindExport("Linkage");
    auto import_rva = pe_.FindExport("ImportTable");
    if (!linkage_rva) pe_.Fail("exports", "no export named Linkage: not a gauge module");
    if (!import_rva) pe_.Fail("exports", "no export named ImportTable: not a gauge module");
    for (const auto& r : pe_.Resources())
      if (r.type == RT_BITMAP && !r.named) bitmaps_[r.id] = r;

    Record imports(pe_.Read(*import_rva, IMPORT_TABLE_SIZE, "ImportTable"),
                   pe_.image_base() + *import_rva);
    out_ << "ImportTable at " << Hex(imports.va(), 8) << ": {" << Hex(imports.u32(0)) << ", "
         << Hex(imports.u32(4)) << "}, {" << Hex(imports.u32(8)) << ", " << Hex(imports.u32(12))
         << "}\n";

    Record linkage(pe_.Read(*linkage_rva, LINKAGE_SIZE, "Linkage"), pe_.image_base() + *linkage_rva);
    out_ << "Linkage at " << Hex(linkage.va(), 8) << ": module id " << Hex(linkage.u32(0))
         << ", module init " << Code(linkage.u32(4), "Linkage: module_init") << ", module deinit "
         << Code(linkage.u32(8), "Linkage: module_deinit") << "\n";
    if (linkage.u32(24) == 0) pe_.Fail("Linkage", "the gauge header list is empty");
    if (linkage.u32(28) != 0) out_ << "  note: the gauge header list holds more than one header\n";
    GaugeHeader(linkage.u32(24));
    Variables();
    Tables();
    Failures();
    Mouse();
    Bitmaps();
    Version();
  }

 private:
  Record Read(uint32_t va, uint32_t size, const std::string& what) {
    return Record(pe_.Read(pe_.VaToRva(va, what), size, what), va);
  }

  // A code address: must lie in an executable section (or be 0).
  std::string Code(uint32_t va, const std::string& what) {
    if (va == 0) return "none";
    const Section* s = pe_.SectionAt(pe_.VaToRva(va, what));
    if (!s || !s->executable()) pe_.Fail(what, "address " + Hex(va, 8) + " is not in code");
    return Hex(va, 8);
  }

  void Headers() {
    out_ << pe_.name() << ": " << (pe_.optional_magic() == PE32_MAGIC ? "PE32" : "PE32+") << " "
         << (pe_.is_dll() ? "DLL" : "program") << ", machine "
         << (pe_.machine() == MACHINE_I386 ? std::string("i386") : Hex(pe_.machine(), 4))
         << ", image base " << Hex(pe_.image_base(), 8) << ", image size "
         << Hex(pe_.size_of_image()) << "\n";
    out_ << "Sections:\n";
    for (const auto& s : pe_.sections())
      out_ << "  " << s.name << "  RVA " << Hex(s.virtual_address) << ", " << s.virtual_size
           << " bytes" << (s.executable() ? ", code" : "") << "\n";
    out_ << "Exports:\n";
    for (const auto& e : pe_.Exports())
      out_ << "  " << (e.name.empty() ? "(by ordinal)" : Printable(e.name)) << "  ordinal " << e.ordinal
           << ", RVA " << Hex(e.rva) << "\n";
  }

  void GaugeHeader(uint32_t va) {
    Record h = Read(va, GAUGE_HEADER_SIZE, "gauge header");
    header_va_ = va;
    std::string name =
        h.u32(4) ? pe_.ReadString(pe_.VaToRva(h.u32(4), "gauge name"), 256, "gauge name") : "";
    out_ << "Gauge header at " << Hex(va, 8) << ": version " << h.i32(0) << ", name \"" << Printable(name)
         << "\", size " << h.i32(44) << " mm\n";
    static const char* const ROUTINES[] = {"query", "install", "initialize", "update",
                                           "generate", "draw", "kill"};
    out_ << "  routines:";
    for (int i = 0; i < 7; ++i)
      out_ << (i ? ", " : " ") << ROUTINES[i] << " "
           << Code(h.u32(12 + 4 * i), std::string("gauge header: ") + ROUTINES[i] + " routine");
    out_ << "\n";
    if (h.u32(8) == 0) pe_.Fail("gauge header", "element_list is 0");
    Record list = Read(h.u32(8), 4, "gauge header: element_list");
    out_ << "Elements (root from the variable at " << Hex(h.u32(8), 8) << "):\n";
    if (list.u32(0) == 0) pe_.Fail("gauge header", "the element_list variable holds 0");
    Element(list.u32(0), 1);
  }

  void Var(const Record& e, size_t at, const std::string& role) {
    int32_t token = e.i32(at);
    if (token != 0) variables_.push_back({token, Hex(e.va(), 8) + " " + role});
  }

  void Element(uint32_t va, int depth) {
    if (depth > MAX_DEPTH) pe_.Fail("element tree", "nested deeper than " + std::to_string(MAX_DEPTH));
    if (++element_count_ > MAX_ELEMENTS)
      pe_.Fail("element tree", "more than " + std::to_string(MAX_ELEMENTS) + " elements");
    if (!seen_.insert(va).second)
      pe_.Fail("element tree", "element at " + Hex(va, 8) + " is listed twice (a loop?)");
    const std::string what = "element at " + Hex(va, 8);
    Record head = Read(va, ELEMENT_HEADER_SIZE, what);
    int32_t type = head.i32(0);
    uint32_t size = ElementSize(type);
    if (size == 0) pe_.Fail(what, "unknown element type " + std::to_string(type));
    Record e = Read(va, size, what);
    std::string pad(2 * depth, ' ');
    out_ << pad << ElementKind(type) << " at " << Hex(va, 8);
    if (type != 2) {
      out_ << ", bitmap " << e.i32(4);
      auto it = bitmaps_.find(uint32_t(e.i32(4)));
      if (it == bitmaps_.end()) out_ << " (missing)";
    }
    out_ << ", position " << Pt(e, 8) << ", offset " << Pt(e, 24) << ", flags "
         << Hex(e.u32(48));
    if (e.u32(32) != header_va_) out_ << ", gauge header " << Hex(e.u32(32), 8) << " (not the module's)";
    if (e.u32(44)) {
      out_ << ", failures " << Hex(e.u32(44), 8);
      failure_lists_.insert(e.u32(44));
    }
    out_ << "\n" << pad << "  ";
    switch (type) {
      case 0:
        out_ << "(background)";
        break;
      case 1: {
        Var(e, 60, "needle source_var");
        out_ << "token " << e.i32(60) << ", callback " << Code(e.u32(88), what + ": update_callback")
             << ", aux (" << e.i32(104) << ", " << e.i32(108) << "), aux word " << e.i32(120);
        if (e.u32(112)) {
          out_ << ", scale table " << Hex(e.u32(112), 8) << " (" << e.i32(116) << " entries)";
          tables_[e.u32(112)] = e.i32(116);
        } else {
          out_ << ", no scale table (degrees)";
        }
        break;
      }
      case 2: {
        for (int i = 0; i < 3; ++i) Var(e, 60 + 28 * i, "string source_vars[" + std::to_string(i) + "]");
        out_ << "tokens " << e.i32(60) << ", " << e.i32(88) << ", " << e.i32(116) << "; var callbacks";
        for (int i = 0; i < 3; ++i)
          out_ << " " << Code(e.u32(168 + 4 * i), what + ": var_callbacks");
        out_ << "; callback " << Code(e.u32(180), what + ": update_callback") << "\n"
             << pad << "  box " << e.i32(192) << " x " << e.i32(196) << ", " << e.i32(292)
             << " characters, font \"" << Printable(e.chars(248, 32)) << "\" weight " << e.i32(280)
             << " charset " << e.i32(284) << ", format " << Hex(e.u32(288)) << ", colours "
             << Hex(e.u32(208), 8) << " " << Hex(e.u32(212), 8) << " " << Hex(e.u32(216), 8);
        break;
      }
      case 4:
        Var(e, 60, "icon source_var");
        out_ << "token " << e.i32(60) << ", callback " << Code(e.u32(88), what + ": update_callback")
             << ", " << e.i32(112) << " images (bitmaps";
        for (int i = 0; i < e.i32(112) && i < 16; ++i) {
          int32_t id = e.i32(4) + 3 * i;
          out_ << " " << id << (bitmaps_.count(uint32_t(id)) ? "" : " (missing)");
        }
        out_ << ")";
        break;
      case 6: {
        Var(e, 60, "sprite var_a");
        Var(e, 100, "sprite var_b");
        Var(e, 140, "sprite angle_var");
        int32_t window = e.i32(4) + 3;
        out_ << "angle token " << e.i32(140) << ", angle callback "
             << Code(e.u32(168), what + ": angle_callback") << ", angle factor " << Num(e.f64(172))
             << ", scale " << Num(e.f32(180)) << " x " << Num(e.f32(184)) << ", second bitmap "
             << window << (bitmaps_.count(uint32_t(window)) ? "" : " (missing)") << "\n"
             << pad << "  a: token " << e.i32(60) << " callback " << Code(e.u32(88), what + ": callback_a")
             << " factor " << Num(e.f64(92)) << "; b: token " << e.i32(100) << " callback "
             << Code(e.u32(128), what + ": callback_b") << " factor " << Num(e.f64(132))
             << "; aux (" << e.i32(188) << ", " << e.i32(192) << ")";
        break;
      }
    }
    out_ << "\n";
    uint32_t list = e.u32(40);
    if (list == 0) return;
    for (int i = 0;; ++i) {
      if (i > MAX_CHILDREN)
        pe_.Fail(what, "child list at " + Hex(list, 8) + " is not terminated within " +
                           std::to_string(MAX_CHILDREN) + " entries");
      uint32_t child = Read(list + 4 * uint32_t(i), 4, what + ": child list").u32(0);
      if (child == 0) break;
      Element(child, depth + 1);
    }
  }

  void Variables() {
    out_ << "Variables (embedded in elements):\n";
    if (variables_.empty()) out_ << "  none\n";
    for (const auto& [token, where] : variables_) out_ << "  token " << token << "  " << where << "\n";
  }

  void Tables() {
    out_ << "Scale tables:\n";
    if (tables_.empty()) out_ << "  none\n";
    for (const auto& [va, count] : tables_) {
      const std::string what = "scale table at " + Hex(va, 8);
      if (count < 0 || count > MAX_TABLE) pe_.Fail(what, "entry count " + std::to_string(count));
      out_ << "  " << Hex(va, 8) << ":\n";
      for (int i = 0; i < count; ++i) {
        Record t = Read(va + NONLINEARITY_SIZE * uint32_t(i), NONLINEARITY_SIZE, what);
        out_ << "    point " << Pt(t, 0) << "  value " << Num(t.f64(8)) << "  degrees "
             << Num(t.f64(16)) << "\n";
      }
    }
  }

  void Failures() {
    out_ << "Failure lists:\n";
    if (failure_lists_.empty()) out_ << "  none\n";
    for (uint32_t va : failure_lists_) {
      const std::string what = "failure list at " + Hex(va, 8);
      out_ << "  " << Hex(va, 8) << ":";
      for (int i = 0;; ++i) {
        if (i > MAX_FAILURES) pe_.Fail(what, "not terminated within " + std::to_string(MAX_FAILURES) + " records");
        Record f = Read(va + FAILURE_SIZE * uint32_t(i), FAILURE_SIZE, what);
        if (f.i32(0) == 0) break;
        out_ << " {key " << f.i32(0) << ", action " << f.i32(4) << "}";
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
    const uint32_t rva = section_rva + off;
    int depth = 0;
    int count = 0;
    for (int i = 0; i < MAX_MOUSE_RECTS; ++i) {
      uint64_t at = uint64_t(off) + MOUSE_RECT_SIZE * uint64_t(i);
      // Bytes the file does not hold are not a list (the resources report
      // a file cut short).
      if (at + MOUSE_RECT_SIZE > length) return std::nullopt;
      const uint8_t* p = data + at;
      if (i > 0 && ++mouse_work_ > MAX_MOUSE_WORK) return std::nullopt;
      auto word = [p](int k) { return Le32At(p + 4 * k); };
      int32_t type = static_cast<int32_t>(word(0));
      uint32_t fn = word(9);
      if (i == 0 && (type != 1 || word(1) || word(2) || word(3) || word(4) || static_cast<int32_t>(word(5)) != -1))
        return std::nullopt;
      if (type == 2) {
        if (depth == 0 || fn == 0) return std::nullopt;
        if (fn < pe_.image_base() || fn - pe_.image_base() >= pe_.size_of_image()) return std::nullopt;
        const Section* code = pe_.SectionAt(fn - pe_.image_base());
        if (!code || !code->executable()) return std::nullopt;
      } else if (type == 1 || type == 3 || type == 0) {
        if (fn != 0 || word(10) != 0) return std::nullopt;
        if (type == 1 && ++depth > MAX_MOUSE_DEPTH) return std::nullopt;
        if (type == 3 && --depth < 0) return std::nullopt;
        if (type == 0 && depth != 0) return std::nullopt;
      } else {
        return std::nullopt;
      }
      ++count;
      if (type == 0) {
        std::vector<Record> records;
        for (int k = 0; k < count; ++k) {
          uint32_t r = rva + MOUSE_RECT_SIZE * uint32_t(k);
          records.emplace_back(pe_.Read(r, MOUSE_RECT_SIZE, "mouse list"), pe_.image_base() + r);
        }
        return records;
      }
      if (depth == 0 && type != 3) return std::nullopt;
    }
    return std::nullopt;
  }

  void Mouse() {
    out_ << "Mouse lists (found by their shape in the data):\n";
    int found = 0;
    for (const auto& s : pe_.sections()) {
      if (s.executable()) continue;
      uint32_t length = 0;
      const uint8_t* data = pe_.SectionData(s, &length);
      for (uint32_t off = 0; off + MOUSE_RECT_SIZE <= length && mouse_work_ <= MAX_MOUSE_WORK; off += 4) {
        auto list = TryMouseList(data, length, s.virtual_address, off);
        if (!list) continue;
        ++found;
        out_ << "  list at " << Hex(pe_.image_base() + s.virtual_address + off, 8) << ":\n";
        int depth = 1;
        for (const auto& r : *list) {
          int32_t type = r.i32(0);
          if (type == 3) --depth;
          std::string pad(2 * depth + 2, ' ');
          static const char* const KINDS[] = {"end", "group", "area", "close"};
          out_ << pad << KINDS[type];
          if (type == 1 || type == 2)
            out_ << " box (" << r.i32(4) << ", " << r.i32(8) << ", " << r.i32(12) << ", " << r.i32(16)
                 << "), cursor " << r.i32(20) << ", help " << Hex(uint32_t(r.i32(24))) << ", flags "
                 << Hex(r.u32(28), 8);
          if (type == 2) out_ << ", function " << Hex(r.u32(36), 8);
          if (r.i32(32) != 0) out_ << ", event " << r.i32(32);
          out_ << "\n";
          if (type == 1) ++depth;
        }
        off += MOUSE_RECT_SIZE * uint32_t(list->size()) - 4;
      }
    }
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
        out_ << "BITMAP " << (r.named ? "\"" + r.name + "\"" : std::to_string(r.id));
        BitmapInfo b = pe_.ReadBitmapInfo(r);
        out_ << ": " << b.width << " x " << b.height << ", " << b.bits_per_pixel << " bpp, "
             << b.colors_used << " colours" << (b.compression ? ", compressed" : "") << ", "
             << r.size << " bytes";
      } else {
        out_ << (r.type == RT_VERSION ? std::string("VERSION") : "type " + std::to_string(r.type))
             << " " << (r.named ? "\"" + r.name + "\"" : std::to_string(r.id)) << ": " << r.size
             << " bytes";
      }
      out_ << ", language " << Hex(r.language, 4) << "\n";
    }
  }

  void Version() {
    out_ << "Version:\n";
    auto v = pe_.ReadVersionInfo();
    if (!v) {
      out_ << "  none\n";
      return;
    }
    out_ << "  file version " << VersionInfo::Dotted(v->file_version_ms, v->file_version_ls)
         << ", product version " << VersionInfo::Dotted(v->product_version_ms, v->product_version_ls)
         << ", flags " << Hex(v->file_flags) << " (mask " << Hex(v->file_flags_mask) << "), OS "
         << Hex(v->file_os) << ", type " << v->file_type << ", subtype " << v->file_subtype << "\n";
    for (const auto& [block, strings] : v->strings) {
      out_ << "  " << Printable(block) << ":\n";
      for (const auto& [key, text] : strings)
        out_ << "    " << Printable(key) << " = \"" << Printable(text) << "\"\n";
    }
  }

  const PeFile& pe_;
  std::ostream& out_;
  uint32_t header_va_ = 0;
  int element_count_ = 0;
  std::set<uint32_t> seen_;
  std::map<uint32_t, Resource> bitmaps_;
  std::vector<std::pair<int32_t, std::string>> variables_;
  std::map<uint32_t, int32_t> tables_;
  std::set<uint32_t> failure_lists_;
  long mouse_work_ = 0;
};

}  // namespace

void DumpModule(const PeFile& pe, std::ostream& out) { Dumper(pe, out).Run(); }

}  // namespace gauge_pe
