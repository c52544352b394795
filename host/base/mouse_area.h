// A mouse area as the host lays it out on an instrument: what the renderer's
// overlay outlines and what a click is tested against (mouse.h).
#pragma once

#include <cstdint>

namespace host {

struct MouseArea {
  int index = 0;                            // record number in the mouse list, from 0
  int type = 0;                             // gauge::MouseRectType
  int x = 0, y = 0, width = 0, height = 0;  // absolute, in root image pixels
  int depth = 0;                            // group nesting
  int cursor = -1;
  int help_id = 0;
  uint32_t mouse_flags = 0;
  bool clickable = false;  // an area with a function and a click flag
};

}  // namespace host
