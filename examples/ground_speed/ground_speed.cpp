// Example.GroundSpeed: an example instrument, 60 mm. One needle shows the
// ground speed of DME receiver 1 (token 32, knots) on a dial from 0 to
// 400 kt, spread clockwise over 270 degrees by a two-point scale table.
// The host's failure 1 parks the needle. No mouse area, no state.
#include "gauge_module.h"
#include "gauge_text.h"

namespace ground_speed {

using namespace gauge;

inline constexpr int32_t TOKEN_GROUND_SPEED = 32;
inline constexpr double SCALE_END = 400.0;  // knots

extern GaugeHeader gauge_header;

// Keeps the speed on the scale: below 0 or not a number at 0, above the end
// at the end.
double GAUGE_CALL ClampSpeed(ModuleVar* speed) {
  const double v = speed->value;
  if (v > SCALE_END) return SCALE_END;
  if (v < 0.0 || IsNaN(v)) return 0.0;
  return v;
}

// 0 kt at half past seven, 400 kt at half past four, clockwise through
// twelve; both points 80 pixels from the pivot (110, 110).
constinit NonlinearityEntry scale[] = {
    {.point = {53, 167}, .value = 0.0, .host_degrees = 0.0},
    {.point = {167, 167}, .value = SCALE_END, .host_degrees = 0.0},
};

constinit FailureRecord needle_failures[] = {
    {1, 2, 0},  // electrical power: the needle rests
    {0, 0, 0},
};

constinit NeedleElement needle = {
    .header = {.element_type = ELEMENT_NEEDLE,
               .resource_id = 8192,
               .position = {110, 110},
               .offset = {20, 5},
               .gauge_header = &gauge_header,
               .failure_list = needle_failures,
               .image_flags = 0x3},
    .source_var = {.token_id = TOKEN_GROUND_SPEED},
    .update_callback = &ClampSpeed,
    .nonlinearity = scale,
    .nonlinearity_count = CountOf(scale),
};

constinit ElementHeader* dial_children[] = {&needle.header, nullptr};

constinit StaticImageElement dial = {
    .header = {.element_type = ELEMENT_STATIC_IMAGE,
               .resource_id = 4096,
               .gauge_header = &gauge_header,
               .child_list = dial_children,
               .image_flags = 0x1},
};

constinit ElementHeader* root = &dial.header;

constexpr ModuleDefinition definition = {
    .header = &gauge_header,
    .root = &root,
};

constinit GaugeHeader gauge_header = MakeGaugeHeader<definition>("Example.GroundSpeed", 60);

}  // namespace ground_speed

GAUGE_MODULE_EXPORTS(ground_speed::gauge_header)
