// The simulator's facts as this host knows them, each in one place: the
// simulation values (token, name, unit, value before anyone sets it), the
// key events it carries out, the help texts it shows for help numbers and
// the failures it can switch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// An engineering form of a simulation value: the value in `unit` is the
// raw value times `per_raw`.
struct UnitForm {
  const char* unit;  // "m", "ft", "%", "°"
  double per_raw;
};

struct VariableInfo {
  int token;
  const char* name;   // as written in scenarios and on command lines, e.g. "altitude"
  const char* label;  // for people, e.g. "Altitude"
  const char* unit;   // of the raw value, e.g. "1/182.042 degree"
  double initial;     // what the token reads before anyone sets it
  // The forms people read and write it in, the first the usual one. A
  // value whose raw unit follows the host's altitude unit (the altitude)
  // has a second list for metres (`metric_forms`, while token 335 reads 2).
  std::vector<UnitForm> forms = {};
  std::vector<UnitForm> metric_forms = {};
};
// Every simulation value the host names, by token.
const std::vector<VariableInfo>& KnownVariables();
const VariableInfo* FindVariable(int token);
const VariableInfo* FindVariable(const std::string& name);  // null: no such name

// Tokens the host itself acts on.
inline constexpr int TOKEN_CLOCK = 1;    // counts CLOCK_RATE ticks per simulated second
inline constexpr int TOKEN_BARO = 75;    // the barometric setting, hPa; moved by the baro events
inline constexpr int TOKEN_UNITS = 335;  // the host's altitude unit: 2 = metres, else feet
inline constexpr double METRIC_UNITS = 2.0;
inline constexpr double CLOCK_RATE = 18.2;
inline constexpr double BARO_STEP = 1.0;  // hPa per raise or lower event

// The forms of `v` while the host's unit setting (token 335) reads
// `units`.
const std::vector<UnitForm>& FormsOf(const VariableInfo& v, double units);
// The raw value of `value` given in `unit`: one of the variable's forms
// ("°" also written "deg" or "degrees", "%" also "percent") or "raw";
// nullopt when `unit` is none of these. `units` as for FormsOf.
std::optional<double> ToRaw(const VariableInfo& v, double value, std::string_view unit, double units);
// The units `v` accepts, for messages: "ft, m or raw".
std::string UnitsOf(const VariableInfo& v, double units);

// Key events the host carries out (SendKeyEvent).
inline constexpr uint32_t EVENT_BARO_RAISE = 65883;  // 0x1015B
inline constexpr uint32_t EVENT_BARO_LOWER = 65884;  // 0x1015C
inline constexpr uint32_t EVENT_VOR1_SET = 0x100AC;  // four BCD digits: 1xx.xx MHz
inline constexpr uint32_t EVENT_VOR2_SET = 0x100AD;
inline constexpr uint32_t EVENT_ADF_SET = 0x100B2;       // hundreds, tens, units of kHz
inline constexpr uint32_t EVENT_ADF_SET_HIGH = 0x101FF;  // thousands, 0, tenths

// The frequency variables through which a panel's instruments tune the
// simulator's receivers, by name, with the unit and the range the receiver's
// key events can carry (four BCD digits each: 0.0 to 9999.9 kHz for the ADF,
// 1xx.xx MHz for a VOR). A frequency outside it cannot be tuned.
struct FrequencyVariableInfo {
  const char* name;  // as registered, e.g. "ADF1_FREQ"
  const char* unit;  // "kHz" or "MHz"
  double min;
  double max;
  int decimals;  // digits after the point that the receiver takes
};
const FrequencyVariableInfo* FindFrequencyVariable(const std::string& name);  // null: not one of them

// The help text the host shows for a help number: "" for 0, a text of its
// own for the numbers it knows, else "Help N".
std::string HelpText(int help_id);

// The failures of the host's systems that it knows by name. A module's
// failure lists say which keys act on which of its elements and how; the
// panel's switches offer the keys its loaded modules list
// (PanelHost::FailureKeys).
struct FailureInfo {
  int key;
  const char* name;  // the system that fails, e.g. "electrical power"
};
const std::vector<FailureInfo>& KnownFailures();
// The name of a failure key: its catalogue name, else "failure N".
std::string FailureName(int key);

}  // namespace host
