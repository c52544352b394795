// The records a module presents to the panel host.
//
// Every record is a plain struct, statically initialised by the module and
// read in place by the host, which keeps pointers into it for as long as the
// module is loaded. On the 32-bit target the byte layout is the simulator's
// and is pinned below: one assert per field at its offset, one per record
// size, from the one list in gauge_layout32.h. On 64-bit builds the same
// fields stand in the same order; only the pointers are wider.
//
// Fields named host_* are the host's: zero in every module's data, never read
// or written by a module.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "gauge_abi.h"
#include "gauge_layout32.h"

namespace gauge {

#pragma pack(push, 4)  // an f64 may start at any multiple of 4

struct ElementHeader;
struct GaugeHeader;
struct ModuleVar;

// Function types the records point to.

// An element's callback. Receives the element's own variable (a needle's
// source_var, a string's source_vars entry of the same position, a sprite's
// var_a, var_b or angle_var), whose `value` the host has just refreshed from
// the simulation (unless its token_id is 0); a callback may ignore it.
// Returns: a needle's setting (a value on its scale table, or degrees
// clockwise from the direction its bitmap shows when it has none); an
// icon's image number, 0 to image_count - 1 (anything else is a fault and
// the icon is not drawn); a sprite angle_callback's rotation in degrees,
// positive anticlockwise, before angle_factor; a string's first
// var_callbacks entry: the argument of its StringCallback. The results of
// a sprite's callback_a and callback_b and of a string's other
// var_callbacks entries are not used.
using ValueCallback = double(GAUGE_CALL*)(ModuleVar* var);
// A string element's update_callback, run after its var_callbacks.
// Receives the result of its first var_callbacks entry, or source_vars[0]'s
// value when it has none. May write up to char_count characters and a NUL
// at `text`. Returns a number the host keeps in the element's results and
// otherwise ignores.
using StringCallback = double(GAUGE_CALL*)(double value);
// A mouse area's function, called when a click falls in the area (and in
// every group around it) and the area's mouse_flags take a left click.
// Receives `where`, the click's place in the area (x - area x in the low
// 16 bits, y - area y in the high 16), and `flags`, the kind of click
// (MOUSE_LEFT_CLICK). Returns a number the host traces and otherwise
// ignores.
using MouseFunction = int32_t(GAUGE_CALL*)(uint32_t where, uint32_t flags);
// The gauge's routines (GaugeHeader); the argument of install_routine and
// generate_routine is the panel's and is handed on unchanged to
// InstallElementList / GenerateElementList.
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
// The layout the simulator reads (gauge_layout32.h), field by field.
#define GAUGE_AT(record, field, off) \
  static_assert(offsetof(record, field) == (off), #record "." #field " must sit at byte " #off);
#define GAUGE_SIZE(record, n) static_assert(sizeof(record) == (n), #record " must be " #n " bytes");
GAUGE_RECORD_LAYOUT_32(GAUGE_AT, GAUGE_SIZE)
#undef GAUGE_AT
#undef GAUGE_SIZE
#endif  // GAUGE_ABI_32

}  // namespace gauge
