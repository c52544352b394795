// gau-probe-native MODULE.gau...: the file's view of each module, read with
// gauge-inspect's PE reader, in the same lines as gau_probe.exe prints.
#include <algorithm>
#include <cstring>
#include <iostream>

#include "gau_probe.h"
#include "pe_file.h"

namespace {

// Builds one module's report as a string, in the same order as the Windows side so the two outputs
// line up. Missing exports end the report at that line, and so does missing version info. A
// PeError from the reader is not caught here; it goes up to main.
std::string Probe(const std::string& path) {
  using gauge_pe::PeFile;
  std::string out;
  PeFile pe = PeFile::Load(path);
  out += gau_probe::Line("module %s", pe.name().c_str());
  // Both exports must be present: the header, element list and module ids are all reached through
  // Linkage, and the import id through ImportTable.
  auto linkage = pe.FindExport("Linkage");
  auto imports = pe.FindExport("ImportTable");
  if (!linkage || !imports) return out + gau_probe::Line("exports missing");
  out += gau_probe::Line("export Linkage 0x%X", *linkage);
  out += gau_probe::Line("export ImportTable 0x%X", *imports);
  out += gau_probe::Line("module_id 0x%X import_id 0x%X", pe.ReadU32(*linkage, "Linkage"),
                         pe.ReadU32(*imports, "ImportTable"));
  // The word at Linkage + 24 is an absolute address, as the module stores it. VaToRva turns it
  // into an offset that can be read from the file, which gives the same number the Windows side
  // gets by subtracting its load base.
  uint32_t header = pe.VaToRva(pe.ReadU32(*linkage + 24, "Linkage"), "gauge header");
  std::string name = pe.ReadString(pe.VaToRva(pe.ReadU32(header + 4, "gauge header"), "name"), 256, "name");
  out += gau_probe::Line("gauge header 0x%X version %d size %d mm name \"%s\"", header,
                         int(pe.ReadU32(header, "gauge header")), int(pe.ReadU32(header + 44, "gauge header")),
                         name.c_str());
  uint32_t list = pe.VaToRva(pe.ReadU32(header + 8, "gauge header"), "element_list");
  // The list's first word is the root element's address, printed as an offset like the other
  // addresses.
  out += gau_probe::Line("root element 0x%X", pe.VaToRva(pe.ReadU32(list, "element_list"), "root"));

  auto resources = pe.Resources();
  std::vector<gauge_pe::Resource> bitmaps;
  // Only resources with a numeric id are kept, matching the Windows callback, which skips named
  // ones. Sorting by id puts both sides in the same order.
  for (const auto& r : resources)
    if (r.type == gauge_pe::RT_BITMAP && !r.named) bitmaps.push_back(r);
  std::sort(bitmaps.begin(), bitmaps.end(), [](auto& a, auto& b) { return a.id < b.id; });
  for (const auto& r : bitmaps) {
    auto info = pe.ReadBitmapInfo(r);
    // The hash runs over the resource's stored bytes, all r.size of them, matching the bytes that
    // LockResource exposes on Windows.
    auto bytes = pe.Read(r.rva, r.size, "bitmap");
    out += gau_probe::Line("bitmap %u %dx%d %u bpp %lu bytes hash %08X", r.id, info.width, info.height,
                           unsigned(info.bits_per_pixel), static_cast<unsigned long>(r.size),
                           gau_probe::Hash(bytes.data(), bytes.size()));
  }

  auto v = pe.ReadVersionInfo();
  if (!v) return out + gau_probe::Line("version none");
  out += gau_probe::Line("version file %s product %s flags 0x%X os 0x%X type %u",
                         gauge_pe::VersionInfo::Dotted(v->file_version_ms, v->file_version_ls).c_str(),
                         gauge_pe::VersionInfo::Dotted(v->product_version_ms, v->product_version_ls).c_str(),
                         v->file_flags, v->file_os, v->file_type);
  // Only this one string block is consulted, the same one the Windows side queries. If the block
  // is absent, every key prints as missing rather than ending the report.
  const auto block = v->strings.find("040904b0");
  for (const char* key : gau_probe::VERSION_KEYS) {
    if (block != v->strings.end() && block->second.count(key))
      out += gau_probe::Line("string %s \"%s\"", key, block->second.at(key).c_str());
    else
      out += gau_probe::Line("string %s missing", key);
  }
  return out;
}

}  // namespace

// Each module is probed on its own. A PeError prints an error line and sets the exit status to 1,
// but the remaining modules are still probed.
int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    try {
      std::cout << Probe(argv[i]);
    } catch (const gauge_pe::PeError& e) {
      std::cout << "error " << e.what() << "\n";
      status = 1;
    }
  }
  return status;
}
