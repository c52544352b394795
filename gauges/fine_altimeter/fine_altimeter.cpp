// VAZO_HOEHE_FEIN: fine altimeter in metres, 100 mm. A pointer turns once per
// 1000 m from the zero mark at six o'clock; a digit card turning behind a
// window over the zero mark shows the thousands; a window at twelve o'clock
// shows the host's barometric setting, which the two halves of the knob below
// the dial step down and up.
//
// The host's altitude (token 74) comes in feet unless its unit setting (token
// 335) is exactly 2.0, which means metres. The pointer's callback converts it
// to whole metres and keeps them in altitude_metres for the card's callback,
// which runs before it in the host's pass and so shows the metres of the
// previous pass.
#include <bit>

#include "gauge_module.h"
#include "gauge_text.h"

namespace fine_altimeter {

using namespace gauge;

inline constexpr int32_t TOKEN_ALTITUDE = 74;
inline constexpr int32_t TOKEN_BARO_SETTING = 75;
inline constexpr int32_t TOKEN_UNITS = 335;

// The unit setting's value for "altitudes come in metres".
inline constexpr double UNITS_METRES = 2.0;
inline constexpr double METRES_PER_FOOT = 0.3048006096;
inline constexpr double DEGREES_PER_METRE = 0.36;
inline constexpr double ZERO_MARK_DEGREES = 90.0;  // six o'clock for a pointer drawn to the right
inline constexpr double METRES_PER_CARD_DEGREE = -55.555;

inline constexpr uint32_t KEY_BARO_RAISE = 65883;  // 0x1015B
inline constexpr uint32_t KEY_BARO_LOWER = 65884;  // 0x1015C

inline constexpr int SETTING_CHARS = 4;
inline constexpr char SETTING_DASHES[] = "----";

extern GaugeHeader gauge_header;
extern StringElement setting_window;

// The host's unit setting, bound at initialize, read by the pointer.
constinit ModuleVar units = {.token_id = TOKEN_UNITS};

// The altitude in whole metres as the pointer last computed it.
constinit uint32_t altitude_metres = 0;

// Whole metres, cut toward zero. The dial shows no negative metres: below 0
// (and for an altitude that is not a number) the metres are 0, pointer and
// card at rest; beyond the unsigned range they stop at its top.
uint32_t WholeMetres(double metres) {
  if (!(metres >= 0.0)) return 0;
  if (metres >= 4294967296.0) return 4294967295u;
  return static_cast<uint32_t>(metres);
}

// The pointer: whole degrees from the zero mark, clockwise, one turn per
// 1000 m; not reduced to one turn.
double GAUGE_CALL PointerAngle(ModuleVar* altitude) {
  Services()->ReadVar(&units);
  double v = altitude->value;
  bool in_metres = std::bit_cast<uint64_t>(units.value) == std::bit_cast<uint64_t>(UNITS_METRES);
  altitude_metres = WholeMetres(in_metres ? v : v * METRES_PER_FOOT);
  // At most 4294967295 * 0.36 + 90, well inside a 32-bit integer.
  int32_t degrees = static_cast<int32_t>(altitude_metres * DEGREES_PER_METRE + ZERO_MARK_DEGREES);
  return degrees;
}

// The card: one digit (18 degrees) per 1000 m, negative so that the host turns
// it clockwise and the next digit comes into the window.
double GAUGE_CALL CardAngle(ModuleVar* /*unused*/) { return altitude_metres / METRES_PER_CARD_DEGREE; }

// The setting window: the whole setting, cut toward zero, "%4d"; dashes for
// one that does not fit four characters (10000 and more, -1000 and less) or
// is not a number.
double GAUGE_CALL SettingText(ModuleVar* setting) {
  int32_t whole;
  if (!TruncToInt32(setting->value, &whole) || !FormatInt(setting_window.text, SETTING_CHARS, whole, SETTING_CHARS))
    CopyText(setting_window.text, SETTING_CHARS, SETTING_DASHES);
  return setting->value;
}

// The setting window's other callbacks write nothing.
double GAUGE_CALL PassValue(ModuleVar* var) { return var->value; }
double GAUGE_CALL PassArgument(double value) { return value; }

// The knob: each click is one key event; the host steps the setting.
int32_t GAUGE_CALL LowerBaroSetting(uint32_t /*unused*/, uint32_t /*unused*/) {
  Services()->SendKeyEvent(KEY_BARO_LOWER, 0);
  return 1;
}

int32_t GAUGE_CALL RaiseBaroSetting(uint32_t /*unused*/, uint32_t /*unused*/) {
  Services()->SendKeyEvent(KEY_BARO_RAISE, 0);
  return 1;
}

// --- Records ---------------------------------------------------------------

// Shared by the four elements.
constinit FailureRecord failures[] = {
    {1, 2, 0},
    {0, 0, 0},
};

// A chain: background, card, setting window, pointer (drawn in that order).
constinit NeedleElement pointer = {
    .header = {.element_type = ELEMENT_NEEDLE,
               .resource_id = 8192,
               .position = {150, 145},
               .offset = {52, 18},
               .gauge_header = &gauge_header,
               .child_list = nullptr,
               .failure_list = failures,
               .image_flags = 0x3,
               .aspect = 0},
    .source_var = {.token_id = TOKEN_ALTITUDE},
    .update_callback = &PointerAngle,
    .aux_x = 15,
    .aux_y = 15,
    .nonlinearity = nullptr,
    .nonlinearity_count = 0,
    .aux_word = 90,
};

constinit ElementHeader* setting_window_children[] = {&pointer.header, nullptr};

constinit StringElement setting_window = {
    .header = {.element_type = ELEMENT_STRING,
               .resource_id = -1,
               .position = {115, 50},
               .offset = {0, 0},
               .gauge_header = &gauge_header,
               .child_list = setting_window_children,
               .failure_list = failures,
               .image_flags = 0x4,
               .aspect = 0},
    .source_vars = {{.token_id = TOKEN_BARO_SETTING}, {.token_id = 0}, {.token_id = 0}},
    .var_callbacks = {&SettingText, &PassValue, &PassValue},
    .update_callback = &PassArgument,
    .text_width = 60,
    .text_height = 27,
    .text_color = 0x00CDCDCD,  // light grey
    .back_color = 0,
    .accent_color = 0,
    .font_name = "Courier New",
    .font_weight = 400,
    .font_charset = 1,
    .text_format = 0x25,  // centred, vertically centred, single line
    .char_count = SETTING_CHARS,
};

constinit ElementHeader* card_children[] = {&setting_window.header, nullptr};

// The card turns about (149, 129) and shows through the window of bitmap
// 12291 (its resource + 3), which the host takes as the sprite's area.
constinit SpriteElement card = {
    .header = {.element_type = ELEMENT_SPRITE,
               .resource_id = 12288,
               .position = {20, 0},
               .offset = {149, 129},
               .gauge_header = &gauge_header,
               .child_list = card_children,
               .failure_list = failures,
               .image_flags = 0x1,
               .aspect = 0},
    .var_a = {.token_id = 0},
    .callback_a = nullptr,
    .factor_a = 0.0,
    .var_b = {.token_id = 0},
    .callback_b = nullptr,
    .factor_b = 0.0,
    .angle_var = {.token_id = 0},
    .angle_callback = &CardAngle,
    .angle_factor = 1.0,
    .scale_x = 1.0f,
    .scale_y = 1.0f,
    .sprite_aux_x = 0,
    .sprite_aux_y = 0,
};

constinit ElementHeader* dial_children[] = {&card.header, nullptr};

constinit StaticImageElement dial = {
    .header = {.element_type = ELEMENT_STATIC_IMAGE,
               .resource_id = 255,
               .position = {0, 0},
               .offset = {0, 0},
               .gauge_header = &gauge_header,
               .child_list = dial_children,
               .failure_list = failures,
               .image_flags = 0x1,
               .aspect = 0},
};

constinit ElementHeader* root = &dial.header;

// The knob's two halves in the background's frame; the strip x 140 to 144
// between them belongs to neither. No help text.
inline constexpr uint32_t KNOB_CLICKS = 0x20200000u;
constinit MouseRect mouse_list[] = {
    {MOUSE_GROUP, {0, 0, 0, 0}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
    {MOUSE_AREA, {110, 280, 30, 50}, CURSOR_LOWER, 0, KNOB_CLICKS, 0, &LowerBaroSetting, nullptr},
    {MOUSE_AREA, {145, 280, 30, 50}, CURSOR_RAISE, 0, KNOB_CLICKS, 0, &RaiseBaroSetting, nullptr},
    {MOUSE_CLOSE, {0, 0, 0, 0}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
    {MOUSE_END, {0, 0, 0, 0}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
};

constinit ModuleVar* const standalone_vars[] = {&units};

constexpr ModuleDefinition definition = {
    .header = &gauge_header,
    .root = &root,
    .vars = standalone_vars,
    .var_count = CountOf(standalone_vars),
    .var_stage = Stage::INITIALIZE,
    .mouse_list = mouse_list,
    .mouse_stage = Stage::INSTALL,
};

constinit GaugeHeader gauge_header = MakeGaugeHeader<definition>("VAZO_HOEHE_FEIN", 100);

}  // namespace fine_altimeter

GAUGE_MODULE_EXPORTS(fine_altimeter::gauge_header)
