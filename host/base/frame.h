// What DrawElementList produces: one frame of an instrument as a display
// list, in drawing order (depth first, each element before its children,
// children in array order, so children are drawn over their parent).
//
// The frame holds everything a renderer needs and nothing it could change in
// the module: positions and angles are already resolved (scale tables applied,
// failure actions applied, hidden elements left out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "bitmap.h"

namespace host {

enum class DrawKind { StaticImage, Needle, String, Icon, Sprite };

// The item kinds, as every encoding of a frame names them: the module
// process's protocol sends a kind as its number (its place here), the
// workbench's page gets an item as [letter, fields...] with the fields
// listed here (the page reads this table from the workbench).
struct DrawKindInfo {
  DrawKind kind;
  const char* name;
  char letter;
  const char* fields;  // comma separated
};
inline constexpr DrawKindInfo kDrawKinds[] = {
    {DrawKind::StaticImage, "static image", 'i', "image,x,y"},
    {DrawKind::Needle, "needle", 'n', "image,x,y,pivot_x,pivot_y,degrees"},
    {DrawKind::String, "string", 't', "x,y,width,height,text,colour,family"},
    {DrawKind::Icon, "icon", 'i', "image,x,y"},
    {DrawKind::Sprite, "sprite", 's',
     "window,mask,card,x,y,centre_x,centre_y,degrees,scale_x,scale_y,card_x,card_y,mask_x,mask_y"},
};
static_assert(std::size(kDrawKinds) == static_cast<size_t>(DrawKind::Sprite) + 1);
static_assert(kDrawKinds[0].kind == DrawKind::StaticImage && kDrawKinds[1].kind == DrawKind::Needle &&
              kDrawKinds[2].kind == DrawKind::String && kDrawKinds[3].kind == DrawKind::Icon &&
              kDrawKinds[4].kind == DrawKind::Sprite);
constexpr const DrawKindInfo& KindInfo(DrawKind kind) { return kDrawKinds[static_cast<size_t>(kind)]; }
// The fields of a page's item after its letter.
constexpr size_t FieldCount(const DrawKindInfo& info) {
  size_t n = 1;
  for (const char* c = info.fields; *c; ++c) n += *c == ',';
  return n;
}

struct DrawItem {
  DrawKind kind = DrawKind::StaticImage;
  std::string element;             // the element's path in the tree, e.g. "root/0/1"
  uint32_t image_flags = 0;        // bits 0 to 2 as declared by the module
  const Bitmap* bitmap = nullptr;  // image to draw (not for strings)

  // Static image and icon: top-left corner. Needle: pivot on the dial.
  // Sprite: top-left corner of the area. String: top-left of the text box.
  int x = 0;
  int y = 0;

  // Needle: pivot inside the bitmap; drawn with it on (x, y), turned
  // clockwise by `angle` degrees: the needle's final angle, its scale
  // table, not-a-number and failure applied and within one turn
  // (needle_angle.h). Integer coordinates name pixels; the renderer puts
  // the pivot pixel's centre on the position pixel's centre.
  int offset_x = 0;
  int offset_y = 0;
  double angle = 0.0;

  // Sprite: the second bitmap gives the area (its size) and the window
  // (pixels of colour (1, 1, 1)). The turning image is centred on (centre_x,
  // centre_y) in the root image's frame, turned anticlockwise by
  // `sprite_angle` degrees (angle_factor applied, within one turn) and
  // shrunk by scale_x / scale_y.
  const Bitmap* window = nullptr;
  double centre_x = 0.0;
  double centre_y = 0.0;
  double sprite_angle = 0.0;
  double scale_x = 1.0;
  double scale_y = 1.0;

  // String: box size, text, colours 0x00BBGGRR, font face as the module
  // named it.
  int width = 0;
  int height = 0;
  std::string text;
  uint32_t text_color = 0;
  std::string font_name;
};

struct Frame {
  std::string gauge;  // the module's name, e.g. "ZT.KV-001"
  int width = 0;      // size of the root image
  int height = 0;
  std::vector<DrawItem> items;
};

}  // namespace host
