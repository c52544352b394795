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

// The failure keys the host can switch (the modules' failure lists name
// them; the panel's failure switches offer these).
const std::vector<int>& FailureKeys();

}  // namespace host
