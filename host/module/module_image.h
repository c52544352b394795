// A module file loaded into the host's process by the platform's own loader:
// dlopen on Linux (the native twin, NAME.so), LoadLibrary on Windows (the
// shipped NAME.gau). The host reaches the module only through this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "gauge_records.h"

namespace host {

// A module the host will not load: the loader's message, or the record and
// the field its checks found wrong.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ModuleImage {
 public:
  virtual ~ModuleImage() = default;

  // The two exports, found by name.
  virtual gauge::Linkage* linkage() const = 0;
  virtual gauge::ImportTable* import_table() const = 0;

  // The bytes of BITMAP resource `id` as a device-independent bitmap
  // (BITMAPINFOHEADER first), or nothing if the module has no such bitmap.
  virtual std::optional<std::span<const uint8_t>> FindBitmap(int id) const = 0;

  // Whether [address, address + size) lies inside the module's loaded image,
  // so that the host can follow a module's pointer without crashing.
  virtual bool Contains(const void* address, size_t size) const = 0;

  // The loaded image's base address, for printing addresses relative to it.
  virtual uintptr_t base() const = 0;
};

// Loads the module at `path`. Throws LoadError with the
// loader's message when the file cannot be loaded or lacks an export.
std::unique_ptr<ModuleImage> LoadModuleImage(const std::string& path);

}  // namespace host
