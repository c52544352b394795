/*
 * Reads a 32-bit Windows module held wholly in memory and answers questions about its image
 * without loading it. Construction parses and checks the DOS, COFF and optional headers and the
 * section table at once, so every later call can map RVAs through the sections. Read and
 * ReadString copy or scan image bytes, treat bytes past a section's raw data as the loader's
 * zeros, and charge what they touch to one work counter per file. Exports and Resources parse
 * their directories on first call and cache the result, and the Find and Read helpers build on
 * them. Every failed check goes through Fail, which throws PeError naming the file and the record.
 */
#include "pe_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "files.h"
#include "little_endian.h"

namespace gauge_pe {
namespace {

// Limits that keep a hostile file from making us loop or allocate for long.
constexpr uint32_t MAX_SECTIONS = 96;  // the loader's own limit
// Caps the export directory's function and name counts; it also keeps count * 4 within 32 bits
// when the arrays are sized (65536 * 4 = 262144).
constexpr uint32_t MAX_EXPORTS = 65536;
// Caps the entries visited across all three resource levels together, through the budget that
// ParseResourceDirectory decrements.
constexpr size_t MAX_RESOURCES = 100000;
// Longest export name accepted; ReadString scans at most one byte more, to find its terminator.
constexpr uint32_t MAX_NAME = 512;

using host::Le16;
using host::Le32;

// UTF-16LE to UTF-8 (BMP characters are all the version strings need;
// surrogate pairs are combined, lone ones become U+FFFD).
std::string Utf8(const std::vector<uint16_t>& units) {
  // Each UTF-16 unit, or each valid high-low surrogate pair, becomes one code point, which is then
  // written as one to four UTF-8 bytes. For example, {0xD83D, 0xDE00} gives 0x10000 + (0x3D << 10)
  // + 0x200 = 0x1F600, which takes four bytes.
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | (c >> 12 & 0x3F));
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

// Zero-pads to at least `digits` hex digits after "0x": Hex(0x14C, 4) gives "0x014C", and a longer
// value is printed in full.
std::string Hex(uint64_t value, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return buf;
}

std::string VersionInfo::Dotted(uint32_t ms, uint32_t ls) {
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
         std::to_string(ls & 0xFFFF);
}

// Always throws, so a caller never continues past a failed check; the message reads "name: what:
// detail" and is passed through Printable.
void PeFile::Fail(const std::string& what, const std::string& detail) const {
  throw PeError(host::files::Printable(name_ + ": " + what + ": " + detail));
}

// work_ accumulates over every Read and ReadString on this file, not per call, so many small reads
// add up to the same limit as one large one.
void PeFile::Spend(uint64_t bytes, const std::string& what) const {
  work_ += bytes;
  if (work_ > WORK_BUDGET)
    Fail(what, "reading this file takes more than " + std::to_string(WORK_BUDGET >> 20) +
                   " MiB of work, far beyond any module's (a crafted file?)");
}

PeFile PeFile::Load(const std::string& path) {
  // With no '/', find_last_of gives npos and npos + 1 wraps to 0, so the whole path is kept.
  std::string base = path.substr(path.find_last_of('/') + 1);
  std::string text;
  try {
    // A read failure becomes UnreadableFile, which main reports with exit status 2; a PeError
    // thrown later by the constructor gives status 1.
    text = host::files::ReadFile(path, host::files::MODULE_LIMIT, "module");
  } catch (const host::files::FileError& e) {
    throw UnreadableFile(e.what());
  }
  return PeFile(base, std::vector<uint8_t>(text.begin(), text.end()));
}

PeFile::PeFile(std::string name, std::vector<uint8_t> bytes) : name_(std::move(name)), bytes_(std::move(bytes)) {
  // Parsing in the constructor means that any PeFile that exists has checked headers and sections.
  ParseHeaders();
}

uint32_t PeFile::FileU32(size_t offset, const std::string& what) const {
  // Comparing offset with the size first keeps size - offset from wrapping when the offset lies
  // past the end.
  if (offset > bytes_.size() || bytes_.size() - offset < 4)
    Fail(what, "offset " + Hex(offset) + " lies outside the file (" + std::to_string(bytes_.size()) + " bytes)");
  return Le32(&bytes_[offset]);
}

uint16_t PeFile::FileU16(size_t offset, const std::string& what) const {
  if (offset > bytes_.size() || bytes_.size() - offset < 2)
    Fail(what, "offset " + Hex(offset) + " lies outside the file (" + std::to_string(bytes_.size()) + " bytes)");
  return Le16(&bytes_[offset]);
}

void PeFile::ParseHeaders() {
  if (bytes_.size() < 64) Fail("DOS header", "file is only " + std::to_string(bytes_.size()) + " bytes");
  if (bytes_[0] != 'M' || bytes_[1] != 'Z') Fail("DOS header", "no MZ signature: not a Windows module");
  // The 32-bit value at 0x3C gives the PE signature's file offset, and the COFF header follows the
  // four-byte signature.
  uint32_t pe = FileU32(0x3C, "DOS header");
  if (FileU32(pe, "PE header") != 0x00004550) Fail("PE header", "no PE signature at " + Hex(pe));
  size_t coff = size_t(pe) + 4;
  machine_ = FileU16(coff, "COFF header");
  uint32_t section_count = FileU16(coff + 2, "COFF header");
  uint32_t optional_size = FileU16(coff + 16, "COFF header");
  characteristics_ = FileU16(coff + 18, "COFF header");
  size_t opt = coff + 20;
  magic_ = FileU16(opt, "optional header");
  // A panel module is a 32-bit Windows DLL for the i386: anything else
  // (a program, a 64-bit or another processor's module) is not one.
  if (magic_ != PE32_MAGIC)
    Fail("optional header", "magic " + Hex(magic_, 4) + " is not PE32 (0x010B): not a 32-bit module");
  if (machine_ != MACHINE_I386)
    Fail("COFF header", "machine " + Hex(machine_, 4) + " is not i386 (0x014C): not a module for the simulator");
  if (!(characteristics_ & FILE_DLL))
    Fail("COFF header",
         "characteristics " + Hex(characteristics_, 4) + " lack the DLL flag (0x2000): a program, not a panel module");
  // Ninety-six bytes reach the data-directory count at opt + 92; anything shorter cannot hold the
  // fields read below.
  if (optional_size < 96) Fail("optional header", "only " + std::to_string(optional_size) + " bytes");
  entry_point_ = FileU32(opt + 16, "optional header");
  image_base_ = FileU32(opt + 28, "optional header");
  size_of_image_ = FileU32(opt + 56, "optional header");
  size_of_headers_ = FileU32(opt + 60, "optional header");
  uint32_t dir_count = FileU32(opt + 92, "optional header");
  // Only directories that fit inside the declared optional header are read: an optional_size of
  // 224 allows (224 - 96) / 8 = 16. A directory past that leaves its fields untouched.
  dir_count = std::min<uint32_t>(dir_count, (optional_size - 96) / 8);
  auto directory = [&](uint32_t index, uint32_t& rva, uint32_t& size) {
    if (index >= dir_count) return;
    rva = FileU32(opt + 96 + 8 * index, "data directories");
    size = FileU32(opt + 100 + 8 * index, "data directories");
  };
  // Index 0 is the export table and index 2 the resource table; the other directories are not used
  // here.
  directory(0, export_rva_, export_size_);
  directory(2, resource_rva_, resource_size_);

  if (section_count > MAX_SECTIONS)
    Fail("section table", std::to_string(section_count) + " sections, more than " + std::to_string(MAX_SECTIONS));
  // The section table follows the optional header at its declared size, not at a fixed offset.
  size_t table = opt + optional_size;
  for (uint32_t i = 0; i < section_count; ++i) {
    size_t at = table + 40 * size_t(i);
    std::string what = "section table entry " + std::to_string(i);
    if (at + 40 > bytes_.size())
      Fail("section table", "entry " + std::to_string(i) + " at " + Hex(at) + " lies outside the file");
    Section s;
    const char* raw_name = reinterpret_cast<const char*>(&bytes_[at]);
    s.name = host::files::Printable(std::string(raw_name, strnlen(raw_name, 8)));
    s.virtual_size = FileU32(at + 8, what);
    s.virtual_address = FileU32(at + 12, what);
    s.raw_size = FileU32(at + 16, what);
    s.raw_offset = FileU32(at + 20, what);
    s.characteristics = FileU32(at + 36, what);
    // A zero virtual size falls back to the raw size, so SectionAt can still find that section's
    // RVAs.
    if (s.virtual_size == 0) s.virtual_size = s.raw_size;
    // The sum is taken in 64 bits so that a large address plus size cannot wrap below the image
    // size.
    if (uint64_t(s.virtual_address) + s.virtual_size > size_of_image_)
      Fail("section table", "section " + s.name + " (" + Hex(s.virtual_address) + " + " + Hex(s.virtual_size) +
                                ") extends past the image size " + Hex(size_of_image_));
    // Every section's raw data must be in the file: a file that ends
    // before it has been cut short.
    if (s.raw_size != 0 && uint64_t(s.raw_offset) + s.raw_size > bytes_.size())
      Fail("section table", "section " + s.name + "'s data (" + std::to_string(s.raw_size) + " bytes at " +
                                Hex(s.raw_offset) + ") runs past the end of the file at " + Hex(bytes_.size()) +
                                ": the file is cut short");
    sections_.push_back(s);
  }
}

uint32_t PeFile::VaToRva(uint32_t va, const std::string& what) const {
  // The lower bound is checked first, so va - image_base_ cannot wrap. With base 0x10000000 and
  // size 0x5000, 0x10001234 gives RVA 0x1234.
  if (va < image_base_ || va - image_base_ >= size_of_image_)
    Fail(what, "address " + Hex(va, 8) + " lies outside the image (" + Hex(image_base_, 8) + " to " +
                   Hex(uint64_t(image_base_) + size_of_image_, 8) + ")");
  return va - image_base_;
}

const Section* PeFile::SectionAt(uint32_t rva) const {
  // Sections are searched in table order and the first that covers the RVA wins; writing it as a
  // difference avoids overflowing virtual_address + virtual_size.
  for (const auto& s : sections_)
    if (rva >= s.virtual_address && rva - s.virtual_address < s.virtual_size) return &s;
  return nullptr;
}

std::optional<uint32_t> PeFile::FileOffset(uint32_t rva) const {
  // RVAs below size_of_headers_ map one to one onto the file. An RVA in a section's zero-filled
  // tail, past its raw data, has no file offset.
  if (rva < size_of_headers_) return rva < bytes_.size() ? std::optional<uint32_t>(rva) : std::nullopt;
  const Section* s = SectionAt(rva);
  if (!s || rva - s->virtual_address >= s->raw_size) return std::nullopt;
  uint64_t at = uint64_t(s->raw_offset) + (rva - s->virtual_address);
  if (at >= bytes_.size()) return std::nullopt;
  return static_cast<uint32_t>(at);
}

void PeFile::CheckRange(uint32_t rva, uint32_t size, const std::string& what) const {
  if (size == 0) return;
  uint64_t end = uint64_t(rva) + size;
  // The headers, and each section, are checked separately: a range may not cross from one into
  // another.
  if (rva < size_of_headers_) {
    // The headers are mapped as they are in the file.
    if (end > size_of_headers_ || end > bytes_.size())
      Fail(what, "RVA " + Hex(rva) + " + " + std::to_string(size) + " lies outside the file");
    return;
  }
  const Section* s = SectionAt(rva);
  if (!s) Fail(what, "RVA " + Hex(rva) + " lies in no section");
  if (end > uint64_t(s->virtual_address) + s->virtual_size)
    Fail(what, "RVA " + Hex(rva) + " + " + std::to_string(size) + " runs past the end of section " + s->name);
  uint32_t in_section = rva - s->virtual_address;
  // Only the part backed by raw data must lie in the file; the rest of the range reads as zeros.
  if (in_section < s->raw_size) {
    uint32_t n = std::min(size, s->raw_size - in_section);
    if (uint64_t(s->raw_offset) + in_section + n > bytes_.size())
      Fail(what, "RVA " + Hex(rva) + " lies outside the file (section " + s->name + " is cut short: the file ends at " +
                     Hex(bytes_.size()) + ")");
  }
}

const uint8_t* PeFile::SectionData(const Section& section, uint32_t* length) const {
  *length = 0;
  if (section.raw_offset >= bytes_.size()) return nullptr;
  *length = static_cast<uint32_t>(
      std::min<uint64_t>({section.raw_size, section.virtual_size, bytes_.size() - section.raw_offset}));
  return &bytes_[section.raw_offset];
}

std::vector<uint8_t> PeFile::Read(uint32_t rva, uint32_t size, const std::string& what) const {
  std::vector<uint8_t> out;
  if (size == 0) return out;
  // The range check comes before the copy and also guarantees that SectionAt below finds a
  // section.
  CheckRange(rva, size, what);
  Spend(size, what);
  if (rva < size_of_headers_) return {bytes_.begin() + rva, bytes_.begin() + rva + size};
  const Section* s = SectionAt(rva);
  // The buffer starts zeroed so bytes past the raw data read as the loader's zeros. For example,
  // raw_size 0x200 and a 0x20-byte read at section offset 0x1F0 copy 0x10 bytes and leave 0x10
  // zero.
  out.assign(size, 0);
  uint32_t in_section = rva - s->virtual_address;
  if (in_section < s->raw_size) {
    uint32_t n = std::min(size, s->raw_size - in_section);
    std::memcpy(out.data(), &bytes_[uint64_t(s->raw_offset) + in_section], n);
  }
  return out;
}

uint32_t PeFile::ReadU32(uint32_t rva, const std::string& what) const {
  // Going through Read applies the range check and the work charge to this read too.
  auto b = Read(rva, 4, what);
  return Le32(b.data());
}

std::string PeFile::ReadString(uint32_t rva, uint32_t max_length, const std::string& what) const {
  // The bytes the file holds from `rva` on, within the headers or within
  // one section; past a section's raw data the loader's zeros end the text.
  uint64_t in_file = 0;     // file bytes from rva on
  bool zero_after = false;  // the image continues with zeros after them
  const uint8_t* p = nullptr;
  if (rva < size_of_headers_) {
    if (rva >= bytes_.size()) Fail(what, "string at RVA " + Hex(rva) + " lies outside the file");
    p = &bytes_[rva];
    in_file = std::min<uint64_t>(size_of_headers_, bytes_.size()) - rva;
  } else {
    const Section* s = SectionAt(rva);
    if (!s) Fail(what, "string at RVA " + Hex(rva) + " lies in no section");
    uint32_t in_section = rva - s->virtual_address;
    uint64_t virtual_left = s->virtual_size - in_section;
    if (in_section < s->raw_size) {
      uint64_t from = uint64_t(s->raw_offset) + in_section;
      if (from >= bytes_.size())
        Fail(what, "string at RVA " + Hex(rva) + " lies outside the file (section " + s->name + " is cut short)");
      p = &bytes_[from];
      in_file = std::min<uint64_t>({s->raw_size - in_section, virtual_left, bytes_.size() - from});
    }
    zero_after = virtual_left > in_file;
  }
  // One byte past max_length is scanned so that a string of exactly max_length characters still
  // finds its NUL.
  const uint64_t scan = std::min<uint64_t>(in_file, uint64_t(max_length) + 1);
  Spend(scan, what);
  const void* nul = scan ? std::memchr(p, 0, scan) : nullptr;
  if (nul) return std::string(reinterpret_cast<const char*>(p), static_cast<const uint8_t*>(nul) - p);
  // The text runs to the end of the file-backed bytes, and the section continues in memory with
  // zeros that end it.
  if (scan == in_file && in_file <= max_length && zero_after)
    return std::string(reinterpret_cast<const char*>(p), in_file);
  // The bytes end with no NUL and no zeros follow them in the image, for example at the end of the
  // headers.
  if (scan == in_file && in_file <= max_length) Fail(what, "string at RVA " + Hex(rva) + " is not terminated");
  Fail(what, "string at RVA " + Hex(rva) + " is longer than " + std::to_string(max_length) + " characters");
}

const std::vector<Export>& PeFile::Exports() const {
  // exports_ is filled on the first call and returned afterwards, so the table is parsed and
  // charged only once per file; an export RVA of 0 gives an empty list.
  if (exports_) return *exports_;
  std::vector<Export> out;
  if (export_rva_ == 0) return exports_.emplace();
  const std::string what = "export table";
  auto dir = Read(export_rva_, 40, what);
  // The directory fields used are the ordinal base at 16, the two counts at 20 and 24, and the
  // RVAs of the function, name and ordinal arrays at 28, 32 and 36.
  uint32_t base = Le32(&dir[16]);
  uint32_t function_count = Le32(&dir[20]);
  uint32_t name_count = Le32(&dir[24]);
  uint32_t functions = Le32(&dir[28]);
  uint32_t names = Le32(&dir[32]);
  uint32_t ordinals = Le32(&dir[36]);
  if (function_count > MAX_EXPORTS || name_count > MAX_EXPORTS)
    Fail(what,
         std::to_string(function_count) + " functions and " + std::to_string(name_count) + " names: implausibly many");
  if (name_count > function_count)
    Fail(what, std::to_string(name_count) + " names for " + std::to_string(function_count) + " functions");
  // Whole arrays first: a count that does not fit the file fails here,
  // before any loop runs over it.
  auto function_rvas = Read(functions, function_count * 4, what + ": function array");
  auto name_rvas = Read(names, name_count * 4, what + ": name pointer array");
  auto name_ordinals = Read(ordinals, name_count * 2, what + ": ordinal array");
  std::vector<bool> named(function_count, false);
  // Named exports come first, in name-pointer order; each has ordinal base + index, so base 1 and
  // index 2 give ordinal 3.
  for (uint32_t i = 0; i < name_count; ++i) {
    uint32_t name_rva = Le32(&name_rvas[4 * i]);
    uint32_t index = Le16(&name_ordinals[2 * i]);
    std::string name;
    try {
      name = ReadString(name_rva, MAX_NAME, what);
    } catch (const PeError&) {
      Fail(what, "name pointer " + std::to_string(i) + " at RVA " + Hex(name_rva) +
                     " lies outside the file or is not terminated");
    }
    if (index >= function_count)
      Fail(what, "name " + std::to_string(i) + " (\"" + name + "\") has ordinal index " + std::to_string(index) +
                     ", past the " + std::to_string(function_count) + " functions");
    // Two names for the same index each give an entry; `named` only keeps that function out of the
    // unnamed pass below.
    named[index] = true;
    out.push_back({name, base + index, Le32(&function_rvas[4 * index])});
  }
  // Functions no name points at follow in index order; a zero RVA marks an unused slot and is
  // skipped.
  for (uint32_t i = 0; i < function_count; ++i) {
    uint32_t rva = Le32(&function_rvas[4 * i]);
    if (!named[i] && rva != 0) out.push_back({"", base + i, rva});
  }
  return exports_.emplace(std::move(out));
}

std::optional<uint32_t> PeFile::FindExport(const std::string& name) const {
  // Returns the RVA of the first export whose name matches exactly, in the order Exports lists
  // them.
  for (const auto& e : Exports())
    if (e.name == name) return e.rva;
  return std::nullopt;
}

void PeFile::ParseResourceDirectory(uint32_t dir_rva, uint32_t dir_size, uint32_t offset, int level, Resource current,
                                    std::vector<Resource>& out, size_t& budget) const {
  // Level is 0, 1 or 2: recursion happens only below level 2, so LEVELS is never indexed past its
  // end.
  static const char* const LEVELS[] = {"type", "name", "language"};
  const std::string what =
      std::string("resource directory (") + LEVELS[level] + " level at " + Hex(uint64_t(dir_rva) + offset) + ")";
  // Offsets are relative to the directory's start and bounded by dir_size, and the comparisons are
  // written so they cannot wrap.
  if (offset >= dir_size || dir_size - offset < 16)
    Fail(what, "lies outside the resource section (" + Hex(dir_size) + " bytes)");
  auto head = Read(dir_rva + offset, 16, what);
  // The named and the ID entry counts sit at 12 and 14; both kinds are read in one pass.
  uint32_t count = uint32_t(Le16(&head[12])) + Le16(&head[14]);
  // Sixty-four-bit arithmetic keeps a large count from wrapping; three entries at offset 0 need 16
  // + 24 = 40 bytes.
  if (uint64_t(offset) + 16 + 8ull * count > dir_size)
    Fail(what, std::to_string(count) + " entries run past the end of the resource section");
  auto entries = Read(dir_rva + offset + 16, 8 * count, what);
  for (uint32_t i = 0; i < count; ++i) {
    // The budget is shared by every level of the recursion and counts directory entries as well as
    // data entries.
    if (budget-- == 0) Fail(what, "more than " + std::to_string(MAX_RESOURCES) + " entries");
    uint32_t name = Le32(&entries[8 * i]);
    uint32_t target = Le32(&entries[8 * i + 4]);
    Resource r = current;
    uint32_t id = name;
    std::string text;
    bool is_named = (name & 0x80000000u) != 0;
    if (is_named) {
      // A counted UTF-16 string inside the resource section.
      uint32_t at = name & 0x7FFFFFFFu;
      if (at >= dir_size || dir_size - at < 2)
        Fail(what, "entry " + std::to_string(i) + ": name lies outside the section");
      uint32_t length = Le16(Read(dir_rva + at, 2, what).data());
      if (uint64_t(at) + 2 + 2ull * length > dir_size)
        Fail(what, "entry " + std::to_string(i) + ": name runs past the section");
      auto raw = Read(dir_rva + at + 2, 2 * length, what);
      std::vector<uint16_t> units(length);
      for (uint32_t k = 0; k < length; ++k) units[k] = Le16(&raw[2 * k]);
      text = host::files::Printable(Utf8(units));
    }
    if (level == 0) {
      // A named type is recorded as 0xFFFFFFFF, so FindResource by type never matches it.
      r.type = is_named ? 0xFFFFFFFFu : id;
    } else if (level == 1) {
      r.named = is_named;
      r.id = is_named ? 0 : id;
      r.name = text;
    } else {
      r.language = id;
    }
    bool subdirectory = (target & 0x80000000u) != 0;
    uint32_t at = target & 0x7FFFFFFFu;
    // The tree has exactly three levels: types and names must lead to subdirectories, and
    // languages must lead to data entries. This also bounds the recursion depth even if offsets
    // point back upwards.
    if (level < 2) {
      if (!subdirectory) Fail(what, "entry " + std::to_string(i) + " should lead to a directory but leads to data");
      ParseResourceDirectory(dir_rva, dir_size, at, level + 1, r, out, budget);
    } else {
      if (subdirectory) Fail(what, "entry " + std::to_string(i) + " leads to a fourth level of directories");
      if (at >= dir_size || dir_size - at < 16)
        Fail(what, "entry " + std::to_string(i) + ": data entry at " + Hex(at) + " lies outside the resource section");
      auto data = Read(dir_rva + at, 16, what);
      // The data entry holds an image RVA and a size, not an offset within the resource directory.
      r.rva = Le32(&data[0]);
      r.size = Le32(&data[4]);
      out.push_back(r);
    }
  }
}

const std::vector<Resource>& PeFile::Resources() const {
  if (resources_) return *resources_;
  std::vector<Resource> out;
  if (resource_rva_ == 0) return resources_.emplace();
  size_t budget = MAX_RESOURCES;
  // The directory's size as the section holds it bounds every offset in it.
  const Section* s = SectionAt(resource_rva_);
  if (!s) Fail("resource directory", "RVA " + Hex(resource_rva_) + " lies in no section");
  // The bound runs from the directory to the end of its section's virtual size rather than using
  // the data directory's size: a directory at the start of a section at 0x6000 with size 0x1000
  // gets 0x1000.
  uint32_t limit = s->virtual_address + s->virtual_size - resource_rva_;
  ParseResourceDirectory(resource_rva_, limit, 0, 0, Resource{}, out, budget);
  return resources_.emplace(std::move(out));
}

std::optional<Resource> PeFile::FindResource(uint32_t type, uint32_t id) const {
  // Only ID-named resources match, and the first in directory order wins, whatever its language.
  for (const auto& r : Resources())
    if (r.type == type && !r.named && r.id == id) return r;
  return std::nullopt;
}

BitmapInfo PeFile::ReadBitmapInfo(const Resource& r) const {
  const std::string what = "BITMAP " + std::to_string(r.id);
  if (r.size < 40) Fail(what, "resource is " + std::to_string(r.size) + " bytes, too small for a bitmap header");
  // Check the whole resource lies in the file before looking at it (without
  // copying it: many entries may share one large resource).
  CheckRange(r.rva, r.size, what);
  auto h = Read(r.rva, 40, what);
  uint32_t header_size = Le32(&h[0]);
  if (header_size < 40) Fail(what, "bitmap header size " + std::to_string(header_size) + " (expected 40 or more)");
  BitmapInfo b;
  b.width = static_cast<int32_t>(Le32(&h[4]));
  int32_t height = static_cast<int32_t>(Le32(&h[8]));
  b.top_down = height < 0;
  // A negative height marks a top-down bitmap: -32 gives top_down and height 32. INT32_MIN is
  // clamped because negating it would overflow.
  b.height = height < 0 ? (height == INT32_MIN ? INT32_MAX : -height) : height;
  b.bits_per_pixel = Le16(&h[14]);
  b.compression = Le32(&h[16]);
  b.colors_used = Le32(&h[32]);
  // A palette count of zero means the full palette for 8 bits or fewer: 8 bits per pixel gives
  // 256.
  if (b.colors_used == 0 && b.bits_per_pixel <= 8) b.colors_used = 1u << b.bits_per_pixel;
  return b;
}

namespace {

// One node of the version resource: {length, value length, type, key,
// value, children}, each part aligned to 4 bytes from the resource's start.
struct VersionNode {
  // The block's key, converted from UTF-16 to UTF-8.
  std::string key;
  // The raw value bytes, which are UTF-16 text when type is 1.
  std::vector<uint8_t> value;
  uint16_t type = 0;
  // As stored: UTF-16 units for a text value and bytes otherwise, though see Parse.
  uint16_t value_length = 0;
  std::vector<VersionNode> children;
};

class VersionParser {
 public:
  // Holds its own copy of the resource bytes; every offset and every 4-byte alignment is taken
  // from their start.
  VersionParser(const PeFile& pe, std::vector<uint8_t> data) : pe_(pe), data_(std::move(data)) {}

