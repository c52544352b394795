// Prints what a .gau module presents to the panel host, read from the file
// at the records' 32-bit offsets: the gauge header, the element tree, the
// variables, scale tables, failure lists, mouse list, bitmaps and version.
#pragma once

#include <ostream>

#include "pe_file.h"

namespace gauge_pe {

// Throws PeError, naming the record and what is wrong, on a malformed module.
void DumpModule(const PeFile& pe, std::ostream& out);

}  // namespace gauge_pe
