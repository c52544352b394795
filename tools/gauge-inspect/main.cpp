// gauge-inspect FILE.gau...
//
// Prints what a panel module presents to the simulator, read from the file
// without loading or running it. A malformed file gets one line naming what
// is wrong, and exit status 1; a file that cannot be read at all, 2.
#include <algorithm>
#include <iostream>
#include <sstream>

#include "gauge_dump.h"
#include "pe_file.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    std::cerr << "usage: gauge-inspect FILE.gau...\n"
                 "Prints a panel module's gauge header, element tree, variables, scale tables,\n"
                 "failure lists, mouse list, bitmaps and version, without running it.\n"
                 "A module is a regular file of at most 256 MiB. Exit status (the same for every\n"
                 "tool, see docs/tools.md): 0 when every file was listed, 1 when one is damaged\n"
                 "or cut short, 2 when one cannot be read or the listing cannot be written, or\n"
                 "without files (one line on stderr naming what is wrong).\n";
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
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "gauge-inspect: cannot write the listing\n";
    return 2;
  }
  return status;
}
