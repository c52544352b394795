// The draw pass (DrawElementList): the frame the renderer draws, element
// by element in tree order, with the failure actions applied, each needle
// at its angle (needle_angle.h) and each sprite over its window
// (sprite_windows.h).
#include "call_context.h"
#include "gauge.h"
#include "needle_angle.h"
#include "panel_shared.h"

namespace host {

using namespace gauge;

void Gauge::DrawTree() {
  // Built in place: the items' storage is kept from frame to frame.
  Frame& frame = frame_;
  frame.gauge = name_;
  frame.width = width();
  frame.height = height();
  frame.items.clear();
  for (const auto& sp : elements_) {
    ElementState& s = *sp;
    ElementHeader* e = s.element;
    if (e->image_flags & HIDDEN_FLAG) continue;

    // Failure actions: 0 freezes the element as last drawn, 1 hides it, 2
    // rests it (a needle at RestAngle, a text blank, a sprite's window
    // empty).
    bool hide = false, freeze = false, rest = false;
    if (e->failure_list != nullptr)
      for (int i = 0; i < MAX_FAILURES && e->failure_list[i].failure_key != 0; ++i) {
        if (!host_.FailureActive(e->failure_list[i].failure_key)) continue;
        switch (e->failure_list[i].failure_action) {
          case 0: freeze = true; break;
          case 1: hide = true; break;
          case 2: rest = true; break;
          default: break;
        }
      }
    if (hide) continue;
    if (freeze && s.last_drawn) {
      frame.items.push_back(*s.last_drawn);
      continue;
    }

    DrawItem item;
    item.element = s.path;
    item.image_flags = e->image_flags;
    item.x = e->position.x;
    item.y = e->position.y;
    bool draw = true;
    switch (e->element_type) {
      case ELEMENT_STATIC_IMAGE:
        item.kind = DrawKind::StaticImage;
        item.bitmap = FindBitmap(e->resource_id);
        break;
      case ELEMENT_NEEDLE: {
        auto* n = reinterpret_cast<NeedleElement*>(e);
        item.kind = DrawKind::Needle;
        item.bitmap = FindBitmap(e->resource_id);
        item.offset_x = e->offset.x;
        item.offset_y = e->offset.y;
        item.angle = NeedleDrawAngle(*n, s.value, rest);
        break;
      }
      case ELEMENT_STRING: {
        auto* str = reinterpret_cast<StringElement*>(e);
        item.kind = DrawKind::String;
        item.width = str->text_width;
        item.height = str->text_height;
        item.text = rest ? "" : s.text;
        item.text_color = str->text_color;
        item.font_name = str->font_name;
        break;
      }
      case ELEMENT_ICON: {
        item.kind = DrawKind::Icon;
        draw = s.drawable && s.updated;
        item.bitmap = draw ? FindBitmap(e->resource_id + 3 * static_cast<int>(s.value)) : nullptr;
        break;
      }
      case ELEMENT_SPRITE: {
        auto* sp2 = reinterpret_cast<SpriteElement*>(e);
        item.kind = DrawKind::Sprite;
        // A failed sprite (action 2) shows its window empty, as a text
        // field shows blank.
        item.bitmap = rest ? nullptr : FindBitmap(e->resource_id);
        item.window = FindBitmap(e->resource_id + 3);
        item.centre_x = e->offset.x;
        item.centre_y = e->offset.y;
        item.sprite_angle = SpriteDrawAngle(*sp2, s.value, rest);
        item.scale_x = sp2->scale_x;
        item.scale_y = sp2->scale_y;
        break;
      }
      default: draw = false;
    }
    const bool blank_sprite = item.kind == DrawKind::Sprite && rest;
    if (!draw || (item.kind != DrawKind::String && !blank_sprite && item.bitmap == nullptr)) continue;
    if (item.kind == DrawKind::Sprite) {
      if (item.window == nullptr) continue;
      item.window = windows_.For(item, frame.items, host_.bitmap_cache());
    }
    s.last_drawn = item;
    frame.items.push_back(std::move(item));
  }
}

}  // namespace host
