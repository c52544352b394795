// gau_probe.exe [--out FILE] MODULE.gau... [--then GAUGE-RUN-ARGS...]
//
// Prints the Windows loader's view of each module (see gau_probe.h) to FILE
// or stdout. With --then it goes on to be the Windows host: the arguments
// after --then go to gauge-run's own code, compiled into this program
// (tools/gauge-run/gauge_run.cpp with its main renamed GaugeRunMain), and the
// exit status is gauge-run's. Starting a Windows program under emulated Wine
// costs seconds here (see scripts/wine-run.sh), so the whole suite is one
// Windows process.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gau_probe.h"

namespace {

// Copies four bytes with memcpy, so the address need not be aligned for a uint32_t.
uint32_t U32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Called once per RT_BITMAP entry. Named resources are skipped, so only numeric ids are collected.
// Returning TRUE keeps the enumeration going.
BOOL CALLBACK CollectId(HMODULE, LPCSTR, LPSTR name, LONG_PTR out) {
  if (IS_INTRESOURCE(name))
    reinterpret_cast<std::vector<unsigned>*>(out)->push_back(unsigned(reinterpret_cast<uintptr_t>(name)));
  return TRUE;
}

std::string Probe(const char* path) {
  std::string out;
  // Takes the later of the last backslash and the last slash, so paths in either style print only
  // the file name.
  const char* base_name = std::max(std::strrchr(path, '\\'), std::strrchr(path, '/'));
  out += gau_probe::Line("module %s", base_name ? base_name + 1 : path);
  HMODULE module = LoadLibraryA(path);
  // A failed load prints GetLastError's code, and the report for this module ends there.
  if (!module) return out + gau_probe::Line("load failed %lu", GetLastError());
  auto base = reinterpret_cast<uintptr_t>(module);
  // For example, a module loaded at 0x10000000 whose Linkage sits at 0x10003000 prints 0x3000.
  auto rva = [&](uintptr_t va) { return unsigned(va - base); };
  auto* linkage = reinterpret_cast<const uint8_t*>(GetProcAddress(module, "Linkage"));
  auto* imports = reinterpret_cast<const uint8_t*>(GetProcAddress(module, "ImportTable"));
  if (!linkage || !imports) return out + gau_probe::Line("exports missing");
  out += gau_probe::Line("export Linkage 0x%X", rva(uintptr_t(linkage)));
  out += gau_probe::Line("export ImportTable 0x%X", rva(uintptr_t(imports)));
  out += gau_probe::Line("module_id 0x%X import_id 0x%X", U32(linkage), U32(imports));
  // The module is loaded and relocated, so the stored addresses are followed directly. The native
  // side instead translates them with VaToRva.
  auto* header = reinterpret_cast<const uint8_t*>(uintptr_t(U32(linkage + 24)));
  out +=
      gau_probe::Line("gauge header 0x%X version %d size %d mm name \"%s\"", rva(uintptr_t(header)), int(U32(header)),
                      int(U32(header + 44)), reinterpret_cast<const char*>(uintptr_t(U32(header + 4))));
  auto* list = reinterpret_cast<const uint8_t*>(uintptr_t(U32(header + 8)));
  out += gau_probe::Line("root element 0x%X", rva(U32(list)));

  std::vector<unsigned> ids;
  // Ids are sorted after enumeration so the order matches the native side's sort.
  EnumResourceNamesA(module, MAKEINTRESOURCEA(2) /* RT_BITMAP */, CollectId, LONG_PTR(&ids));
  std::sort(ids.begin(), ids.end());
  for (unsigned id : ids) {
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2));
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    auto* data = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
    DWORD size = found ? SizeofResource(module, found) : 0;
    // If a lookup fails or the data is shorter than 40 bytes, the bitmap prints as unreadable
    // instead of reading header fields past the data.
    if (!data || size < 40) {
      out += gau_probe::Line("bitmap %u unreadable", id);
      continue;
    }
    // Height is stored signed, and a negative value prints as its magnitude: -64 prints 64.
    int32_t height = int32_t(U32(data + 8));
    out += gau_probe::Line("bitmap %u %dx%d %u bpp %lu bytes hash %08X", id, int(U32(data + 4)),
                           height < 0 ? -height : height, unsigned(data[14] | data[15] << 8),
                           static_cast<unsigned long>(size), gau_probe::Hash(data, size));
  }
  // The module is freed only after every resource read, because the data pointers point into the
  // loaded image. Version info is read from the file by path.
  FreeLibrary(module);

  DWORD ignored = 0;
  // A size of zero means there is no version resource, so the report ends with "version none".
  DWORD length = GetFileVersionInfoSizeA(path, &ignored);
  std::vector<char> version(length);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  if (!length || !GetFileVersionInfoA(path, 0, length, version.data()) ||
      !VerQueryValueA(version.data(), "\\", reinterpret_cast<void**>(&fixed), &fixed_size) || !fixed)
    return out + gau_probe::Line("version none");
  // Each 32-bit word splits into a high and a low 16-bit part. MS 0x00010002 with LS 0x00030004
  // prints 1.2.3.4.
  out += gau_probe::Line("version file %u.%u.%u.%u product %u.%u.%u.%u flags 0x%X os 0x%X type %u",
                         unsigned(fixed->dwFileVersionMS >> 16), unsigned(fixed->dwFileVersionMS & 0xFFFF),
                         unsigned(fixed->dwFileVersionLS >> 16), unsigned(fixed->dwFileVersionLS & 0xFFFF),
                         unsigned(fixed->dwProductVersionMS >> 16), unsigned(fixed->dwProductVersionMS & 0xFFFF),
                         unsigned(fixed->dwProductVersionLS >> 16), unsigned(fixed->dwProductVersionLS & 0xFFFF),
                         unsigned(fixed->dwFileFlags), unsigned(fixed->dwFileOS), unsigned(fixed->dwFileType));
  for (const char* key : gau_probe::VERSION_KEYS) {
    std::string query = std::string("\\StringFileInfo\\040904b0\\") + key;
    char* text = nullptr;
    UINT text_length = 0;
    if (VerQueryValueA(version.data(), query.c_str(), reinterpret_cast<void**>(&text), &text_length) && text)
      out += gau_probe::Line("string %s \"%s\"", key, text);
    else
      out += gau_probe::Line("string %s missing", key);
  }
  return out;
}

}  // namespace

