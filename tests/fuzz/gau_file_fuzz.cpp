// Fuzz target for the PE reader behind gauge-inspect: the input is a .gau
// file (seeded with modules built for Windows). Everything gauge-inspect
// reads goes through it: headers, sections, exports, the resource tree,
// bitmap headers, the version block, and the gauge records reached from
// Linkage. A malformed file must end in a PeError naming what is wrong; any
// other exception, a crash, a sanitizer report, a hang or a runaway
// allocation is a finding.
#include <sstream>

#include "gauge_dump.h"
#include "pe_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    gauge_pe::PeFile pe("fuzz.gau", std::vector<uint8_t>(data, data + size));
    // The pieces on their own, so that a fault in one is not hidden behind
    // an earlier error of the full listing.
    for (const auto& s : pe.sections()) (void)pe.FileOffset(s.virtual_address);
    try {
      (void)pe.Exports();
      (void)pe.FindExport("Linkage");
    } catch (const gauge_pe::PeError&) {
    }
    try {
      for (const auto& r : pe.Resources()) {
        if (r.type != gauge_pe::RT_BITMAP) continue;
        try {
          (void)pe.ReadBitmapInfo(r);
        } catch (const gauge_pe::PeError&) {
        }
      }
    } catch (const gauge_pe::PeError&) {
    }
    try {
      (void)pe.ReadVersionInfo();
    } catch (const gauge_pe::PeError&) {
    }
    std::ostringstream out;
    gauge_pe::DumpModule(pe, out);
  } catch (const gauge_pe::PeError&) {
    // A clear error: what gauge-inspect prints for a malformed file.
  }
  return 0;
}