  VersionNode Parse(size_t at, size_t limit, int depth) {
    const std::string what = "version resource";
    // Four levels of nesting are allowed below the root, which bounds the recursion.
    if (depth > 4) pe_.Fail(what, "blocks nested deeper than 4 levels");
    // The six header bytes are checked before reading them, and the block's own length is then
    // checked against the parent's end.
    if (at + 6 > limit) pe_.Fail(what, "block at byte " + std::to_string(at) + " runs past its parent");
    size_t length = Le16(&data_[at]);
    VersionNode node;
    node.value_length = Le16(&data_[at + 2]);
    node.type = Le16(&data_[at + 4]);
    if (length < 6 || at + length > limit)
      pe_.Fail(what, "block at byte " + std::to_string(at) + " has length " + std::to_string(length) +
                         ", past its parent's end at " + std::to_string(limit));
    size_t end = at + length;
    size_t p = at + 6;
    std::vector<uint16_t> key;
    for (;;) {
      if (p + 2 > end) pe_.Fail(what, "key of the block at byte " + std::to_string(at) + " is not terminated");
      uint16_t c = Le16(&data_[p]);
      p += 2;
      if (c == 0) break;
      key.push_back(c);
    }
    node.key = Utf8(key);
    // The value starts at the next multiple of 4: a key ending at byte 0x26 puts the value at
    // 0x28.
    p = (p + 3) & ~size_t(3);
    size_t value_bytes = node.type == 1 ? 2 * size_t(node.value_length) : node.value_length;
    if (p + value_bytes > end) {
      // Some resource compilers count a text value in bytes; accept that
      // when it fits, and fail otherwise.
      if (node.type == 1 && p + node.value_length <= end)
        value_bytes = node.value_length;
      else
        pe_.Fail(what, "value of \"" + node.key + "\" runs past its block");
    }
    node.value.assign(data_.begin() + p, data_.begin() + p + value_bytes);
    p = (p + value_bytes + 3) & ~size_t(3);
    // Whatever remains of the block after the value holds children. Parse has checked each child's
    // length is at least 6, so p always moves forward.
    while (p + 6 <= end) {
      VersionNode child = Parse(p, end, depth + 1);
      // The length is read again here because VersionNode does not keep it.
      size_t child_length = Le16(&data_[p]);
      node.children.push_back(std::move(child));
      p = (p + child_length + 3) & ~size_t(3);
    }
    return node;
  }

