// A module's mouse list: the records it hands the host (InstallMouseRects),
// whether their functions take clicks (RegisterMouseRects), and the areas
// they make on the instrument.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gauge_records.h"
#include "mouse_area.h"

namespace host {

class ModuleImage;

struct ClickResult {
  bool hit = false;    // an area took the click
  int area = -1;       // its record number
  int32_t result = 0;  // what the mouse function returned
};

struct HoverInfo {
  int cursor = -1;  // of the area a click there goes to, -1 for none
  int help_id = 0;  // of the innermost area or group with a help number
  std::string help_text;
};

class MouseList {
 public:
  static constexpr int MAX_RECTS = 512;

  // The list the module last offered, named "mouse_list" in the trace.
  void Offer(const gauge::MouseRect* list) { offered_ = list; }
  const gauge::MouseRect* offered() const { return offered_; }

  // Takes `list` into use after checking it: "" when done, else what is
  // wrong with it (then nothing is in use and nothing offered).
  std::string Install(gauge::MouseRect* list, const ModuleImage& image);
  // "" when done, else the fault.
  std::string Register(const gauge::MouseRect* list);
  std::string Unregister(const gauge::MouseRect* list);
  bool registered() const { return registered_; }
  bool in_use() const { return registered_ || installed_ != nullptr; }
  // A mirror of a module run elsewhere (host/remote) holds no records.
  void Mirror(bool registered) { registered_ = registered; }

  // The areas of the registered list on an instrument of that size; none
  // while no list is registered.
  std::vector<MouseArea> Areas(int width, int height) const;
  const gauge::MouseRect& Record(int index) const { return installed_[index]; }

  // What is wrong with `list`: "" when it is sound (terminated, groups
  // balanced, functions inside the module).
  static std::string Check(const gauge::MouseRect* list, const ModuleImage& image);

 private:
  const gauge::MouseRect* offered_ = nullptr;
  gauge::MouseRect* installed_ = nullptr;
  bool registered_ = false;
};

// Whether (x, y) lies in the area.
bool Inside(const MouseArea& a, int x, int y);

}  // namespace host
