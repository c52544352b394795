// The native twin of a module: a shared library loaded with dlopen. Its
// bitmaps are embedded in the library and listed by its GaugeBitmapDirectory
// export (see cmake/GaugeModule.cmake).
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "embedded_bitmaps.h"
#include "module_image.h"

namespace host {
namespace {

using gauge::EmbeddedBitmap;

struct Segment {
  uintptr_t begin;
  uintptr_t end;
};

class PosixModuleImage final : public ModuleImage {
 public:
  PosixModuleImage(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {
    linkage_ = static_cast<gauge::Linkage*>(dlsym(handle_, "Linkage"));
    import_table_ = static_cast<gauge::ImportTable*>(dlsym(handle_, "ImportTable"));
    directory_ = static_cast<const EmbeddedBitmap*>(dlsym(handle_, "GaugeBitmapDirectory"));
    link_map* map = nullptr;
    if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
      base_ = map->l_addr;
      struct Search {
        uintptr_t base;
        std::vector<Segment>* segments;
      } search{base_, &segments_};
      dl_iterate_phdr(
          [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_addr != s->base) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
              const auto& ph = info->dlpi_phdr[i];
              if (ph.p_type == PT_LOAD)
                s->segments->push_back({info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz});
            }
            return 1;
          },
          &search);
    }
  }
  ~PosixModuleImage() override { dlclose(handle_); }

  gauge::Linkage* linkage() const override { return linkage_; }
  gauge::ImportTable* import_table() const override { return import_table_; }

  std::optional<std::span<const uint8_t>> FindBitmap(int id) const override {
    if (directory_ == nullptr) return std::nullopt;
    for (int i = 0; i < 4096 && Contains(&directory_[i], sizeof(EmbeddedBitmap)); ++i) {
      if (directory_[i].id == 0) break;
      if (directory_[i].id == id)
        return std::span<const uint8_t>(static_cast<const uint8_t*>(directory_[i].data), directory_[i].size);
    }
    return std::nullopt;
  }

  bool Contains(const void* address, size_t size) const override {
    auto a = reinterpret_cast<uintptr_t>(address);
    for (const Segment& s : segments_)
      if (a >= s.begin && a <= s.end && size <= s.end - a) return true;
    return false;
  }

  uintptr_t base() const override { return base_; }

 private:
  void* handle_;
  std::string path_;
  gauge::Linkage* linkage_ = nullptr;
  gauge::ImportTable* import_table_ = nullptr;
  const EmbeddedBitmap* directory_ = nullptr;
  uintptr_t base_ = 0;
  std::vector<Segment> segments_;
};

// What the loader would map of the file beyond its end ("" when all of it
// is there): touching such a page ends the process with SIGBUS, so a file
// cut short (a copy or a build that stopped half-way) is refused first.
std::string CutShort(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "";  // dlopen says why
  in.seekg(0, std::ios::end);
  const uint64_t size = static_cast<uint64_t>(in.tellg());
  in.seekg(0);
  ElfW(Ehdr) header{};
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return "";  // too short to be ELF: dlopen says
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != (__ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32) ||
      header.e_phentsize != sizeof(ElfW(Phdr)))
    return "";
  uint64_t needed = header.e_phoff + uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
  if (needed <= size) {
    in.seekg(static_cast<std::streamoff>(header.e_phoff));
    for (int i = 0; i < header.e_phnum; ++i) {
      ElfW(Phdr) ph{};
      if (!in.read(reinterpret_cast<char*>(&ph), sizeof ph)) break;
      if (ph.p_type == PT_LOAD || ph.p_type == PT_DYNAMIC)
        needed = std::max<uint64_t>(needed, ph.p_offset + ph.p_filesz);
    }
  }
  if (needed <= size) return "";
  return "the file is cut short: " + std::to_string(size) + " bytes, its program needs " + std::to_string(needed);
}

}  // namespace

std::unique_ptr<ModuleImage> LoadModuleImage(const std::string& path) {
  // A path without a slash would make dlopen search the library path.
  std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  if (std::string problem = CutShort(file); !problem.empty()) throw LoadError(path + ": cannot load: " + problem);
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw LoadError(path + ": cannot load: " + dlerror());
  auto image = std::make_unique<PosixModuleImage>(handle, path);
  if (image->linkage() == nullptr) throw LoadError(path + ": the module exports no Linkage");
  if (image->import_table() == nullptr) throw LoadError(path + ": the module exports no ImportTable");
  return image;
}

}  // namespace host