// gauge-run's main (tools/gauge-run/gauge_run.cpp, built with
// GAUGE_RUN_MAIN=GaugeRunMain).
int GaugeRunMain(int argc, char** argv);

int main(int argc, char** argv) {
  // Suppresses error dialogs, so a module that cannot load reports an error instead of waiting on
  // a box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  FILE* out = stdout;
  int i = 1;
  // --out is only recognised as the first argument, and only when a file name follows it.
  if (i + 1 < argc && std::strcmp(argv[i], "--out") == 0) {
    out = std::fopen(argv[i + 1], "wb");
    if (!out) {
      std::fprintf(stderr, "gau_probe: cannot write %s\n", argv[i + 1]);
      return 1;
    }
    i += 2;
  }
  // Each argument up to --then is probed, and nothing after it is.
  for (; i < argc && std::strcmp(argv[i], "--then") != 0; ++i) std::fputs(Probe(argv[i]).c_str(), out);
  if (out != stdout) std::fclose(out);
  if (i < argc) {  // --then: gauge-run, with "gauge-run" as its program name.
    // stdout is flushed first, so the probe output comes before anything gauge-run prints.
    std::fflush(stdout);
    // The argument vector is rebuilt with "gauge-run" as the program name and a null terminator,
    // as a C main expects. The count passed excludes the null.
    std::vector<char*> run_args{const_cast<char*>("gauge-run")};
    run_args.insert(run_args.end(), argv + i + 1, argv + argc);
    run_args.push_back(nullptr);
    return GaugeRunMain(int(run_args.size() - 1), run_args.data());
  }
  return 0;
}
