// What the host's tools know about an instrument beyond its records: its
// profile, written in the instrument's own folder (gauges/<instrument>/
// profile.cpp) and linked into the tools, never into the module.
//
//   readouts  what each moving element shows a person: the element's path,
//             its name, the unit, and how the element's result becomes that
//             (result x scale + offset, reduced to [0, wrap) for a dial that
//             goes round; an icon's image by its label; a text as drawn;
//             whether an element is shown)
//   dials     for the calibration view: each needle's numbered marks, in
//             the unit of its readout, and where the dial puts its values
//             (degrees clockwise from twelve, interpolated between anchors)
//   sheet     the contact sheet's telling values (the second is mid-scale)
//   layout    its width on a panel layout that gives it none
//   named     the units of the named variables it registers
//
// What a failure does is not written here: the module's failure lists say
// which keys act on which elements and how, and the host's catalogue names
// the keys (host_facts.h). Angles in every readout and view are degrees
// clockwise from twelve o'clock, within [0, 360).
//
// A profile is registered by add_gauge(... PROFILE profile.cpp), which
// expects `const host::InstrumentProfile& <Folder>Profile()` in it (folder
// `fine_altimeter`: FineAltimeterProfile); Profiles() lists them all.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host {

class Gauge;
class PanelHost;
struct ElementState;

// A simulation value as a profile sets it: a catalogue name, the value and
// one of the variable's units ("raw" or none: the host's own).
struct ProfileSetting {
  const char* variable;
  double value;
  const char* unit = "raw";
};
using ProfileSettings = std::vector<ProfileSetting>;

enum class ReadoutKind {
  Number,  // the element's result, converted
  Text,    // a string element's text, as drawn
  Image,   // an icon's image number, by its label
  Shown,   // whether the element is drawn (its hidden flag)
};

struct Readout {
  const char* element;  // "root/0/0"
  const char* what;     // "long hand"
  ReadoutKind kind = ReadoutKind::Number;
  const char* unit = "";  // "m", "%", "°"
  double scale = 1, offset = 0;
  double wrap = 0;  // > 0: the value within [0, wrap)
  int digits = 1;
  std::vector<const char*> labels = {};  // Image: the label of each image number
  int row = 0;                           // readouts of one row share a line
};

// One needle's dial. Its marks and anchors are in the unit of the readout
// of the same element.
struct DialNeedle {
  const char* element;
  const char* name;                                // "left engine pointer"
  std::vector<double> marks;                       // the values the dial numbers
  std::vector<std::pair<double, double>> anchors;  // (value, degrees clockwise from twelve), ascending
  double r0, r1;                                   // pixels from the pivot between which the marks lie
  double window;                                   // degrees either side of a mark's place to look for it
  // The simulation value that shows a dial value v: `variable` set to
  // v x scale + offset in `unit`. None (null): the needle follows state of
  // the module's own (a setting made by clicks) and is shown as loaded.
  const char* variable = nullptr;
  const char* unit = "raw";
  double scale = 1, offset = 0;
};

struct SheetShot {
  const char* label;  // "55 % and 80 %"
  ProfileSettings settings;
};

// A named variable the module registers, and the unit of its value.
struct NamedUnit {
  const char* name;  // "VOR1_FREQ"
  const char* unit;  // "MHz"
};

struct InstrumentProfile {
  const char* module;    // the module's name: its file name without extension
  const char* title;     // "tachometer"
  int panel_order;       // where the workbench shows it, ascending
  double layout_width;   // panel pixels, for a layout that gives no width
  ProfileSettings base;  // set for every view before anything else
  std::vector<Readout> readouts;
  std::vector<DialNeedle> dials;
  std::vector<SheetShot> sheet;
  std::vector<NamedUnit> named = {};
};

// Every registered profile, in panel order. `example` marks those of the
// examples (examples/), whose modules are built beside the shipped ones,
// into the examples folder.
struct RegisteredProfile {
  const InstrumentProfile* profile;
  bool example;
};
const std::vector<RegisteredProfile>& Profiles();
const InstrumentProfile* FindProfile(const std::string& module);

// The width a layout gives the module when it states none: its profile's.
std::optional<double> DefaultLayoutWidth(const std::string& module);

// The degrees clockwise from twelve at which a dial puts `value`:
// interpolated between its anchors, continued beyond the ends.
double DialPlace(const DialNeedle& dial, double value);
// The readout of the same element as the dial; null when there is none.
const Readout* ReadoutOf(const InstrumentProfile& profile, const char* element);
// A Number readout's value for an element result.
double ReadoutValue(const Readout& readout, double result);
// The inverse, for a readout without wrap: the result that reads `value`.
double ReadoutResult(const Readout& readout, double value);
// Sets the values on the panel, in order (the unit setting first where a
// profile gives it). Throws std::invalid_argument for an unknown variable
// or unit.
void ApplySettings(PanelHost& panel, const ProfileSettings& settings);
// The settings that put a dial's needle at `value` (empty without a
// variable).
ProfileSettings DriveSettings(const DialNeedle& dial, double value);

// One readout as the face shows it now.
struct ReadoutState {
  const Readout* readout;
  std::string text;             // "parked (failure 2: engine instruments)", "12.3 NM", "VOR 1"
  std::optional<double> value;  // a Number readout's value when the face shows one
  int failure = 0;              // the failure key that acts on it, 0 for none
  std::string failure_action;   // "frozen", "dark", "parked", "blank", "empty"
};
std::vector<ReadoutState> ReadoutStates(const InstrumentProfile& profile, const Gauge& gauge, const PanelHost& panel);
// The readouts as lines: each row's readouts "what: text" joined by ", ".
std::string ReadoutText(const std::vector<ReadoutState>& states);

// What a failure key does to the instruments on the panel, from their
// failure lists, in words: "tachometer parked; fine altimeter: pointer
// parked, digit card empty, setting window blank". Empty when no loaded
// module lists it.
std::string FailureEffects(const PanelHost& panel, int key);

}  // namespace host