  // Lets the caller bound the root block by the whole resource.
  const std::vector<uint8_t>& data() const { return data_; }

 private:
  const PeFile& pe_;
  std::vector<uint8_t> data_;
};

std::string TextValue(const VersionNode& node) {
  // Reads UTF-16 units up to the first NUL; an odd trailing byte is ignored.
  std::vector<uint16_t> units;
  for (size_t i = 0; i + 1 < node.value.size(); i += 2) {
    uint16_t c = Le16(&node.value[i]);
    if (c == 0) break;
    units.push_back(c);
  }
  return Utf8(units);
}

}  // namespace

std::optional<VersionInfo> PeFile::ReadVersionInfo() const {
  std::optional<Resource> found;
  // Takes the first RT_VERSION resource in directory order, whatever its name or language.
  for (const auto& r : Resources())
    if (r.type == RT_VERSION) {
      found = r;
      break;
    }
  if (!found) return std::nullopt;
  const std::string what = "version resource";
  // The size is capped before Read copies the whole resource into the parser.
  if (found->size > (1u << 20)) Fail(what, std::to_string(found->size) + " bytes, implausibly large");
  VersionParser parser(*this, Read(found->rva, found->size, what));
  VersionNode root = parser.Parse(0, parser.data().size(), 0);
  if (root.key != "VS_VERSION_INFO") Fail(what, "first block is \"" + root.key + "\", not VS_VERSION_INFO");
  // The root's value is the fixed file information: 52 bytes starting with the 0xFEEF04BD
  // signature.
  if (root.value.size() < 52)
    Fail(what, "fixed file information is " + std::to_string(root.value.size()) + " bytes, not 52");
  const uint8_t* f = root.value.data();
  if (Le32(f) != 0xFEEF04BDu) Fail(what, "fixed file information has signature " + Hex(Le32(f), 8));
  VersionInfo v;
  // The fields after the signature and the structure version sit at 8, 12, 16 and so on up to the
  // subtype at 40.
  v.file_version_ms = Le32(f + 8);
  v.file_version_ls = Le32(f + 12);
  v.product_version_ms = Le32(f + 16);
  v.product_version_ls = Le32(f + 20);
  v.file_flags_mask = Le32(f + 24);
  v.file_flags = Le32(f + 28);
  v.file_os = Le32(f + 32);
  v.file_type = Le32(f + 36);
  v.file_subtype = Le32(f + 40);
  // Only StringFileInfo blocks are read and all other root children are skipped; a repeated key
  // overwrites the earlier value.
  for (const auto& block : root.children) {
    if (block.key != "StringFileInfo") continue;
    for (const auto& table : block.children) {
      // The table's key indexes the map, and the table is created even when it holds no strings.
      auto& strings = v.strings[table.key];
      for (const auto& s : table.children) strings[s.key] = TextValue(s);
    }
  }
  return v;
}

}  // namespace gauge_pe
