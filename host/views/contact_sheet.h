// The contact sheet: every instrument side by side in the states a panel
// builder checks before shipping: the telling values its profile gives
// (zero, mid-scale, the ends, beyond the ends, not a number), by night, and
// under each host failure its failure lists name; each cell labelled.
#pragma once

#include <string>
#include <vector>

#include "render.h"

namespace host::render {

struct SheetCell {
  std::string gauge;                        // the module's name
  std::string label;                        // what the cell shows, e.g. "night, 250 m"
  int x = 0, y = 0, width = 0, height = 0;  // the picture's box on the sheet
};

struct ContactSheet {
  Image image;
  std::vector<SheetCell> cells;
};

// Every module (NAME.so) of the folder, those with a profile first in their
// panel order, each cell run in a host of its own from a fresh load. Throws
// std::runtime_error when the folder has no module or one does not load.
ContactSheet RenderContactSheet(const std::string& module_dir);

}  // namespace host::render
