// What the records' numbers are called, for the host and the tools that
// show them to people: element kinds, cursors, and the size of each kind's
// record. (Image and mouse flag bits are in gauge_records.h; the 32-bit
// sizes and offsets in gauge_layout32.h.)
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "gauge_layout32.h"
#include "gauge_records.h"

namespace gauge {

struct ElementKindInfo {
  int32_t type;      // ElementType
  const char* name;  // for people and traces: "static image"
  const char* key;   // one word, for machine-read output (JSON): "image"
  size_t size;       // the record's size on this build
  uint32_t size32;   // and on the 32-bit target
};

inline constexpr ElementKindInfo ELEMENT_KINDS[] = {
    {ELEMENT_STATIC_IMAGE, "static image", "image", sizeof(StaticImageElement), layout32::StaticImageElement::SIZE},
    {ELEMENT_NEEDLE, "needle", "needle", sizeof(NeedleElement), layout32::NeedleElement::SIZE},
    {ELEMENT_STRING, "string", "string", sizeof(StringElement), layout32::StringElement::SIZE},
    {ELEMENT_ICON, "icon", "icon", sizeof(IconElement), layout32::IconElement::SIZE},
    {ELEMENT_SPRITE, "sprite", "sprite", sizeof(SpriteElement), layout32::SpriteElement::SIZE},
};

// The kind of element type `type`; null for a number no kind has.
constexpr const ElementKindInfo* FindElementKind(int32_t type) {
  for (const ElementKindInfo& k : ELEMENT_KINDS)
    if (k.type == type) return &k;
  return nullptr;
}

// The size of an element's record on this build; an unknown kind's
// record is taken to be its header only.
constexpr size_t ElementRecordSize(int32_t type) {
  const ElementKindInfo* k = FindElementKind(type);
  return k ? k->size : sizeof(ElementHeader);
}

struct CursorInfo {
  int32_t cursor;
  const char* name;  // "raise"
};

// The cursors the modules name (CURSOR_NONE: the panel's own).
inline constexpr CursorInfo CURSORS[] = {
    {CURSOR_RAISE, "raise"},
    {CURSOR_LOWER, "lower"},
    {CURSOR_SELECT, "select"},
};

// The name of a cursor; null for CURSOR_NONE and numbers no cursor has.
constexpr const char* CursorName(int32_t cursor) {
  for (const CursorInfo& c : CURSORS)
    if (c.cursor == cursor) return c.name;
  return nullptr;
}

}  // namespace gauge
