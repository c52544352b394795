/*
 * Holds the host's fixed facts about the simulation: the variables it knows, with their raw units
 * and the units a scenario may use instead, the frequency variables, help texts and failure names.
 * Lookups search these static tables and return pointers that stay valid for the whole run. ToRaw
 * and UnitsOf both go through FormsOf, so the altitude unit variable decides which units apply.
 */
#include "host_facts.h"

namespace host {

namespace {
constexpr double kFeetPerMetre = 1 / 0.3048;
// Each form gives the size of one raw unit in its own unit: for "95 %" ToRaw computes 95 / (110 /
// 16384), about 14149.8 raw.
constexpr double kPercentPerEngineUnit = 110.0 / 16384.0;  // 16384 is 110 %
constexpr double kDegreesPerRadialUnit = 1 / 182.042;
}  // namespace

const std::vector<VariableInfo>& KnownVariables() {
  // Built once, on first call. A variable with no forms (vor1_signal, units) accepts only "raw".
  static const std::vector<VariableInfo> vars = {
      {TOKEN_CLOCK, "clock", "Clock", "ticks (18.2 per second)", 0.0, {{"s", 1 / CLOCK_RATE}}},
      {2, "ground_elevation", "Ground elevation", "1/256 m", 0.0, {{"m", 1 / 256.0}, {"ft", kFeetPerMetre / 256.0}}},
      {25, "vor1_radial", "VOR 1 radial", "1/182.042 degree", 0.0, {{"°", kDegreesPerRadialUnit}}},
      {31, "dme1_distance", "DME 1 distance", "NM", 0.0, {{"NM", 1}, {"km", 1.852}}},
      {32, "dme1_speed", "DME 1 ground speed", "kt", 0.0, {{"kt", 1}, {"km/h", 1.852}}},
      {35, "dme2_distance", "DME 2 distance", "NM", 0.0, {{"NM", 1}, {"km", 1.852}}},
      {36, "dme2_speed", "DME 2 ground speed", "kt", 0.0, {{"kt", 1}, {"km/h", 1.852}}},
      {39, "adf_bearing", "ADF relative bearing", "degrees", 0.0, {{"°", 1}}},
      {49, "vor1_signal", "VOR 1 signal", "0 = none", 0.0},
      {59, "vor2_bearing", "VOR 2 bearing", "degrees", 0.0, {{"°", 1}}},
      {73, "altitude_m", "Altitude (radio altimeter)", "m", 0.0, {{"m", 1}, {"ft", kFeetPerMetre}}},
      {74,
       "altitude",
       "Altitude",
       "ft (m when units = 2)",
       0.0,
       {{"ft", 1}, {"m", 1 / kFeetPerMetre}},
       {{"m", 1}, {"ft", kFeetPerMetre}}},
      {TOKEN_BARO, "baro", "Barometric setting", "hPa", 1013.25, {{"hPa", 1}, {"inHg", 1 / 33.8639}}},
      {81, "heading", "Heading", "degrees", 0.0, {{"°", 1}}},
      {135, "engine_right", "Right engine speed", "16384 = 110 %", 0.0, {{"%", kPercentPerEngineUnit}}},
      {170, "engine_left", "Left engine speed", "16384 = 110 %", 0.0, {{"%", kPercentPerEngineUnit}}},
      {TOKEN_UNITS, "units", "Altitude unit", "2 = metres", 0.0},
  };
  return vars;
}

const std::vector<UnitForm>& FormsOf(const VariableInfo& v, double units) {
  // Only the metric setting with a non-empty metric list switches lists. For altitude in metres,
  // "500 m" is 500 raw; otherwise it is 500 / (1 / 3.2808), about 1640.4 ft.
  return units == METRIC_UNITS && !v.metric_forms.empty() ? v.metric_forms : v.forms;
}

std::optional<double> ToRaw(const VariableInfo& v, double value, std::string_view unit, double units) {
  // "raw" bypasses the forms and takes the value as it is.
  if (unit == "raw") return value;
  // These aliases let a scenario type ASCII words for "°" and "%".
  if (unit == "deg" || unit == "degrees") unit = "°";
  if (unit == "percent") unit = "%";
  for (const UnitForm& f : FormsOf(v, units))
    if (unit == f.unit) return value / f.per_raw;
  return std::nullopt;
}

std::string UnitsOf(const VariableInfo& v, double units) {
  std::string out;
  for (const UnitForm& f : FormsOf(v, units)) out += std::string(f.unit) + ", ";
  // Joins the forms as "ft, m or raw" by cutting off the last ", "; with no forms the result is
  // just "raw".
  return out.empty() ? "raw" : out.substr(0, out.size() - 2) + " or raw";
}

const VariableInfo* FindVariable(int token) {
  // Linear search; the first match wins, and the result is null when nothing matches.
  for (const auto& v : KnownVariables())
    if (v.token == token) return &v;
  return nullptr;
}

const VariableInfo* FindVariable(const std::string& name) {
  for (const auto& v : KnownVariables())
    if (name == v.name) return &v;
  return nullptr;
}

const FrequencyVariableInfo* FindFrequencyVariable(const std::string& name) {
  static constexpr FrequencyVariableInfo vars[] = {
      {"ADF1_FREQ", "kHz", 0.0, 9999.9, 1},
      {"ADF2_FREQ", "kHz", 0.0, 9999.9, 1},
      {"VOR1_FREQ", "MHz", 100.0, 199.99, 2},
      {"VOR2_FREQ", "MHz", 100.0, 199.99, 2},
  };
  // The name must match exactly, case included; null otherwise.
  for (const auto& v : vars)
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
  // An unknown nonzero id still gets a label, "Help " plus its decimal number; 0 gives empty text.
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
  // An unlisted key is still shown by number, e.g. "failure 7".
  return "failure " + std::to_string(key);
}

}  // namespace host
