/*
 * Holds the host's fixed tables of simulation variables, help texts and failures as function-local
 * statics, built on first use and kept for the whole run, and searches them front to back. Lookups
 * return pointers into those statics, so the pointers stay valid; a miss gives null or a generated
 * text.
 */
#include "host_facts.h"

namespace host {

const std::vector<VariableInfo>& KnownVariables() {
  static const std::vector<VariableInfo> vars = {
      {TOKEN_CLOCK, "clock", "Clock", "ticks (18.2 per second)", 0.0},
      {2, "ground_elevation", "Ground elevation", "1/256 m", 0.0},
      {25, "vor1_radial", "VOR 1 radial", "1/182.042 degree", 0.0},
      {31, "dme1_distance", "DME 1 distance", "NM", 0.0},
      {32, "dme1_speed", "DME 1 ground speed", "kt", 0.0},
      {35, "dme2_distance", "DME 2 distance", "NM", 0.0},
      {36, "dme2_speed", "DME 2 ground speed", "kt", 0.0},
      {39, "adf_bearing", "ADF relative bearing", "degrees", 0.0},
      {49, "vor1_signal", "VOR 1 signal", "0 = none", 0.0},
      {59, "vor2_bearing", "VOR 2 bearing", "degrees", 0.0},
      {73, "altitude_m", "Altitude (radio altimeter)", "m", 0.0},
      {74, "altitude", "Altitude", "ft (m when units = 2)", 0.0},
      {TOKEN_BARO, "baro", "Barometric setting", "hPa", 1013.25},
      {81, "heading", "Heading", "degrees", 0.0},
      {135, "engine_right", "Right engine speed", "16384 = 110 %", 0.0},
      {170, "engine_left", "Left engine speed", "16384 = 110 %", 0.0},
      {335, "units", "Altitude unit", "2 = metres", 0.0},
  };
  return vars;
}

const VariableInfo* FindVariable(int token) {
  for (const auto& v : KnownVariables())
    if (v.token == token) return &v;
  return nullptr;
}

// Names match exactly, case included: "altitude" finds token 74, "Altitude" finds nothing.
const VariableInfo* FindVariable(const std::string& name) {
  for (const auto& v : KnownVariables())
    if (name == v.name) return &v;
  return nullptr;
}

std::string HelpText(int help_id) {
  struct Help {
    int id;
    const char* text;
  };
  static constexpr Help texts[] = {
      {0xA001, "Altimeter"},
      {0xA020, "Engine tachometer (percent RPM, left and right engine)"},
      {0xA426, "Radio-magnetic indicator: heading card with VOR and ADF bearing pointers"},
  };
  for (const Help& h : texts)
    if (h.id == help_id) return h.text;
  // Unknown numbers get a generic text: HelpText(7) gives "Help 7", while 0 gives an empty string.
  return help_id == 0 ? "" : "Help " + std::to_string(help_id);
}

const std::vector<FailureInfo>& KnownFailures() {
  static const std::vector<FailureInfo> failures = {
      {1, "electrical power"},
      {2, "engine instruments"},
      {9, "DME receivers"},
      {10, "DME display lighting"},
  };
  return failures;
}

std::string FailureName(int key) {
  for (const FailureInfo& f : KnownFailures())
    if (f.key == key) return f.name;
  // Keys missing from the table get a generated name: FailureName(3) gives "failure 3".
  return "failure " + std::to_string(key);
}

}  // namespace host
