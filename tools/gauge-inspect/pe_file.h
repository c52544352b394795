// A small, bounds-checked reader of 32-bit Windows PE files (the .gau
// modules), for looking at a module without loading or running it.
//
// It trusts nothing in the file: every offset, count and size is checked
// before use, every loop is bounded by a count that has itself been checked
// against the file's size, and anything wrong raises PeError with the file's
// name, the structure being read and what is wrong with it. Names from the
// file appear with their control bytes escaped. The work a file can cause is
// bounded too: tables are parsed once, nothing is copied per byte or per
// entry, and the bytes read in all stay within WORK_BUDGET, so that no
// crafted file makes the reader take more than a moment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace gauge_pe {

class PeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file could not be read at all (missing, a folder, a device, too
// large), as opposed to read and found damaged.
class UnreadableFile : public PeError {
 public:
  using PeError::PeError;
};

inline constexpr uint16_t MACHINE_I386 = 0x14c;
inline constexpr uint16_t PE32_MAGIC = 0x10b;
inline constexpr uint16_t FILE_DLL = 0x2000;
inline constexpr uint32_t RT_BITMAP = 2;
inline constexpr uint32_t RT_VERSION = 16;

struct Section {
  std::string name;
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;
  uint32_t raw_offset = 0;
  uint32_t raw_size = 0;
  uint32_t characteristics = 0;
  bool executable() const { return (characteristics & 0x20000000u) != 0; }
};

struct Export {
  std::string name;  // empty for an export by ordinal only
  uint32_t ordinal = 0;
  uint32_t rva = 0;
};

// One leaf of the resource tree: type / id / language.
struct Resource {
  uint32_t type = 0;
  uint32_t id = 0;  // resources named by string are listed with named = true
  bool named = false;
  std::string name;
  uint32_t language = 0;
  uint32_t rva = 0;
  uint32_t size = 0;
};

struct BitmapInfo {
  int32_t width = 0;
  int32_t height = 0;  // absolute value; top_down tells the row order
  bool top_down = false;
  uint16_t bits_per_pixel = 0;
  uint32_t compression = 0;
  uint32_t colors_used = 0;  // size of the colour table in entries
};

struct VersionInfo {
  uint32_t file_version_ms = 0, file_version_ls = 0;
  uint32_t product_version_ms = 0, product_version_ls = 0;
  uint32_t file_flags_mask = 0, file_flags = 0;
  uint32_t file_os = 0, file_type = 0, file_subtype = 0;
  // String blocks by their key ("040904b0"), each key -> text.
  std::map<std::string, std::map<std::string, std::string>> strings;
  static std::string Dotted(uint32_t ms, uint32_t ls);
};

class PeFile {
 public:
  // `name` is used in every error message (usually the file's base name).
  PeFile(std::string name, std::vector<uint8_t> bytes);
  static PeFile Load(const std::string& path);

  const std::string& name() const { return name_; }
  uint16_t machine() const { return machine_; }
  uint16_t characteristics() const { return characteristics_; }
  uint16_t optional_magic() const { return magic_; }
  bool is_dll() const { return (characteristics_ & FILE_DLL) != 0; }
  uint32_t image_base() const { return image_base_; }
  uint32_t size_of_image() const { return size_of_image_; }
  uint32_t entry_point() const { return entry_point_; }
  const std::vector<Section>& sections() const { return sections_; }
  uint32_t export_directory_rva() const { return export_rva_; }
  uint32_t resource_directory_rva() const { return resource_rva_; }
  // File offset of the byte at `rva`, or nothing where no file byte backs it.
  std::optional<uint32_t> FileOffset(uint32_t rva) const;

  // Converts an address of the image at its preferred base to an RVA;
  // throws if it lies outside the image.
  uint32_t VaToRva(uint32_t va, const std::string& what) const;
  // The section holding `rva`, or null.
  const Section* SectionAt(uint32_t rva) const;

  // Reads `size` bytes of the loaded image at `rva` (bytes past a section's
  // raw data read as zero, as the loader fills them). Throws if any byte lies
  // outside the image or outside the file.
  std::vector<uint8_t> Read(uint32_t rva, uint32_t size, const std::string& what) const;
  // Checks, without copying, that Read(rva, size) would succeed.
  void CheckRange(uint32_t rva, uint32_t size, const std::string& what) const;
  // The section's data as the file holds it (its raw data, within its
  // virtual size and the file), and its length. Nothing is copied.
  const uint8_t* SectionData(const Section& section, uint32_t* length) const;

  // Bytes a reader may touch, over the whole file, before giving up.
  static constexpr uint64_t WORK_BUDGET = 512ull << 20;
  // Adds `bytes` to the work done; throws once the budget is spent.
  void Spend(uint64_t bytes, const std::string& what) const;
  uint32_t ReadU32(uint32_t rva, const std::string& what) const;
  // A NUL-terminated string of at most `max_length` characters.
  std::string ReadString(uint32_t rva, uint32_t max_length, const std::string& what) const;

  // Parsed on first use, kept.
  const std::vector<Export>& Exports() const;
  std::optional<uint32_t> FindExport(const std::string& name) const;

  const std::vector<Resource>& Resources() const;  // parsed on first use, kept
  // The first language of resource type/id, or nothing.
  std::optional<Resource> FindResource(uint32_t type, uint32_t id) const;
  // The bitmap header of a BITMAP resource.
  BitmapInfo ReadBitmapInfo(const Resource& resource) const;
  // The version resource; nothing if the file has none.
  std::optional<VersionInfo> ReadVersionInfo() const;

  // Error with this file's name and a context.
  [[noreturn]] void Fail(const std::string& what, const std::string& detail) const;

 private:
  uint32_t FileU32(size_t offset, const std::string& what) const;
  uint16_t FileU16(size_t offset, const std::string& what) const;
  void ParseHeaders();
  void ParseResourceDirectory(uint32_t dir_rva, uint32_t dir_size, uint32_t offset, int level, Resource current,
                              std::vector<Resource>& out, size_t& budget) const;

  std::string name_;
  std::vector<uint8_t> bytes_;
  uint16_t machine_ = 0;
  uint16_t characteristics_ = 0;
  uint16_t magic_ = 0;
  uint32_t image_base_ = 0;
  uint32_t size_of_image_ = 0;
  uint32_t size_of_headers_ = 0;
  uint32_t entry_point_ = 0;
  uint32_t export_rva_ = 0, export_size_ = 0;
  uint32_t resource_rva_ = 0, resource_size_ = 0;
  std::vector<Section> sections_;
  mutable std::optional<std::vector<Export>> exports_;
  mutable std::optional<std::vector<Resource>> resources_;
  mutable uint64_t work_ = 0;
};

std::string Hex(uint64_t value, int digits = 0);

}  // namespace gauge_pe
