// Qx.Morvane.Radalt: radio altimeter, 57 mm. Height above the ground in
// metres, 0 to 1500, on a dial that is open at low heights and strongly
// compressed above 200 m. The module computes the height itself from the
// aircraft's altitude (token 73, metres) and the ground elevation below it
// (token 2, 1/256 m). A yellow index marks the decision height, which clicks
// at the lower right lower and raise by 2 m; a red flag in the window at the
// top of the dial is drawn while the height is at or below it.
#include "gauge_module.h"
#include "gauge_text.h"

namespace radio_altimeter {

using namespace gauge;

inline constexpr int32_t TOKEN_ALTITUDE = 73;
inline constexpr int32_t TOKEN_GROUND_ELEVATION = 2;
inline constexpr int32_t HELP_RADIO_ALTIMETER = 0xA001;
inline constexpr int32_t NEEDLE_FAILURE_KEY = 1;
inline constexpr int32_t NEEDLE_FAILURE_ACTION = 2;

inline constexpr double GROUND_UNITS_PER_METRE = 256.0;
inline constexpr double HEIGHT_LIMIT = 1500.0;       // the dial's last mark
inline constexpr double DECISION_HEIGHT_STEP = 2.0;  // per click
inline constexpr double INITIAL_DECISION_HEIGHT = 30.0;

extern GaugeHeader gauge_header;
extern StaticImageElement flag;

// Module state, fixed at every load, never saved. The decision height has no
// limit either way; radio_height is the last computed height, 0 to 1500.
constinit double decision_height = INITIAL_DECISION_HEIGHT;
constinit double radio_height = 0.0;

// The ground elevation below the aircraft, bound before the element tree is
// installed and read afresh at every height computation.
constinit ModuleVar ground_var = {.token_id = TOKEN_GROUND_ELEVATION};

// Height pointer: altitude minus ground elevation, limited to the dial. Above
// 1500 m the pointer rests on the 1500 mark; below the ground, or when the
// difference is not a number, on the 0 mark.
double GAUGE_CALL ComputeRadioHeight(ModuleVar* altitude) {
  Services()->ReadVar(&ground_var);
  double h = altitude->value - ground_var.value / GROUND_UNITS_PER_METRE;
  if (h > HEIGHT_LIMIT) {
    h = HEIGHT_LIMIT;
  } else if (h < 0.0 || IsNaN(h)) {
    h = 0.0;
  }
  radio_height = h;
  return h;
}

// Decision-height index: points at the decision height on the height scale,
// and shows the flag while the last computed height is at or below it. Runs
// after the height pointer, its parent, in the same update. Only the flag's
// hidden bit is touched.
double GAUGE_CALL DecisionHeightIndex(ModuleVar* /*unused*/) {
  if (radio_height > decision_height) {
    flag.header.image_flags |= HIDDEN_FLAG;
  } else {
    flag.header.image_flags &= ~HIDDEN_FLAG;
  }
  return decision_height;
}

int32_t GAUGE_CALL LowerDecisionHeight(uint32_t /*arg1*/, uint32_t /*arg2*/) {
  decision_height -= DECISION_HEIGHT_STEP;
  return 0;
}

int32_t GAUGE_CALL RaiseDecisionHeight(uint32_t /*arg1*/, uint32_t /*arg2*/) {
  decision_height += DECISION_HEIGHT_STEP;
  return 1;
}

// The scale in metres, one copy per needle, rising clockwise from the 0 mark
// at twelve o'clock to the 1500 mark at about twenty past ten. All points
// lie about 120 pixels from the pivot (149, 153).
constinit NonlinearityEntry height_scale[] = {
    {.point = {147, 32}, .value = 0.0, .host_degrees = 0.0},
    {.point = {266, 184}, .value = 100.0, .host_degrees = 0.0},
    {.point = {192, 265}, .value = 150.0, .host_degrees = 0.0},
    {.point = {135, 272}, .value = 200.0, .host_degrees = 0.0},
    {.point = {65, 240}, .value = 300.0, .host_degrees = 0.0},
    {.point = {37, 199}, .value = 400.0, .host_degrees = 0.0},
    {.point = {31, 139}, .value = 600.0, .host_degrees = 0.0},
    {.point = {49, 87}, .value = 1000.0, .host_degrees = 0.0},
    {.point = {60, 72}, .value = 1500.0, .host_degrees = 0.0},
};

constinit NonlinearityEntry index_scale[] = {
    {.point = {147, 32}, .value = 0.0, .host_degrees = 0.0},
    {.point = {266, 184}, .value = 100.0, .host_degrees = 0.0},
    {.point = {192, 265}, .value = 150.0, .host_degrees = 0.0},
    {.point = {135, 272}, .value = 200.0, .host_degrees = 0.0},
    {.point = {65, 240}, .value = 300.0, .host_degrees = 0.0},
    {.point = {37, 199}, .value = 400.0, .host_degrees = 0.0},
    {.point = {31, 139}, .value = 600.0, .host_degrees = 0.0},
    {.point = {49, 87}, .value = 1000.0, .host_degrees = 0.0},
    {.point = {60, 72}, .value = 1500.0, .host_degrees = 0.0},
};

// One list for both needles: while the host's failure 1 is active it applies
// its action 2 to both alike. The dial and the flag have none.
constinit FailureRecord needle_failures[] = {
    {NEEDLE_FAILURE_KEY, NEEDLE_FAILURE_ACTION, 0},
    {0, 0, 0},
};

// The flag, over the window between the 1500 and 0 marks. Its hidden bit is
// clear here, so it is drawn until the index's first call decides otherwise.
constinit StaticImageElement flag = {
    .header = {.element_type = ELEMENT_STATIC_IMAGE,
               .resource_id = 16384,
               .position = {67, 28},
               .gauge_header = &gauge_header,
               .image_flags = 0x7},
};

constinit ElementHeader* index_children[] = {&flag.header, nullptr};

// Both needles turn about the pivot (149, 153), each about its bitmap's left
// end (0, 4). The index reads no variable; its token-73 variable is bound by
// the host all the same.
constinit NeedleElement decision_index = {
    .header = {.element_type = ELEMENT_NEEDLE,
               .resource_id = 12288,
               .position = {149, 153},
               .offset = {0, 4},
               .gauge_header = &gauge_header,
               .child_list = index_children,
               .failure_list = needle_failures,
               .image_flags = 0x7},
    .source_var = {.token_id = TOKEN_ALTITUDE},
    .update_callback = &DecisionHeightIndex,
    .aux_x = 149,
    .aux_y = 33,
    .nonlinearity = index_scale,
    .nonlinearity_count = CountOf(index_scale),
    .aux_word = 0,
};

constinit ElementHeader* height_pointer_children[] = {&decision_index.header, nullptr};

constinit NeedleElement height_pointer = {
    .header = {.element_type = ELEMENT_NEEDLE,
               .resource_id = 8192,
               .position = {149, 153},
               .offset = {0, 4},
               .gauge_header = &gauge_header,
               .child_list = height_pointer_children,
               .failure_list = needle_failures,
               .image_flags = 0x7},
    .source_var = {.token_id = TOKEN_ALTITUDE},
    .update_callback = &ComputeRadioHeight,
    .aux_x = 149,
    .aux_y = 33,
    .nonlinearity = height_scale,
    .nonlinearity_count = CountOf(height_scale),
    .aux_word = 0,
};

constinit ElementHeader* dial_children[] = {&height_pointer.header, nullptr};

constinit StaticImageElement dial = {
    .header = {.element_type = ELEMENT_STATIC_IMAGE,
               .resource_id = 4096,
               .gauge_header = &gauge_header,
               .child_list = dial_children,
               .image_flags = 0x5},
};

constinit ElementHeader* root = &dial.header;

// Two areas side by side at the lower right, 29 x 51 each: the left one over
// the yellow disc lowers the decision height, the right one raises it.
// clang-format off
constinit MouseRect mouse_list[] = {
    {MOUSE_GROUP, {0, 0, 0, 0}, CURSOR_NONE, HELP_RADIO_ALTIMETER, 0, 0, nullptr, nullptr},
    {MOUSE_AREA, {245, 250, 29, 51}, CURSOR_LOWER, 0, MOUSE_LEFT_CLICK | MOUSE_LEFT_REPEAT, 0,
     &LowerDecisionHeight, nullptr},
    {MOUSE_AREA, {274, 250, 29, 51}, CURSOR_RAISE, 0, MOUSE_LEFT_CLICK | MOUSE_LEFT_REPEAT, 0,
     &RaiseDecisionHeight, nullptr},
    {MOUSE_CLOSE, {0, 0, 0, 0}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
    {MOUSE_END, {0, 0, 0, 0}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
};
// clang-format on

constinit ModuleVar* const standalone_vars[] = {&ground_var};

// The one module that binds a variable before the tree is installed.
constexpr ModuleDefinition definition = {
    .header = &gauge_header,
    .root = &root,
    .vars = standalone_vars,
    .var_count = CountOf(standalone_vars),
    .var_stage = Stage::BEFORE_INSTALL,
    .mouse_list = mouse_list,
    .mouse_stage = Stage::INSTALL,
};

constinit GaugeHeader gauge_header = MakeGaugeHeader<definition>("Qx.Morvane.Radalt", 57);

}  // namespace radio_altimeter

GAUGE_MODULE_EXPORTS(radio_altimeter::gauge_header)
