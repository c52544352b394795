// The dual DME readout as the tools show it (host/profile/instrument_profile.h):
// its six fields as drawn, one row per receiver. No needle, so no dial.
#include <limits>

#include "instrument_profile.h"

namespace host {

// Returns the dual DME readout's profile: receiver 1's distance, ground speed and time, then
// receiver 2's as row 1, in the order background_children lists the fields in dual_dme.cpp.
const InstrumentProfile& DualDmeProfile() {
  // A quiet NaN feeds the "not a number" sheet row, which WriteDistance, WriteSpeed and
  // WriteMinutes all show as dashes.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // Built once, on the first call. The sheet's rows probe the fields' edges: 12.34 NM at 180 kt
  // gives " 12.3", " 180", and 12.34 / 180 * 60 = 4.1, so "  4". Receiver 2's 1000 kt drops the
  // decimal, so 5 NM shows "    5".
  static const InstrumentProfile profile = {
      .module = "VAZO_DUAL_DME",
      .title = "DME readout",
      .panel_order = 60,
      .layout_width = 224,
      .base = {},
      .readouts =
          {
              {.element = "root/0", .what = "DME 1", .kind = ReadoutKind::Text, .unit = "NM"},
              {.element = "root/1", .what = "ground speed", .kind = ReadoutKind::Text, .unit = "kt"},
              {.element = "root/2", .what = "time", .kind = ReadoutKind::Text, .unit = "min"},
              {.element = "root/3", .what = "DME 2", .kind = ReadoutKind::Text, .unit = "NM", .row = 1},
              {.element = "root/4", .what = "ground speed", .kind = ReadoutKind::Text, .unit = "kt", .row = 1},
              {.element = "root/5", .what = "time", .kind = ReadoutKind::Text, .unit = "min", .row = 1},
          },
      .dials = {},
      .sheet =
          {
              {"0 NM, 0 kt", {{"dme1_distance", 0}, {"dme1_speed", 0}, {"dme2_distance", 0}, {"dme2_speed", 0}}},
              {"12.3 NM, 180 kt",
               {{"dme1_distance", 12.34}, {"dme1_speed", 180}, {"dme2_distance", 47.5}, {"dme2_speed", 210}}},
              {"99.9 NM, 999 kt",
               {{"dme1_distance", 99.94}, {"dme1_speed", 999}, {"dme2_distance", 5}, {"dme2_speed", 1000}}},
              {"-1 NM, -1 kt", {{"dme1_distance", -1}, {"dme1_speed", -1}, {"dme2_distance", -1}, {"dme2_speed", 100}}},
              {"150 NM, 12,000 kt",
               {{"dme1_distance", 150}, {"dme1_speed", 12000}, {"dme2_distance", 1e6}, {"dme2_speed", 20000}}},
              {"not a number",
               {{"dme1_distance", kNaN}, {"dme1_speed", kNaN}, {"dme2_distance", kNaN}, {"dme2_speed", kNaN}}},
          },
  };
  // Every call returns the same static object.
  return profile;
}

}  // namespace host
