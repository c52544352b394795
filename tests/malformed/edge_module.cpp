// A module at the edges of the host's checks, one variant per build
// (EDGE=<n>): a 64 x 48 background, one string of char_count 2, and a mouse
// list. Variant 0 is sound: its mouse list nests an offset group with an
// area, a zero-size area and an area wider than its group, and every mouse
// function returns the point it was given (x in the low 16 bits, y in the
// high), so a test sees where the host says a click fell. The other
// variants each break one rule of the mouse list, or write the byte just
// past the string's field, its text terminated within it.
#include <cstdlib>

#include "embedded_bitmaps.h"
#include "gauge_module.h"

using namespace gauge;

#ifndef EDGE
#define EDGE 0
#endif

#define PROBE 0
#define MOUSE_SECOND_OUTERMOST_GROUP 1
#define MOUSE_NEGATIVE_WIDTH 2
#define MOUSE_NEGATIVE_HEIGHT 3
#define MOUSE_AREA_OUTSIDE_GROUPS 4
#define MOUSE_UNKNOWN_TYPE 5
#define MOUSE_FUNCTION_OUTSIDE 6
#define MOUSE_UNTERMINATED 7
#define MOUSE_EMPTY 8
#define TEXT_ONE_PAST_FIELD 9

namespace edge {

extern GaugeHeader gauge_header;
extern StringElement label;

double GAUGE_CALL Text(double value) {
  label.text[0] = 'O';
  label.text[1] = 'K';
  label.text[2] = '\0';
#if EDGE == TEXT_ONE_PAST_FIELD
  // At the first pass only, the text ends within its field and the byte
  // just past the field is written.
  static int passes = 0;
  if (passes++ == 0) label.text[3] = 'X';
#endif
  return value;
}

constinit StringElement label = {
    .header = {.element_type = ELEMENT_STRING,
               .resource_id = -1,
               .position = {0, 0},
               .gauge_header = &gauge_header,
               .image_flags = 0x5},
    .update_callback = &Text,
    .text_width = 16,
    .text_height = 8,
    .font_name = "Arial",
    .font_weight = 400,
    .font_charset = 1,
    .text_format = 0x25,
    .char_count = 2,
};

constinit ElementHeader* background_children[] = {&label.header, nullptr};

constinit StaticImageElement background = {
    .header = {.element_type = ELEMENT_STATIC_IMAGE,
               .resource_id = 1,
               .gauge_header = &gauge_header,
               .child_list = background_children,
               .image_flags = 0x1},
};

constinit ElementHeader* root = &background.header;

// Returns the point it was given.
int32_t GAUGE_CALL Probe(uint32_t point, uint32_t) { return static_cast<int32_t>(point); }

constexpr uint32_t CLICK = MOUSE_LEFT_CLICK;

#if EDGE == MOUSE_UNTERMINATED
// An outermost group and more areas than the host reads, and no end.
struct Unterminated {
  MouseRect records[600];
};
constexpr Unterminated MakeUnterminated() {
  Unterminated u{};
  u.records[0].rect_type = MOUSE_GROUP;
  for (int i = 1; i < 600; ++i) u.records[i] = {MOUSE_AREA, {0, 0, 1, 1}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr};
  return u;
}
constinit Unterminated unterminated = MakeUnterminated();
#define MOUSE_LIST unterminated.records
#elif EDGE == MOUSE_EMPTY
constinit MouseRect mouse_list[] = {{MOUSE_END, {0, 0, 0, 0}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr}};
#define MOUSE_LIST mouse_list
#else
#if EDGE == MOUSE_FUNCTION_OUTSIDE
// Initialised at load: a function of the C library, outside the module.
MouseRect mouse_list[] = {
#else
constinit MouseRect mouse_list[] = {
#endif
    {MOUSE_GROUP, {0, 0, 0, 0}, CURSOR_NONE, 0xA001, 0, 0, nullptr, nullptr},
    // An offset group: (10, 20) to (39, 39).
    {MOUSE_GROUP, {10, 20, 30, 20}, CURSOR_NONE, 0xA020, 0, 0, nullptr, nullptr},
    // (13, 24) to (17, 29), relative to the group.
    {MOUSE_AREA,
     {3, 4, 5, EDGE == MOUSE_NEGATIVE_HEIGHT ? -6 : 6},
     CURSOR_RAISE,
     0,
     CLICK,
     0,
#if EDGE == MOUSE_FUNCTION_OUTSIDE
     reinterpret_cast<MouseFunction>(&std::abort),
#else
     &Probe,
#endif
     nullptr},
    // Zero size: the whole group.
    {MOUSE_AREA, {0, 0, 0, 0}, CURSOR_LOWER, 0, CLICK, 0, &Probe, nullptr},
    {MOUSE_CLOSE, {0, 0, 0, 0}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
    // A group (44, 30) to (53, 39) whose area reaches past it, to (63, 47):
    // only the part within the group takes clicks.
    {MOUSE_GROUP, {44, 30, 10, 10}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
    {MOUSE_AREA, {0, 0, EDGE == MOUSE_NEGATIVE_WIDTH ? -20 : 20, 18}, CURSOR_SELECT, 0, CLICK, 0, &Probe, nullptr},
    {MOUSE_CLOSE, {0, 0, 0, 0}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
#if EDGE == MOUSE_UNKNOWN_TYPE
    {4, {0, 0, 1, 1}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
#endif
    {MOUSE_CLOSE, {0, 0, 0, 0}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
#if EDGE == MOUSE_SECOND_OUTERMOST_GROUP
    {MOUSE_GROUP, {0, 0, 0, 0}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
    {MOUSE_CLOSE, {0, 0, 0, 0}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
#elif EDGE == MOUSE_AREA_OUTSIDE_GROUPS
    {MOUSE_AREA, {0, 0, 4, 4}, CURSOR_SELECT, 0, CLICK, 0, &Probe, nullptr},
#endif
    {MOUSE_END, {0, 0, 0, 0}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
};
#define MOUSE_LIST mouse_list
#endif

constexpr ModuleDefinition definition = {
    .header = &gauge_header,
    .root = &root,
    .mouse_list = MOUSE_LIST,
    .mouse_stage = Stage::INSTALL,
};

constinit GaugeHeader gauge_header = MakeGaugeHeader<definition>("Edge", 10);

}  // namespace edge

GAUGE_MODULE_EXPORTS(edge::gauge_header)

extern "C" {
// The background: 64 x 48, 8 bits per pixel, a two-colour table, all black.
struct Background {
  uint32_t header[10];
  uint8_t palette[8];
  uint8_t pixels[64 * 48];
};
const Background background_bitmap = {
    {40, 64, 48, 1 | (8 << 16), 0, 64 * 48, 0, 0, 2, 0}, {0, 0, 0, 0, 255, 255, 255, 0}, {}};
GAUGE_EXPORT extern const gauge::EmbeddedBitmap GaugeBitmapDirectory[];
const gauge::EmbeddedBitmap GaugeBitmapDirectory[] = {{1, 0, &background_bitmap, sizeof background_bitmap},
                                                      {0, 0, nullptr, 0}};
}
