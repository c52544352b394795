// Qx.Morvane.Rpm: engine tachometer for a twin, 57 mm. One dial graduated
// 0 to 110 % with two pointers on a common pivot: the one lettered Л shows the
// left engine (token 170), the one lettered П the right engine (token 135).
// Each pointer's value is kept within the scale and placed on the dial by a
// two-point table that spreads 0 to 16384 clockwise over 330 degrees. Help
// text only, over the whole face; no clickable area, no state.
#include "gauge_module.h"
#include "gauge_text.h"

namespace tachometer {

using namespace gauge;

inline constexpr int32_t TOKEN_LEFT_ENGINE_SPEED = 170;
inline constexpr int32_t TOKEN_RIGHT_ENGINE_SPEED = 135;
inline constexpr int32_t HELP_TACHOMETER = 0xA020;
inline constexpr int32_t POINTER_FAILURE_KEY = 2;
inline constexpr int32_t POINTER_FAILURE_ACTION = 2;

// The end of the dial's scale (110 %) in the host's engine-speed unit.
inline constexpr double SCALE_END = 16384.0;

extern GaugeHeader gauge_header;

// Keeps an engine speed within the scale: above the end it rests on the
// 110 % mark, below zero or not a number on the 0 mark.
double GAUGE_CALL ClampEngineSpeed(ModuleVar* speed) {
  double v = speed->value;
  if (v > SCALE_END) return SCALE_END;
  if (v < 0.0 || IsNaN(v)) return 0.0;
  return v;
}

// The scale, one copy per pointer: the 0 mark at two o'clock, the 110 % mark
// at one o'clock, 330 degrees clockwise from it (the 30 degrees between them
// are never swept). Both points lie about 125 pixels from the pivot.
constinit NonlinearityEntry left_scale[] = {
    {.point = {255, 88}, .value = 0.0, .host_degrees = 0.0},
    {.point = {209, 41}, .value = SCALE_END, .host_degrees = 0.0},
};

constinit NonlinearityEntry right_scale[] = {
    {.point = {255, 88}, .value = 0.0, .host_degrees = 0.0},
    {.point = {209, 41}, .value = SCALE_END, .host_degrees = 0.0},
};

// One list for both pointers: while the host's failure 2 is active it
// applies its action 2 to both alike (the host puts them at rest).
constinit FailureRecord pointer_failures[] = {
    {POINTER_FAILURE_KEY, POINTER_FAILURE_ACTION, 0},
    {0, 0, 0},
};

// Both pointers turn about the pivot (146, 150), each about its hub (55, 6).
constinit NeedleElement right_pointer = {
    .header = {.element_type = ELEMENT_NEEDLE,
               .resource_id = 12288,
               .position = {146, 150},
               .offset = {55, 6},
               .gauge_header = &gauge_header,
               .failure_list = pointer_failures,
               .image_flags = 0x3},
    .source_var = {.token_id = TOKEN_RIGHT_ENGINE_SPEED},
    .update_callback = &ClampEngineSpeed,
    .aux_x = 146,
    .aux_y = 33,
    .nonlinearity = right_scale,
    .nonlinearity_count = CountOf(right_scale),
    .aux_word = 0,
};

constinit ElementHeader* left_pointer_children[] = {&right_pointer.header, nullptr};

constinit NeedleElement left_pointer = {
    .header = {.element_type = ELEMENT_NEEDLE,
               .resource_id = 8192,
               .position = {146, 150},
               .offset = {55, 6},
               .gauge_header = &gauge_header,
               .child_list = left_pointer_children,
               .failure_list = pointer_failures,
               .image_flags = 0x3},
    .source_var = {.token_id = TOKEN_LEFT_ENGINE_SPEED},
    .update_callback = &ClampEngineSpeed,
    .aux_x = 146,
    .aux_y = 33,
    .nonlinearity = left_scale,
    .nonlinearity_count = CountOf(left_scale),
    .aux_word = 0,
};

constinit ElementHeader* dial_children[] = {&left_pointer.header, nullptr};

constinit StaticImageElement dial = {
    .header = {.element_type = ELEMENT_STATIC_IMAGE,
               .resource_id = 4096,
               .gauge_header = &gauge_header,
               .child_list = dial_children,
               .image_flags = 0x1},
};

constinit ElementHeader* root = &dial.header;

// Help over the whole face: the outermost group, its close, the end.
constinit MouseRect mouse_list[] = {
    {MOUSE_GROUP, {0, 0, 0, 0}, CURSOR_NONE, HELP_TACHOMETER, 0, 0, nullptr, nullptr},
    {MOUSE_CLOSE, {0, 0, 0, 0}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
    {MOUSE_END, {0, 0, 0, 0}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
};

constexpr ModuleDefinition definition = {
    .header = &gauge_header,
    .root = &root,
    .mouse_list = mouse_list,
    .mouse_stage = Stage::INSTALL,
};

constinit GaugeHeader gauge_header = MakeGaugeHeader<definition>("Qx.Morvane.Rpm", 57);

}  // namespace tachometer

GAUGE_MODULE_EXPORTS(tachometer::gauge_header)
