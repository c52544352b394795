// The records a module presents to the panel host.
//
// Every record is a plain struct, statically initialised by the module and
// read in place by the host, which keeps pointers into it for as long as the
// module is loaded. On the 32-bit target the byte layout is the simulator's
// and is pinned below: one assert per field at its offset, one per record
// size. On 64-bit builds the same fields stand in the same order; only the
// pointers are wider.
//
// Fields named host_* are the host's: zero in every module's data, never read
// or written by a module.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "gauge_abi.h"

namespace gauge {

#pragma pack(push, 4)  // an f64 may start at any multiple of 4

struct ElementHeader;
struct GaugeHeader;
struct ModuleVar;

// Function types the records point to.
using ValueCallback = double(GAUGE_CALL*)(ModuleVar* var);
using StringCallback = double(GAUGE_CALL*)(double value);
using MouseFunction = int32_t(GAUGE_CALL*)(uint32_t arg1, uint32_t arg2);
using ModuleRoutine = void(GAUGE_CALL*)();
using ModuleRoutineArg = void(GAUGE_CALL*)(uint32_t arg);

struct HostServices;

// Exported as "Linkage": the host's entry into the module.
struct Linkage {
  uint32_t module_id;  // MODULE_ID
  ModuleRoutine module_init;
  ModuleRoutine module_deinit;
  uint32_t reserved[3];
  GaugeHeader* gauge_headers[2];  // the one header, then 0
};

struct ImportEntry {
  uint32_t import_id;
  HostServices* services;  // written by the host after loading
};

// Exported as "ImportTable": where the host leaves its service table.
struct ImportTable {
  ImportEntry entries[2];  // {IMPORT_ID, services}, then {0, 0}
};

struct GaugeHeader {
  int32_t header_version;  // HEADER_VERSION
  const char* gauge_name;
  ElementHeader* const* element_list;  // one variable holding the root
  ModuleRoutine query_routine;
  ModuleRoutineArg install_routine;
  ModuleRoutine initialize_routine;
  ModuleRoutine update_routine;
  ModuleRoutineArg generate_routine;
  ModuleRoutine draw_routine;
  ModuleRoutine kill_routine;
  uint32_t reserved1;
  int32_t size_mm;
  uint32_t reserved2[10];
};

struct Point {
  int32_t x;
  int32_t y;
};

struct FailureRecord {
  int32_t failure_key;  // 0 ends a list
  int32_t failure_action;
  uint32_t reserved;
};

struct ElementHeader {
  int32_t element_type;  // ElementType
  int32_t resource_id;
  Point position;
  Point host_previous_position;
  Point offset;
  GaugeHeader* gauge_header;
  ElementHeader* host_previous_element;
  ElementHeader* const* child_list;  // zero-terminated; 0 for none
  FailureRecord* failure_list;
  uint32_t image_flags;
  int32_t aspect;
  uint32_t reserved;
};

struct ModuleVar {
  int32_t token_id;
  void* host_value_ptr;
  uint32_t host_value_type;
  double value;  // current value; the only field a module reads
  double host_previous_value;
};

struct NonlinearityEntry {
  Point point;
  double value;
  double host_degrees;
};

struct StaticImageElement {
  ElementHeader header;
  void* image;  // host's record of the loaded bitmap, set by install
  uint8_t host_area[16];
};

struct NeedleElement {
  ElementHeader header;
  ModuleVar source_var;
  ValueCallback update_callback;
  uint8_t host_area1[12];
  int32_t aux_x;
  int32_t aux_y;
  NonlinearityEntry* nonlinearity;
  int32_t nonlinearity_count;
  int32_t aux_word;
  uint8_t host_area2[100];
};

struct StringElement {
  ElementHeader header;
  ModuleVar source_vars[3];
  uint8_t host_area1[24];
  ValueCallback var_callbacks[3];
  StringCallback update_callback;
  char* text;  // set by the host before any callback of the element runs
  uint8_t host_area2[4];
  int32_t text_width;
  int32_t text_height;
  uint8_t host_area3[8];
  uint32_t text_color;  // 0x00BBGGRR
  uint32_t back_color;
  uint32_t accent_color;
  uint8_t host_area4[28];
  char font_name[32];
  int32_t font_weight;
  int32_t font_charset;
  uint32_t text_format;
  int32_t char_count;  // a callback writes at most this many characters + NUL
  uint8_t host_area5[16];
};

struct IconElement {
  ElementHeader header;
  ModuleVar source_var;
  ValueCallback update_callback;  // returns the image number
  uint8_t host_area1[20];
  int32_t image_count;
  uint8_t host_area2[16];
};

struct SpriteElement {
  ElementHeader header;
  ModuleVar var_a;
  ValueCallback callback_a;
  double factor_a;
  ModuleVar var_b;
  ValueCallback callback_b;
  double factor_b;
  ModuleVar angle_var;
  ValueCallback angle_callback;  // degrees, positive anticlockwise
  double angle_factor;
  float scale_x;
  float scale_y;
  int32_t sprite_aux_x;
  int32_t sprite_aux_y;
  uint8_t host_area[120];
};

struct MouseRect {
  int32_t rect_type;  // MouseRectType
  int32_t box[4];     // x, y, width, height relative to the enclosing group
  int32_t cursor;
  int32_t help_id;
  uint32_t mouse_flags;
  int32_t event_id;
  MouseFunction mouse_function;
  void* api_data;
};

#pragma pack(pop)

// Fixed values of the records.
inline constexpr uint32_t MODULE_ID = 0x13;
inline constexpr uint32_t IMPORT_ID = 0x0F;
inline constexpr int32_t HEADER_VERSION = 610;
inline constexpr uint32_t HIDDEN_FLAG = 0x40000000u;
inline constexpr uint32_t NAMED_VAR_F64 = 0x21;

enum ElementType : int32_t {
  ELEMENT_STATIC_IMAGE = 0,
  ELEMENT_NEEDLE = 1,
  ELEMENT_STRING = 2,
  ELEMENT_ICON = 4,
  ELEMENT_SPRITE = 6,
};

enum MouseRectType : int32_t {
  MOUSE_END = 0,
  MOUSE_GROUP = 1,
  MOUSE_AREA = 2,
  MOUSE_CLOSE = 3,
};

// Image flag bits 0 to 2 as the host reads them.
inline constexpr uint32_t IMAGE_TRANSPARENT = 0x1;  // pure black not drawn
inline constexpr uint32_t IMAGE_LIT = 0x4;          // stays lit at night

// Mouse flag bits the host acts on.
inline constexpr uint32_t MOUSE_LEFT_CLICK = 0x20000000u;
inline constexpr uint32_t MOUSE_LEFT_REPEAT = 0x00200000u;

// Cursors shown over clickable areas.
inline constexpr int32_t CURSOR_NONE = -1;
inline constexpr int32_t CURSOR_RAISE = 1;
inline constexpr int32_t CURSOR_LOWER = 2;
inline constexpr int32_t CURSOR_SELECT = 5;

#if GAUGE_ABI_32
#define GAUGE_AT(record, field, off) \
  static_assert(offsetof(record, field) == (off), #record "." #field " must sit at byte " #off)
#define GAUGE_SIZE(record, n) static_assert(sizeof(record) == (n), #record " must be " #n " bytes")

GAUGE_AT(Linkage, module_id, 0);
GAUGE_AT(Linkage, module_init, 4);
GAUGE_AT(Linkage, module_deinit, 8);
GAUGE_AT(Linkage, reserved, 12);
GAUGE_AT(Linkage, gauge_headers, 24);
GAUGE_SIZE(Linkage, 32);

GAUGE_AT(ImportEntry, import_id, 0);
GAUGE_AT(ImportEntry, services, 4);
GAUGE_SIZE(ImportEntry, 8);
GAUGE_AT(ImportTable, entries, 0);
GAUGE_SIZE(ImportTable, 16);

GAUGE_AT(GaugeHeader, header_version, 0);
GAUGE_AT(GaugeHeader, gauge_name, 4);
GAUGE_AT(GaugeHeader, element_list, 8);
GAUGE_AT(GaugeHeader, query_routine, 12);
GAUGE_AT(GaugeHeader, install_routine, 16);
GAUGE_AT(GaugeHeader, initialize_routine, 20);
GAUGE_AT(GaugeHeader, update_routine, 24);
GAUGE_AT(GaugeHeader, generate_routine, 28);
GAUGE_AT(GaugeHeader, draw_routine, 32);
GAUGE_AT(GaugeHeader, kill_routine, 36);
GAUGE_AT(GaugeHeader, reserved1, 40);
GAUGE_AT(GaugeHeader, size_mm, 44);
GAUGE_AT(GaugeHeader, reserved2, 48);
GAUGE_SIZE(GaugeHeader, 88);

GAUGE_AT(ElementHeader, element_type, 0);
GAUGE_AT(ElementHeader, resource_id, 4);
GAUGE_AT(ElementHeader, position, 8);
GAUGE_AT(ElementHeader, host_previous_position, 16);
GAUGE_AT(ElementHeader, offset, 24);
GAUGE_AT(ElementHeader, gauge_header, 32);
GAUGE_AT(ElementHeader, host_previous_element, 36);
GAUGE_AT(ElementHeader, child_list, 40);
GAUGE_AT(ElementHeader, failure_list, 44);
GAUGE_AT(ElementHeader, image_flags, 48);
GAUGE_AT(ElementHeader, aspect, 52);
GAUGE_AT(ElementHeader, reserved, 56);
GAUGE_SIZE(ElementHeader, 60);

GAUGE_AT(ModuleVar, token_id, 0);
GAUGE_AT(ModuleVar, host_value_ptr, 4);
GAUGE_AT(ModuleVar, host_value_type, 8);
GAUGE_AT(ModuleVar, value, 12);
GAUGE_AT(ModuleVar, host_previous_value, 20);
GAUGE_SIZE(ModuleVar, 28);

GAUGE_AT(StaticImageElement, header, 0);
GAUGE_AT(StaticImageElement, image, 60);
GAUGE_AT(StaticImageElement, host_area, 64);
GAUGE_SIZE(StaticImageElement, 80);

GAUGE_AT(NeedleElement, header, 0);
GAUGE_AT(NeedleElement, source_var, 60);
GAUGE_AT(NeedleElement, update_callback, 88);
GAUGE_AT(NeedleElement, host_area1, 92);
GAUGE_AT(NeedleElement, aux_x, 104);
GAUGE_AT(NeedleElement, aux_y, 108);
GAUGE_AT(NeedleElement, nonlinearity, 112);
GAUGE_AT(NeedleElement, nonlinearity_count, 116);
GAUGE_AT(NeedleElement, aux_word, 120);
GAUGE_AT(NeedleElement, host_area2, 124);
GAUGE_SIZE(NeedleElement, 224);

GAUGE_AT(StringElement, header, 0);
GAUGE_AT(StringElement, source_vars, 60);
GAUGE_AT(StringElement, host_area1, 144);
GAUGE_AT(StringElement, var_callbacks, 168);
GAUGE_AT(StringElement, update_callback, 180);
GAUGE_AT(StringElement, text, 184);
GAUGE_AT(StringElement, host_area2, 188);
GAUGE_AT(StringElement, text_width, 192);
GAUGE_AT(StringElement, text_height, 196);
GAUGE_AT(StringElement, host_area3, 200);
GAUGE_AT(StringElement, text_color, 208);
GAUGE_AT(StringElement, back_color, 212);
GAUGE_AT(StringElement, accent_color, 216);
GAUGE_AT(StringElement, host_area4, 220);
GAUGE_AT(StringElement, font_name, 248);
GAUGE_AT(StringElement, font_weight, 280);
GAUGE_AT(StringElement, font_charset, 284);
GAUGE_AT(StringElement, text_format, 288);
GAUGE_AT(StringElement, char_count, 292);
GAUGE_AT(StringElement, host_area5, 296);
GAUGE_SIZE(StringElement, 312);

GAUGE_AT(IconElement, header, 0);
GAUGE_AT(IconElement, source_var, 60);
GAUGE_AT(IconElement, update_callback, 88);
GAUGE_AT(IconElement, host_area1, 92);
GAUGE_AT(IconElement, image_count, 112);
GAUGE_AT(IconElement, host_area2, 116);
GAUGE_SIZE(IconElement, 132);

GAUGE_AT(SpriteElement, header, 0);
GAUGE_AT(SpriteElement, var_a, 60);
GAUGE_AT(SpriteElement, callback_a, 88);
GAUGE_AT(SpriteElement, factor_a, 92);
GAUGE_AT(SpriteElement, var_b, 100);
GAUGE_AT(SpriteElement, callback_b, 128);
GAUGE_AT(SpriteElement, factor_b, 132);
GAUGE_AT(SpriteElement, angle_var, 140);
GAUGE_AT(SpriteElement, angle_callback, 168);
GAUGE_AT(SpriteElement, angle_factor, 172);
GAUGE_AT(SpriteElement, scale_x, 180);
GAUGE_AT(SpriteElement, scale_y, 184);
GAUGE_AT(SpriteElement, sprite_aux_x, 188);
GAUGE_AT(SpriteElement, sprite_aux_y, 192);
GAUGE_AT(SpriteElement, host_area, 196);
GAUGE_SIZE(SpriteElement, 316);

GAUGE_AT(NonlinearityEntry, point, 0);
GAUGE_AT(NonlinearityEntry, value, 8);
GAUGE_AT(NonlinearityEntry, host_degrees, 16);
GAUGE_SIZE(NonlinearityEntry, 24);

GAUGE_AT(FailureRecord, failure_key, 0);
GAUGE_AT(FailureRecord, failure_action, 4);
GAUGE_AT(FailureRecord, reserved, 8);
GAUGE_SIZE(FailureRecord, 12);

GAUGE_AT(MouseRect, rect_type, 0);
GAUGE_AT(MouseRect, box, 4);
GAUGE_AT(MouseRect, cursor, 20);
GAUGE_AT(MouseRect, help_id, 24);
GAUGE_AT(MouseRect, mouse_flags, 28);
GAUGE_AT(MouseRect, event_id, 32);
GAUGE_AT(MouseRect, mouse_function, 36);
GAUGE_AT(MouseRect, api_data, 40);
GAUGE_SIZE(MouseRect, 44);

#undef GAUGE_AT
#undef GAUGE_SIZE
#endif  // GAUGE_ABI_32

}  // namespace gauge
