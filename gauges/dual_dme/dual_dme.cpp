// VAZO_DUAL_DME: dual DME readout, 70 mm. Two rows of three numeric fields,
// receiver 1 on top and receiver 2 below: distance to the station (NM),
// ground speed (KT) and minutes to the station (MIN), drawn by the host in
// red Arial over a background that carries the column labels.
//
// Six string elements, one callback each. The callbacks ignore their argument
// and the elements' own variables: they read the module's four standalone
// variables (distance and ground speed of each receiver), refreshing them
// first, and write their field's text, or dashes where there is nothing
// sensible to show. No moving images, no clickable areas.
#include "gauge_module.h"
#include "gauge_text.h"

namespace dual_dme {

using namespace gauge;

inline constexpr int32_t TOKEN_DISTANCE_1 = 31;
inline constexpr int32_t TOKEN_SPEED_1 = 32;
inline constexpr int32_t TOKEN_DISTANCE_2 = 35;
inline constexpr int32_t TOKEN_SPEED_2 = 36;

// Field lengths in characters; each text buffer holds one more for the NUL.
inline constexpr int DISTANCE_CHARS = 5;
inline constexpr int SPEED_CHARS = 4;
inline constexpr int MINUTES_CHARS = 3;

inline constexpr char DISTANCE_DASHES[] = "-----";
inline constexpr char SPEED_DASHES[] = "----";
inline constexpr char MINUTES_DASHES[] = "---";

// At this ground speed and above the distance loses its decimal.
inline constexpr double FAST_SPEED = 1000.0;
// Closer to the station than this, no time to it is shown.
inline constexpr double MIN_DISTANCE_FOR_MINUTES = 0.1;

extern GaugeHeader gauge_header;

// The receivers' values, bound at initialize and read by the callbacks.
constinit ModuleVar distance_1 = {.token_id = TOKEN_DISTANCE_1};
constinit ModuleVar speed_1 = {.token_id = TOKEN_SPEED_1};
constinit ModuleVar distance_2 = {.token_id = TOKEN_DISTANCE_2};
constinit ModuleVar speed_2 = {.token_id = TOKEN_SPEED_2};

// --- Field texts: D and S are a receiver's distance and ground speed. ------

// "% 5.1f" below FAST_SPEED, "% 5.0f" from it on (or when S is not a number).
// A distance too long for the field with its decimal (100.0 NM and more)
// drops the decimal; one too long even so (10000 NM and more, infinity), a
// negative distance and one that is not a number show dashes.
void WriteDistance(char* out, double d, double s) {
  if (!(d >= 0.0)) {
    CopyText(out, DISTANCE_CHARS, DISTANCE_DASHES);
    return;
  }
  int decimals = s < FAST_SPEED ? 1 : 0;
  if (FormatFixed(out, DISTANCE_CHARS, d, DISTANCE_CHARS, decimals)) return;
  if (decimals == 1 && FormatFixed(out, DISTANCE_CHARS, d, DISTANCE_CHARS, 0)) return;
  CopyText(out, DISTANCE_CHARS, DISTANCE_DASHES);
}

// Whole knots, cut toward zero, "%4d". Dashes for a negative speed, one that
// is not a number, and 10000 knots or more.
void WriteSpeed(char* out, double s) {
  int32_t knots;
  if (s < 0.0 || !TruncToInt32(s, &knots) || !FormatInt(out, SPEED_CHARS, knots, SPEED_CHARS))
    CopyText(out, SPEED_CHARS, SPEED_DASHES);
}

// Whole minutes to the station, D / S * 60 cut toward zero, "%3d". Dashes
// for a negative speed and within a tenth of a mile of the station. A ground
// speed of 0 makes the quotient infinite, which counts as 0 minutes; a
// quotient that is not a number or reaches 1000 minutes shows dashes.
void WriteMinutes(char* out, double d, double s) {
  if (s < 0.0 || d < MIN_DISTANCE_FOR_MINUTES) {
    CopyText(out, MINUTES_CHARS, MINUTES_DASHES);
    return;
  }
  double q = d / s * 60.0;
  int32_t minutes;
  if (q == __builtin_inf() || q == -__builtin_inf()) {
    minutes = 0;
  } else if (!TruncToInt32(q, &minutes)) {
    CopyText(out, MINUTES_CHARS, MINUTES_DASHES);
    return;
  }
  if (!FormatInt(out, MINUTES_CHARS, minutes, MINUTES_CHARS)) CopyText(out, MINUTES_CHARS, MINUTES_DASHES);
}

// --- Callbacks, one per field: each knows its receiver and its element. ----

struct Receiver {
  ModuleVar* distance;
  ModuleVar* speed;
  StringElement* distance_field;
  StringElement* speed_field;
  StringElement* minutes_field;
};

extern StringElement distance_field_1, speed_field_1, minutes_field_1;
extern StringElement distance_field_2, speed_field_2, minutes_field_2;

constexpr Receiver receiver_1 = {&distance_1, &speed_1, &distance_field_1, &speed_field_1, &minutes_field_1};
constexpr Receiver receiver_2 = {&distance_2, &speed_2, &distance_field_2, &speed_field_2, &minutes_field_2};

template <const Receiver& R>
double GAUGE_CALL FormatDistance(double value) {
  Services()->ReadVar(R.distance);
  Services()->ReadVar(R.speed);
  WriteDistance(R.distance_field->text, R.distance->value, R.speed->value);
  return value;
}

template <const Receiver& R>
double GAUGE_CALL FormatSpeed(double value) {
  Services()->ReadVar(R.speed);
  WriteSpeed(R.speed_field->text, R.speed->value);
  return value;
}

template <const Receiver& R>
double GAUGE_CALL FormatMinutes(double value) {
  Services()->ReadVar(R.speed);
  Services()->ReadVar(R.distance);
  WriteMinutes(R.minutes_field->text, R.distance->value, R.speed->value);
  return value;
}

// --- Records ---------------------------------------------------------------

// Shared by all seven elements.
constinit FailureRecord failures[] = {
    {9, 0, 0},
    {1, 2, 0},
    {10, 1, 0},
    {0, 0, 0},
};

inline constexpr uint32_t RED = 0x000000FF;
inline constexpr uint32_t YELLOW = 0x0000FFFF;
inline constexpr uint32_t CENTRED_SINGLE_LINE = 0x25;
inline constexpr int32_t NORMAL_WEIGHT = 400;
inline constexpr int32_t DEFAULT_CHARSET = 1;
inline constexpr int32_t TEXT_HEIGHT = 30;

// A numeric field: box at (x, y), `width` wide; the two variables it is
// listed with; its length and callback. The callbacks read the standalone
// variables, not these.
constexpr StringElement Field(int32_t x, int32_t y, int32_t width, int32_t first_token, int32_t second_token,
                              int32_t chars, StringCallback callback) {
  return StringElement{
      .header = {.element_type = ELEMENT_STRING,
                 .resource_id = -1,
                 .position = {x, y},
                 .offset = {0, 0},
                 .gauge_header = &gauge_header,
                 .failure_list = failures,
                 .image_flags = 0x5,
                 .aspect = 0},
      .source_vars = {{.token_id = first_token}, {.token_id = second_token}, {.token_id = 0}},
      .var_callbacks = {nullptr, nullptr, nullptr},
      .update_callback = callback,
      .text_width = width,
      .text_height = TEXT_HEIGHT,
      .text_color = RED,
      .back_color = 0,
      .accent_color = YELLOW,
      .font_name = "Arial",
      .font_weight = NORMAL_WEIGHT,
      .font_charset = DEFAULT_CHARSET,
      .text_format = CENTRED_SINGLE_LINE,
      .char_count = chars,
  };
}

inline constexpr int32_t ROW_1 = 10;
inline constexpr int32_t ROW_2 = 45;
inline constexpr int32_t DISTANCE_X = 15, DISTANCE_WIDTH = 93;
inline constexpr int32_t SPEED_X = 114, SPEED_WIDTH = 70;
inline constexpr int32_t MINUTES_X = 190, MINUTES_WIDTH = 60;

constinit StringElement distance_field_1 =
    Field(DISTANCE_X, ROW_1, DISTANCE_WIDTH, TOKEN_DISTANCE_1, 0, DISTANCE_CHARS, &FormatDistance<receiver_1>);
constinit StringElement speed_field_1 =
    Field(SPEED_X, ROW_1, SPEED_WIDTH, TOKEN_SPEED_1, 0, SPEED_CHARS, &FormatSpeed<receiver_1>);
constinit StringElement minutes_field_1 =
    Field(MINUTES_X, ROW_1, MINUTES_WIDTH, TOKEN_SPEED_1, TOKEN_DISTANCE_1, MINUTES_CHARS, &FormatMinutes<receiver_1>);
constinit StringElement distance_field_2 =
    Field(DISTANCE_X, ROW_2, DISTANCE_WIDTH, TOKEN_DISTANCE_2, 0, DISTANCE_CHARS, &FormatDistance<receiver_2>);
constinit StringElement speed_field_2 =
    Field(SPEED_X, ROW_2, SPEED_WIDTH, TOKEN_SPEED_2, 0, SPEED_CHARS, &FormatSpeed<receiver_2>);
constinit StringElement minutes_field_2 =
    Field(MINUTES_X, ROW_2, MINUTES_WIDTH, TOKEN_SPEED_2, TOKEN_DISTANCE_2, MINUTES_CHARS, &FormatMinutes<receiver_2>);

constinit ElementHeader* background_children[] = {
    &distance_field_1.header,
    &speed_field_1.header,
    &minutes_field_1.header,
    &distance_field_2.header,
    &speed_field_2.header,
    &minutes_field_2.header,
    nullptr,
};

constinit StaticImageElement background = {
    .header = {.element_type = ELEMENT_STATIC_IMAGE,
               .resource_id = 4096,
               .position = {0, 0},
               .offset = {0, 0},
               .gauge_header = &gauge_header,
               .child_list = background_children,
               .failure_list = failures,
               .image_flags = 0x1,
               .aspect = 0},
};

// The one root variable; no terminating zero after it.
constinit ElementHeader* root = &background.header;

// Bound in this order at initialize, read again in it after every update.
constinit ModuleVar* const standalone_vars[] = {&distance_1, &speed_1, &distance_2, &speed_2};

constexpr ModuleDefinition definition = {
    .header = &gauge_header,
    .root = &root,
    .vars = standalone_vars,
    .var_count = CountOf(standalone_vars),
    .var_stage = Stage::INITIALIZE,
    .read_vars_after_update = true,
};

constinit GaugeHeader gauge_header = MakeGaugeHeader<definition>("VAZO_DUAL_DME", 70);

}  // namespace dual_dme

GAUGE_MODULE_EXPORTS(dual_dme::gauge_header)
