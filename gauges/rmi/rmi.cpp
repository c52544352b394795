// pyr.bkv-3: radio-magnetic indicator, 200 mm. A compass card turned by the
// heading (token 81) and two bearing pointers about one pivot: pointer 1
// (yellow, single bar) and pointer 2 (white, double bar). Each pointer has a
// three-position source selector (RSBN parked, VOR, ADF) worked by clicks on
// its knob in a lower corner; a label under the dial shows the position.
//
// The indicator publishes four named frequency variables (ADF1_FREQ,
// ADF2_FREQ, VOR1_FREQ, VOR2_FREQ). Other panel instruments write them; each
// update turns a change into key events that tune the simulator's receivers,
// for the source a pointer's selector stands on. With both selectors on ADF
// the single ADF receiver is switched between the two frequencies every 42
// clock units, and each pointer shows the bearing last sampled for it.
#include "gauge_module.h"
#include "gauge_text.h"

namespace rmi {

using namespace gauge;

inline constexpr int32_t HELP_RMI = 0xA426;

inline constexpr int32_t TOKEN_CLOCK = 1;
inline constexpr int32_t TOKEN_VOR1_RADIAL = 25;
inline constexpr int32_t TOKEN_ADF_BEARING = 39;
inline constexpr int32_t TOKEN_VOR1_SIGNAL = 49;
inline constexpr int32_t TOKEN_VOR2_BEARING = 59;
inline constexpr int32_t TOKEN_HEADING = 81;

// Position of a pointer's source selector; also the image number of its knob
// and label.
enum BearingSource : int32_t {
  SOURCE_RSBN = 0,  // pointer parked at three o'clock
  SOURCE_VOR = 1,   // pointer n follows VOR receiver n
  SOURCE_ADF = 2,   // pointer follows the one ADF receiver
};

// Receivers TuneRadio can tune.
enum Radio : int32_t {
  RADIO_ADF = 0,
  RADIO_VOR1 = 1,
  RADIO_VOR2 = 2,
};

// Key events that tune the receivers. The ADF takes two: hundreds, tens and
// units first, then thousands and tenths.
inline constexpr uint32_t EVENT_VOR1_SET = 0x100AC;
inline constexpr uint32_t EVENT_VOR2_SET = 0x100AD;
inline constexpr uint32_t EVENT_ADF_SET = 0x100B2;
inline constexpr uint32_t EVENT_ADF_EXTENDED_SET = 0x101FF;

inline constexpr double PARKED_ANGLE = 90.0;  // three o'clock
inline constexpr double RADIAL_UNITS_PER_DEGREE = 182.042;

// ADF alternation, in clock units: switch after more than 42 on one
// frequency, sample the bearing in the last 6 before a switch.
inline constexpr double ADF_SWITCH_INTERVAL = 42.0;
inline constexpr double ADF_SAMPLE_START = 36.0;

// A published frequency: other instruments write `frequency`; the indicator
// remembers in `tuned_frequency` what it last sent for this variable.
struct FrequencyVar {
  double frequency;
  double tuned_frequency;
};

extern GaugeHeader gauge_header;

// Selector positions; they start on VOR at every load.
constinit int32_t pointer1_source = SOURCE_VOR;
constinit int32_t pointer2_source = SOURCE_VOR;

// The card angle last returned, and the ADF bearings held on the card
// (heading plus relative bearing at the sample).
constinit double card_heading = 0.0;
constinit double held_bearing1 = 0.0;
constinit double held_bearing2 = 0.0;

// Alternation: 1 after the ADF was switched to ADF1_FREQ, 0 after ADF2_FREQ
// (and before the first switch); the clock at the last switch.
constinit int32_t adf_on_pointer1 = 0;
constinit double last_switch_clock = 0.0;

constinit FrequencyVar adf1_freq = {200.0, 200.0};  // kHz
constinit FrequencyVar adf2_freq = {200.0, 200.0};
constinit FrequencyVar vor1_freq = {108.0, 108.0};  // MHz
constinit FrequencyVar vor2_freq = {108.0, 108.0};

// Standalone variables, bound in install in this order.
constinit ModuleVar adf_bearing_var = {.token_id = TOKEN_ADF_BEARING};  // relative, degrees
constinit ModuleVar heading_var = {.token_id = TOKEN_HEADING};
constinit ModuleVar vor2_bearing_var = {.token_id = TOKEN_VOR2_BEARING};  // pointer 2 angle
constinit ModuleVar vor1_radial_var = {.token_id = TOKEN_VOR1_RADIAL};    // 182.042 per degree
constinit ModuleVar clock_var = {.token_id = TOKEN_CLOCK};
constinit ModuleVar vor1_signal_var = {.token_id = TOKEN_VOR1_SIGNAL};  // 0: no signal

constinit ModuleVar* const standalone_vars[] = {
    &adf_bearing_var, &heading_var, &vor2_bearing_var, &vor1_radial_var, &clock_var, &vor1_signal_var,
};

inline double ReadValue(ModuleVar* var) {
  Services()->ReadVar(var);
  return var->value;
}

inline bool BothOnAdf() { return pointer1_source == SOURCE_ADF && pointer2_source == SOURCE_ADF; }

// ---------------------------------------------------------------------------
// Element callbacks

// The card turns anticlockwise by the heading, bringing the heading's mark to
// the index at the top.
double GAUGE_CALL CompassCardAngle(ModuleVar* heading) {
  card_heading = heading->value;
  return card_heading;
}

// Pointer angles are clockwise from twelve o'clock and are not reduced to
// one turn.
double GAUGE_CALL Pointer1Angle(ModuleVar* /*unused*/) {
  if (BothOnAdf()) return held_bearing1 - card_heading;
  if (pointer1_source == SOURCE_ADF) return ReadValue(&adf_bearing_var);
  if (pointer1_source == SOURCE_VOR) {
    double radial = ReadValue(&vor1_radial_var);
    double heading = ReadValue(&heading_var);
    double signal = ReadValue(&vor1_signal_var);
    if (signal == 0.0 || IsNaN(signal)) return PARKED_ANGLE;  // no station received
    return radial / RADIAL_UNITS_PER_DEGREE + 180.0 - heading;
  }
  return PARKED_ANGLE;
}

double GAUGE_CALL Pointer2Angle(ModuleVar* /*unused*/) {
  if (BothOnAdf()) return held_bearing2 - card_heading;
  if (pointer2_source == SOURCE_ADF) return ReadValue(&adf_bearing_var);
  if (pointer2_source == SOURCE_VOR) return ReadValue(&vor2_bearing_var);
  return PARKED_ANGLE;
}

// Knob and label images: image n shows source n.
double GAUGE_CALL Source1Image(ModuleVar* /*unused*/) { return static_cast<double>(pointer1_source); }
double GAUGE_CALL Source2Image(ModuleVar* /*unused*/) { return static_cast<double>(pointer2_source); }

// ---------------------------------------------------------------------------
// Mouse functions: one step per click, no wrap-around.

int32_t GAUGE_CALL PreviousSource1(uint32_t, uint32_t) {
  if (pointer1_source > SOURCE_RSBN) --pointer1_source;
  return 0;
}

int32_t GAUGE_CALL NextSource1(uint32_t, uint32_t) {
  if (pointer1_source < SOURCE_ADF) ++pointer1_source;
  return 0;
}

int32_t GAUGE_CALL PreviousSource2(uint32_t, uint32_t) {
  if (pointer2_source > SOURCE_RSBN) --pointer2_source;
  return 0;
}

int32_t GAUGE_CALL NextSource2(uint32_t, uint32_t) {
  if (pointer2_source < SOURCE_ADF) ++pointer2_source;
  return 0;
}

// ---------------------------------------------------------------------------
// Tuning

// Sends the receiver's key events for `frequency` as BCD digits: a VOR gets
// its MHz without the leading 1 (113.45 -> 0x1345); the ADF gets hundreds,
// tens and units of its kHz (0x100B2), then thousands and tenths (0x101FF).
// Digits are cut, not rounded. Values outside the receivers' ranges give odd
// digits and are sent as they come; a frequency whose digits are not 32-bit
// integers (not a number, infinite, too large) sends nothing at all.
void TuneRadio(double frequency, int32_t receiver) {
  if (receiver == RADIO_ADF) {
    int32_t whole, k, h, t, u, f;
    if (!TruncToInt32(frequency, &whole)) return;
    k = whole / 1000;
    if (!TruncToInt32(frequency / 100.0 - k * 10.0, &h)) return;
    if (!TruncToInt32(frequency / 10.0 - k * 100.0 - h * 10.0, &t)) return;
    if (!TruncToInt32(frequency - k * 1000.0 - h * 100.0 - t * 10.0, &u)) return;
    if (!TruncToInt32(frequency * 10.0 - k * 10000.0 - h * 1000.0 - t * 100.0 - u * 10.0, &f)) return;
    uint32_t units = static_cast<uint32_t>(h) << 8 | static_cast<uint32_t>(t) << 4 | static_cast<uint32_t>(u);
    uint32_t extended = static_cast<uint32_t>(k) << 8 | static_cast<uint32_t>(f);
    Services()->SendKeyEvent(EVENT_ADF_SET, units);
    Services()->SendKeyEvent(EVENT_ADF_EXTENDED_SET, extended);
    return;
  }

  double a = frequency * 100.0 - 10000.0;  // hundredths above 100 MHz
  int32_t whole, d1, d2, d3, d4;
  if (!TruncToInt32(a, &whole)) return;
  d1 = whole / 1000;
  if (!TruncToInt32(a / 100.0 - d1 * 10.0, &d2)) return;
  if (!TruncToInt32(a / 10.0 - d1 * 100.0 - d2 * 10.0, &d3)) return;
  if (!TruncToInt32(a - d1 * 1000.0 - d2 * 100.0 - d3 * 10.0, &d4)) return;
  uint32_t bcd = static_cast<uint32_t>(d1) << 12 | static_cast<uint32_t>(d2) << 8 | static_cast<uint32_t>(d3) << 4 |
                 static_cast<uint32_t>(d4);
  Services()->SendKeyEvent(receiver == RADIO_VOR1 ? EVENT_VOR1_SET : EVENT_VOR2_SET, bcd);
}

// Tunes the receiver when a writer changed the variable and the pointer's
// selector stands on that source. A value that is not a number counts as
// unchanged. The value is recorded even where TuneRadio could send nothing
// for it, so it is not tried again every update.
void TuneIfChanged(FrequencyVar* var, int32_t source, int32_t wanted_source, int32_t receiver) {
  double frequency = var->frequency;
  if (source != wanted_source) return;
  if (IsNaN(frequency) || IsNaN(var->tuned_frequency) || frequency == var->tuned_frequency) return;
  TuneRadio(frequency, receiver);
  var->tuned_frequency = frequency;
}

// Both pointers on ADF: hold the receiver more than ADF_SWITCH_INTERVAL on
// each frequency, and in the last stretch before each switch sample the
// bearing for the pointer whose frequency is tuned.
void AlternateAdf() {
  double clock = ReadValue(&clock_var);
  double elapsed = clock - last_switch_clock;
  if (elapsed > ADF_SWITCH_INTERVAL) {
    if (adf_on_pointer1 == 0) {
      adf_on_pointer1 = 1;
      TuneRadio(adf1_freq.frequency, RADIO_ADF);
    } else {
      adf_on_pointer1 = 0;
      TuneRadio(adf2_freq.frequency, RADIO_ADF);
    }
    last_switch_clock = clock;
  } else if (elapsed > ADF_SAMPLE_START) {
    double bearing = ReadValue(&adf_bearing_var);
    if (adf_on_pointer1 == 1)
      held_bearing1 = card_heading + bearing;
    else
      held_bearing2 = card_heading + bearing;
  }
}

// Runs before UpdateElementList, so it sees the card angle of the previous
// update.
void UpdateTuning() {
  if (BothOnAdf()) {
    AlternateAdf();
    return;
  }
  TuneIfChanged(&adf1_freq, pointer1_source, SOURCE_ADF, RADIO_ADF);
  TuneIfChanged(&adf2_freq, pointer2_source, SOURCE_ADF, RADIO_ADF);
  TuneIfChanged(&vor1_freq, pointer1_source, SOURCE_VOR, RADIO_VOR1);
  TuneIfChanged(&vor2_freq, pointer2_source, SOURCE_VOR, RADIO_VOR2);
}

// ---------------------------------------------------------------------------
// Element tree: background -> {card, label 1, label 2}; the card carries the
// chain knob 2 -> knob 1 -> pointer 2 -> pointer 1, so pointer 1 is drawn on
// top of everything.

constinit NeedleElement pointer1 = {
    .header = {.element_type = ELEMENT_NEEDLE,
               .resource_id = 4608,
               .position = {100, 101},
               .offset = {5, 76},
               .gauge_header = &gauge_header,
               .image_flags = 0x7},
    .update_callback = &Pointer1Angle,
    .aux_x = 2,
    .aux_y = 10,
};

constinit ElementHeader* pointer2_children[] = {&pointer1.header, nullptr};

constinit NeedleElement pointer2 = {
    .header = {.element_type = ELEMENT_NEEDLE,
               .resource_id = 4864,
               .position = {100, 101},
               .offset = {10, 76},
               .gauge_header = &gauge_header,
               .child_list = pointer2_children,
               .image_flags = 0x7},
    .update_callback = &Pointer2Angle,
    .aux_x = 5,
    .aux_y = 10,
};

constinit ElementHeader* knob1_children[] = {&pointer2.header, nullptr};

constinit IconElement knob1 = {
    .header = {.element_type = ELEMENT_ICON,
               .resource_id = 5120,
               .position = {15, 167},
               .gauge_header = &gauge_header,
               .child_list = knob1_children,
               .image_flags = 0x7},
    .update_callback = &Source1Image,
    .image_count = 3,
};

constinit ElementHeader* knob2_children[] = {&knob1.header, nullptr};

constinit IconElement knob2 = {
    .header = {.element_type = ELEMENT_ICON,
               .resource_id = 5376,
               .position = {156, 167},
               .gauge_header = &gauge_header,
               .child_list = knob2_children,
               .image_flags = 0x7},
    .update_callback = &Source2Image,
    .image_count = 3,
};

constinit ElementHeader* card_children[] = {&knob2.header, nullptr};

// 256-pixel card drawn 1.6 times smaller through the window of the 154-pixel
// second bitmap (4355).
constinit SpriteElement card = {
    .header = {.element_type = ELEMENT_SPRITE,
               .resource_id = 4352,
               .position = {24, 24},
               .offset = {100, 102},
               .gauge_header = &gauge_header,
               .child_list = card_children,
               .image_flags = 0x7},
    .angle_var = {.token_id = TOKEN_HEADING},
    .angle_callback = &CompassCardAngle,
    .angle_factor = 1.0,
    .scale_x = 1.6f,
    .scale_y = 1.6f,
    .sprite_aux_x = 30,
    .sprite_aux_y = 30,
};

constinit IconElement label1 = {
    .header = {.element_type = ELEMENT_ICON,
               .resource_id = 5632,
               .position = {44, 203},
               .gauge_header = &gauge_header,
               .image_flags = 0x6},
    .update_callback = &Source1Image,
    .image_count = 3,
};

constinit IconElement label2 = {
    .header = {.element_type = ELEMENT_ICON,
               .resource_id = 5888,
               .position = {105, 203},
               .gauge_header = &gauge_header,
               .image_flags = 0x6},
    .update_callback = &Source2Image,
    .image_count = 3,
};

constinit ElementHeader* background_children[] = {&card.header, &label1.header, &label2.header, nullptr};

constinit StaticImageElement background = {
    .header = {.element_type = ELEMENT_STATIC_IMAGE,
               .resource_id = 4096,
               .gauge_header = &gauge_header,
               .child_list = background_children,
               .image_flags = 0x5},
};

constinit ElementHeader* root = &background.header;

// ---------------------------------------------------------------------------
// Mouse list: help over the whole face; on each 30 x 30 knob the left 14
// columns step back, the right 15 step forward. Column 14 and the bottom row
// take no click.

inline constexpr uint32_t SELECT_CLICK = MOUSE_LEFT_CLICK;

constinit MouseRect mouse_list[] = {
    {MOUSE_GROUP, {0, 0, 0, 0}, CURSOR_NONE, HELP_RMI, 0, 0, nullptr, nullptr},
    {MOUSE_GROUP, {15, 167, 30, 30}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
    {MOUSE_AREA, {0, 0, 14, 29}, CURSOR_SELECT, 0, SELECT_CLICK, 0, &PreviousSource1, nullptr},
    {MOUSE_AREA, {15, 0, 15, 29}, CURSOR_SELECT, 0, SELECT_CLICK, 0, &NextSource1, nullptr},
    {MOUSE_CLOSE, {0, 0, 0, 0}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
    {MOUSE_GROUP, {156, 167, 30, 30}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
    {MOUSE_AREA, {0, 0, 14, 29}, CURSOR_SELECT, 0, SELECT_CLICK, 0, &PreviousSource2, nullptr},
    {MOUSE_AREA, {15, 0, 15, 29}, CURSOR_SELECT, 0, SELECT_CLICK, 0, &NextSource2, nullptr},
    {MOUSE_CLOSE, {0, 0, 0, 0}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
    {MOUSE_CLOSE, {0, 0, 0, 0}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
    {MOUSE_END, {0, 0, 0, 0}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
};

// ---------------------------------------------------------------------------
// Module

// Registered last in install, withdrawn first in kill, in this order.
constexpr NamedVariable named_vars[] = {
    {"ADF1_FREQ", &adf1_freq.frequency},
    {"ADF2_FREQ", &adf2_freq.frequency},
    {"VOR1_FREQ", &vor1_freq.frequency},
    {"VOR2_FREQ", &vor2_freq.frequency},
};

constexpr ModuleDefinition definition = {
    .header = &gauge_header,
    .root = &root,
    .vars = standalone_vars,
    .var_count = CountOf(standalone_vars),
    .var_stage = Stage::INSTALL,
    .mouse_list = mouse_list,
    .mouse_stage = Stage::INSTALL,
    .named_vars = named_vars,
    .named_var_count = CountOf(named_vars),
    .update_work = &UpdateTuning,
};

constinit GaugeHeader gauge_header = MakeGaugeHeader<definition>("PYR BKV-3", 200);

}  // namespace rmi

GAUGE_MODULE_EXPORTS(rmi::gauge_header)
