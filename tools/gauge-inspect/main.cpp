// gauge-inspect FILE.gau...
//
// Prints what a panel module presents to the simulator, read from the file
// without loading or running it. A malformed file, or one that is not a
// 32-bit Windows DLL, gets one line naming what is wrong, and exit status 1;
// a file that cannot be read at all, 2.
#include <algorithm>
#include <iostream>
#include <sstream>

#include "files.h"
#include "gauge_dump.h"
#include "pe_file.h"

namespace {

int Main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    // The help asked for goes to stdout; without files, to stderr.
    (argc < 2 ? std::cerr : std::cout)
        << "usage: gauge-inspect FILE.gau...\n"
           "Prints a panel module's gauge header, element tree, variables, scale tables,\n"
           "failure lists, mouse list, bitmaps and version, without running it.\n"
           "A module is a regular file of at most 256 MiB. Exit status (the same for every\n"
           "tool, see docs/tools.md): 0 when every file was listed, 1 when one is damaged,\n"
           "cut short or not a 32-bit Windows DLL, 2 when one cannot be read or the listing\n"
           "cannot be written, or without files (one line on stderr naming what is wrong).\n";
    return argc < 2 ? 2 : 0;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    // Collect the output first so that a file that fails half-way prints
    // its error instead of half a listing.
    std::ostringstream out;
    try {
      gauge_pe::DumpModule(gauge_pe::PeFile::Load(argv[i]), out);
      std::cout << out.view();
      if (i + 1 < argc) std::cout << "\n";
    } catch (const gauge_pe::UnreadableFile& e) {
      std::cout.flush();
      std::cerr << "gauge-inspect: " << e.what() << "\n";
      status = 2;
    } catch (const gauge_pe::PeError& e) {
      std::cout.flush();
      std::cerr << "gauge-inspect: " << e.what() << "\n";
      status = std::max(status, 1);
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  host::files::StartTool("gauge-inspect");
  return host::files::FinishOutput(Main(argc, argv));
}
