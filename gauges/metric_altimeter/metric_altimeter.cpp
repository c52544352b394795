// ZT.KV-001: metric altimeter, 80 mm. A dial with a short and a long hand,
// both driven by the aircraft's altitude (token 74): the long hand turns once
// per 3,272.7 units, the short hand once per 32,727. Help text only, over the
// whole face; no failure list, no clickable area.
#include "gauge_module.h"

namespace metric_altimeter {

using namespace gauge;

inline constexpr int32_t TOKEN_ALTITUDE = 74;
inline constexpr int32_t HELP_ALTIMETER = 0xA001;

extern GaugeHeader gauge_header;

// Short hand: altitude x 0.011 - 90 degrees. At 0 the hand, drawn pointing
// to three o'clock, is turned up to the 0 at the top. Not reduced to one turn.
double GAUGE_CALL ShortHandAngle(ModuleVar* altitude) { return altitude->value * 0.011 - 90.0; }

// Long hand: ten turns for one of the short hand.
double GAUGE_CALL LongHandAngle(ModuleVar* altitude) { return altitude->value * 0.11 - 90.0; }

constinit NeedleElement long_hand = {
    .header = {.element_type = ELEMENT_NEEDLE,
               .resource_id = 12288,
               .position = {152, 153},
               .offset = {14, 14},
               .gauge_header = &gauge_header,
               .image_flags = 0x7},
    .source_var = {.token_id = TOKEN_ALTITUDE},
    .update_callback = &LongHandAngle,
    .aux_x = 153,
    .aux_y = 14,
};

constinit ElementHeader* short_hand_children[] = {&long_hand.header, nullptr};

constinit NeedleElement short_hand = {
    .header = {.element_type = ELEMENT_NEEDLE,
               .resource_id = 8192,
               .position = {152, 153},
               .offset = {14, 14},
               .gauge_header = &gauge_header,
               .child_list = short_hand_children,
               .image_flags = 0x7},
    .source_var = {.token_id = TOKEN_ALTITUDE},
    .update_callback = &ShortHandAngle,
    .aux_x = 153,
    .aux_y = 14,
};

constinit ElementHeader* dial_children[] = {&short_hand.header, nullptr};

constinit StaticImageElement dial = {
    .header = {.element_type = ELEMENT_STATIC_IMAGE,
               .resource_id = 4096,
               .gauge_header = &gauge_header,
               .child_list = dial_children,
               .image_flags = 0x7},
};

constinit ElementHeader* root = &dial.header;

// Help over the whole face: the outermost group, its close, the end.
constinit MouseRect mouse_list[] = {
    {MOUSE_GROUP, {0, 0, 0, 0}, CURSOR_NONE, HELP_ALTIMETER, 0, 0, nullptr, nullptr},
    {MOUSE_CLOSE, {0, 0, 0, 0}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
    {MOUSE_END, {0, 0, 0, 0}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
};

// The one module that takes its mouse list into use in initialize.
constexpr ModuleDefinition definition = {
    .header = &gauge_header,
    .root = &root,
    .mouse_list = mouse_list,
    .mouse_stage = Stage::INITIALIZE,
};

constinit GaugeHeader gauge_header = MakeGaugeHeader<definition>("Dravimeter", 80);

}  // namespace metric_altimeter

GAUGE_MODULE_EXPORTS(metric_altimeter::gauge_header)
