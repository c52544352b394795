// The simulator's facts as this host knows them, each in one place: the
// simulation values (token, name, unit, value before anyone sets it), the
// key events it carries out, the help texts it shows for help numbers and
// the failures it can switch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct VariableInfo {
  int token;
  const char* name;   // as written in scenarios and on command lines, e.g. "altitude"
  const char* label;  // for people, e.g. "Altitude"
  const char* unit;   // e.g. "ft"
  double initial;     // what the token reads before anyone sets it
};
// Every simulation value the host names, by token.
const std::vector<VariableInfo>& KnownVariables();
const VariableInfo* FindVariable(int token);
const VariableInfo* FindVariable(const std::string& name);  // null: no such name

// Tokens the host itself acts on.
inline constexpr int TOKEN_CLOCK = 1;  // counts CLOCK_RATE ticks per simulated second
inline constexpr int TOKEN_BARO = 75;  // the barometric setting, hPa; moved by the baro events
inline constexpr double CLOCK_RATE = 18.2;
inline constexpr double BARO_STEP = 1.0;  // hPa per raise or lower event

// Key events the host carries out (SendKeyEvent).
inline constexpr uint32_t EVENT_BARO_RAISE = 65883;  // 0x1015B
inline constexpr uint32_t EVENT_BARO_LOWER = 65884;  // 0x1015C
inline constexpr uint32_t EVENT_VOR1_SET = 0x100AC;  // four BCD digits: 1xx.xx MHz
inline constexpr uint32_t EVENT_VOR2_SET = 0x100AD;
inline constexpr uint32_t EVENT_ADF_SET = 0x100B2;       // hundreds, tens, units of kHz
inline constexpr uint32_t EVENT_ADF_SET_HIGH = 0x101FF;  // thousands, 0, tenths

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
