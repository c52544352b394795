// The shipped module: a 32-bit Windows DLL (NAME.gau) loaded with
// LoadLibrary, exactly as the simulator loads it. Its bitmaps are BITMAP
// resources; a BITMAP resource holds the device-independent bitmap without
// its file header, BITMAPINFOHEADER first.
#include <windows.h>

#include "module_image.h"

namespace host {
namespace {

std::string LastErrorText() {
  DWORD code = GetLastError();
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n && text ? std::string(text, n) : std::string();
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return "error " + std::to_string(code) + (message.empty() ? "" : " (" + message + ")");
}

class Win32ModuleImage final : public ModuleImage {
 public:
  explicit Win32ModuleImage(HMODULE module) : module_(module) {
    linkage_ = reinterpret_cast<gauge::Linkage*>(GetProcAddress(module_, "Linkage"));
    import_table_ = reinterpret_cast<gauge::ImportTable*>(GetProcAddress(module_, "ImportTable"));
    // The loaded image spans SizeOfImage bytes from its base, which is the
    // module handle; the loader has checked the headers it reads here.
    auto base = reinterpret_cast<const uint8_t*>(module_);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    base_ = reinterpret_cast<uintptr_t>(base);
    size_ = nt->OptionalHeader.SizeOfImage;
  }
  ~Win32ModuleImage() override { FreeLibrary(module_); }

  gauge::Linkage* linkage() const override { return linkage_; }
  gauge::ImportTable* import_table() const override { return import_table_; }

  std::optional<std::span<const uint8_t>> FindBitmap(int id) const override {
    HRSRC found = FindResourceA(module_, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2) /* RT_BITMAP */);
    if (found == nullptr) return std::nullopt;
    HGLOBAL loaded = LoadResource(module_, found);
    DWORD size = SizeofResource(module_, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (data == nullptr || size == 0) return std::nullopt;
    return std::span<const uint8_t>(static_cast<const uint8_t*>(data), size);
  }

  bool Contains(const void* address, size_t size) const override {
    auto a = reinterpret_cast<uintptr_t>(address);
    return a >= base_ && a - base_ <= size_ && size <= size_ - (a - base_);
  }

  uintptr_t base() const override { return base_; }

 private:
  HMODULE module_;
  gauge::Linkage* linkage_ = nullptr;
  gauge::ImportTable* import_table_ = nullptr;
  uintptr_t base_ = 0;
  size_t size_ = 0;
};

}  // namespace

std::unique_ptr<ModuleImage> LoadModuleImage(const std::string& path) {
  // The full name with its extension: LoadLibrary would append ".dll" to a
  // name without one, and takes ".gau" as it is. Errors come back as codes,
  // not as message boxes.
  UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = LoadLibraryA(path.c_str());
  std::string error = module ? "" : LastErrorText();
  SetErrorMode(old_mode);
  if (module == nullptr) throw LoadError(path + ": cannot load: LoadLibrary failed with " + error);
  auto image = std::make_unique<Win32ModuleImage>(module);
  if (image->linkage() == nullptr) throw LoadError(path + ": the module exports no Linkage");
  if (image->import_table() == nullptr) throw LoadError(path + ": the module exports no ImportTable");
  return image;
}

}  // namespace host
