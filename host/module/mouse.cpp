// The mouse: a module's list checked and taken into use, the areas it
// makes, and clicks and hovering over them.
#include "mouse.h"

#include <algorithm>

#include "call_context.h"
#include "gauge.h"
#include "host_facts.h"
#include "module_image.h"
#include "panel_shared.h"

namespace host {

using namespace gauge;

// Bounds are inclusive at both ends, so an area at x 10 with width 5 covers columns 10 to 14, and
// an area of width or height 0 contains no point.
bool Inside(const MouseArea& a, int x, int y) {
  return x >= a.x && x <= a.x + a.width - 1 && y >= a.y && y <= a.y + a.height - 1;
}

// Walks the records in order, counting the groups still open, and returns the first problem found.
// Each record's bytes are proved to lie in the module's image before it is read, and MAX_RECTS
// (512) bounds the walk when no end record appears.
std::string MouseList::Check(const MouseRect* list, const ModuleImage& image) {
  if (list == nullptr) return "InstallMouseRects: the mouse list is 0";
  int open = 0;
  for (int i = 0;; ++i) {
    std::string at = "MouseRect[" + std::to_string(i) + "]";
    if (i >= MAX_RECTS || !image.Contains(&list[i], sizeof(MouseRect)))
      return "mouse list: not terminated by a record of rect_type 0 (" + at + " lies outside)";
    const MouseRect& r = list[i];
    switch (r.rect_type) {
      case MOUSE_END:
        if (open != 0)
          return "mouse list: " + at + " ends the list with " + std::to_string(open) + " group(s) still open";
        if (i == 0) return "mouse list: empty (no outermost group)";
        return "";
      case MOUSE_GROUP:
        // Record 0 opens the outermost group. Once that group has closed and `open` is back to 0,
        // a further group is refused, so the list has exactly one top-level group. Nested groups
        // are taken while one is open.
        if (i == 0 || open > 0)
          ++open;
        else
          return "mouse list: " + at + ".rect_type opens a second outermost group";
        break;
      case MOUSE_AREA:
        if (open == 0) return "mouse list: " + at + " is an area outside every group";
        break;
      case MOUSE_CLOSE:
        if (open == 0) return "mouse list: " + at + ".rect_type closes a group that is not open";
        --open;
        break;
      default: return "mouse list: " + at + ".rect_type " + std::to_string(r.rect_type) + " is not a known type";
    }
    if (i == 0 && r.rect_type != MOUSE_GROUP) return "mouse list: MouseRect[0] does not open the outermost group";
    // box[2] and box[3] serve as width and height in Areas, so a negative value here would make an
    // area with no points.
    if (r.box[2] < 0 || r.box[3] < 0) return "mouse list: " + at + ".box has a negative size";
    // A null function is allowed and leaves the area unclickable. Otherwise only the function's
    // first byte is checked against the image.
    if (r.mouse_function != nullptr && !image.Contains(reinterpret_cast<const void*>(r.mouse_function), 1))
      return "mouse list: " + at + ".mouse_function does not point into the module";
  }
}

// On a failed check only offered_ is cleared. On success `list` replaces the installed list and
// registered_ keeps its value.
std::string MouseList::Install(MouseRect* list, const ModuleImage& image) {
  std::string error = Check(list, image);
  if (!error.empty()) {
    offered_ = nullptr;
    return error;
  }
  installed_ = list;
  return "";
}

// Registration matters because Areas yields nothing until the installed list is registered. A
// different pointer, even to equal records, is refused.
std::string MouseList::Register(const MouseRect* list) {
  if (list == nullptr || list != installed_)
    return "RegisterMouseRects: the list was not installed with InstallMouseRects";
  registered_ = true;
  return "";
}

// Clears both the registration and the list, so a later Register needs a fresh Install.
std::string MouseList::Unregister(const MouseRect* list) {
  if (list == nullptr || list != installed_) return "UnregisterMouseRects: the list is not the one installed";
  registered_ = false;
  installed_ = nullptr;
  return "";
}

// Reads installed_ without further bounds checks, relying on Install's Check having found an end
// record within MAX_RECTS.
std::vector<MouseArea> MouseList::Areas(int width, int height) const {
  std::vector<MouseArea> out;
  if (!registered_ || installed_ == nullptr) return out;
  struct Group {
    int x, y, w, h;
  };
  std::vector<Group> stack;
  Group whole{0, 0, width, height};
  for (int i = 0; i < MAX_RECTS; ++i) {
    const MouseRect& r = installed_[i];
    if (r.rect_type == MOUSE_END) break;
    if (r.rect_type == MOUSE_CLOSE) {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    const Group& parent = stack.empty() ? whole : stack.back();
    // An all-zero box means the whole instrument, except for an area inside a group, which takes
    // its parent's rectangle. Take a group at (10, 20), 50 by 30: an area with box {5, 5, 10, 10}
    // becomes (15, 25), 10 by 10, while an area with box {0, 0, 0, 0} becomes (10, 20), 50 by 30.
    bool zero = r.box[0] == 0 && r.box[1] == 0 && r.box[2] == 0 && r.box[3] == 0;
    Group g = zero ? whole : Group{parent.x + r.box[0], parent.y + r.box[1], r.box[2], r.box[3]};
    if (zero && !stack.empty() && r.rect_type == MOUSE_AREA) g = parent;
    MouseArea a;
    a.index = i;
    a.type = r.rect_type;
    a.x = g.x;
    a.y = g.y;
    a.width = g.w;
    a.height = g.h;
    // Depth counts the enclosing groups and is taken before a group pushes itself. AreaAt uses it
    // to drop groups that have closed.
    a.depth = static_cast<int>(stack.size());
    a.cursor = r.cursor;
    a.help_id = r.help_id;
    a.mouse_flags = r.mouse_flags;
    // To be clickable, a record must be an area with a function and a left-click or left-repeat
    // flag.
    a.clickable = r.rect_type == MOUSE_AREA && r.mouse_function != nullptr &&
                  (r.mouse_flags & (MOUSE_LEFT_CLICK | MOUSE_LEFT_REPEAT)) != 0;
    out.push_back(a);
    if (r.rect_type == MOUSE_GROUP) stack.push_back(g);
  }
  return out;
}

// The services' checks of their arguments and of the tree's life, then the
// list's own.
void Gauge::InstallMouseRects(MouseRect* list, GaugeHeader* header, void* image_plus_4) {
  if (header != header_) return Fault("InstallMouseRects: second argument is not the module's GaugeHeader");
  if (killed_ || !installed_) return Fault("InstallMouseRects outside the installed life of the element tree");
  const Bitmap* root_image = FindBitmap(root_->resource_id);
  // A wrong third argument is reported, but the list is still checked and installed.
  if (root_image == nullptr || image_plus_4 != reinterpret_cast<const char*>(root_image) + 4)
    Fault("InstallMouseRects: third argument is not the root image's address plus 4");
  std::string error = mouse_.Install(list, *image_);
  if (!error.empty()) Fault(std::move(error));
}

void Gauge::RegisterMouseRects(MouseRect* list, GaugeHeader* header) {
  if (header != header_) return Fault("RegisterMouseRects: second argument is not the module's GaugeHeader");
  std::string error = mouse_.Register(list);
  if (!error.empty()) Fault(std::move(error));
}

void Gauge::UnregisterMouseRects(MouseRect* list, GaugeHeader* header) {
  if (header != header_) return Fault("UnregisterMouseRects: second argument is not the module's GaugeHeader");
  if (killed_) return Fault("UnregisterMouseRects after KillElementList");
  std::string error = mouse_.Unregister(list);
  if (!error.empty()) Fault(std::move(error));
}

// Areas are rebuilt from the records on every call, at the instrument's current size.
std::vector<MouseArea> Gauge::MouseAreas() const { return mouse_.Areas(width(), height()); }

namespace {

// The area that takes a click at (x, y): the first in list order that
// contains the point, within enclosing groups that contain it too; null
// for none.
const MouseArea* AreaAt(const std::vector<MouseArea>& areas, int x, int y) {
  std::vector<const MouseArea*> groups;
  for (const MouseArea& a : areas) {
    while (!groups.empty() && groups.size() > static_cast<size_t>(a.depth)) groups.pop_back();
    if (a.type == MOUSE_GROUP) {
      groups.push_back(&a);
      continue;
    }
    // A point inside an area but outside one of its enclosing groups is not a hit. With no groups,
    // all_of yields true.
    bool in_groups = std::all_of(groups.begin(), groups.end(), [&](const MouseArea* g) { return Inside(*g, x, y); });
    if (in_groups && Inside(a, x, y)) return &a;
  }
  return nullptr;
}

}  // namespace

ClickResult Gauge::Click(int x, int y) {
  ClickResult result;
  CallScope scope(&host_, this);
  const auto areas = MouseAreas();
  const MouseArea* hit = AreaAt(areas, x, y);
  if (hit == nullptr) {
    host_.trace().Add(name_ + ": click (" + std::to_string(x) + ", " + std::to_string(y) + ") on no area");
    return result;
  }
  const MouseArea& a = *hit;
  result.hit = true;
  result.area = a.index;
  const MouseRect& r = mouse_.Record(a.index);
  if (!a.clickable) {
    host_.trace().Add(name_ + ": click (" + std::to_string(x) + ", " + std::to_string(y) + ") on MouseRect[" +
                      std::to_string(a.index) + "], which takes no click");
    return result;
  }
  host_.trace().Add(name_ + ": click (" + std::to_string(x) + ", " + std::to_string(y) + ") MouseRect[" +
                    std::to_string(a.index) + "].mouse_function");
  int32_t r32;
  {
    CallNote note(this, "click", nullptr, "mouse_function", a.index);
    DepthScope depth;
    // The point is made relative to the area's top-left corner, x in the low 16 bits and y in the
    // high. A click at (25, 40) on an area at (10, 20) gives x 15 and y 20, which is 0x0014000F.
    uint32_t where = static_cast<uint32_t>((x - a.x) & 0xFFFF) | (static_cast<uint32_t>((y - a.y) & 0xFFFF) << 16);
    // MOUSE_LEFT_CLICK is passed even when the area's flags name only left-repeat.
    r32 = r.mouse_function(where, MOUSE_LEFT_CLICK);
  }
  host_.trace().Add(name_ + ":   -> " + std::to_string(r32));
  result.result = r32;
  return result;
}

HoverInfo Gauge::Hover(int x, int y) const {
  HoverInfo info;
  const auto areas = MouseAreas();
  // The cursor of the area a click would go to.
  if (const MouseArea* hit = AreaAt(areas, x, y)) info.cursor = hit->cursor;
  // The last area or group in list order with a help number wins. Unlike AreaAt, enclosing groups
  // are not checked here.
  for (const MouseArea& a : areas)
    if (Inside(a, x, y) && a.help_id != 0) info.help_id = a.help_id;
  if (info.help_id != 0) info.help_text = HelpText(info.help_id);
  return info;
}

}  // namespace host
