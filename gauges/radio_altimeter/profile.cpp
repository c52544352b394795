// The radio altimeter as the tools show it (host/profile/instrument_profile.h):
// height and decision height in metres on its strongly non-linear dial, and
// whether the decision-height flag shows.
#include <limits>

#include "instrument_profile.h"

namespace host {

const InstrumentProfile& RadioAltimeterProfile() {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // The numbered heights, and where the dial puts its scale: the marks the
  // scale table's points lie on, from 0 at twelve o'clock clockwise.
  static const std::vector<double> kMarks = {0, 20, 40, 60, 80, 100, 150, 200, 300, 400, 500, 600, 1000, 1500};
  static const std::vector<std::pair<double, double>> kPlaces = {
      {0, 0}, {100, 105}, {150, 159}, {200, 187}, {300, 224}, {400, 248}, {600, 277}, {1000, 303}, {1500, 312}};
  static const InstrumentProfile profile = {
      .module = "Qx.Morvane.Radalt",
      .title = "radio altimeter",
      .panel_order = 40,
      .layout_width = 300,
      .base = {{"ground_elevation", 0, "m"}},
      .readouts =
          {
              {.element = "root/0", .what = "height", .unit = "m"},
              {.element = "root/0/0", .what = "decision height", .unit = "m"},
              {.element = "root/0/0/0", .what = "flag", .kind = ReadoutKind::Shown, .row = 1},
          },
      .dials =
          {
              {.element = "root/0",
               .name = "height pointer",
               .marks = kMarks,
               .anchors = kPlaces,
               .r0 = 109,
               .r1 = 120,
               .window = 2,
               .variable = "altitude_m",
               .unit = "m"},
              // Set by clicks, not by a simulation value: shown as loaded.
              {.element = "root/0/0",
               .name = "decision-height index",
               .marks = kMarks,
               .anchors = kPlaces,
               .r0 = 109,
               .r1 = 120,
               .window = 2},
          },
      .sheet =
          {
              {"0 m", {{"altitude_m", 0, "m"}}},
              {"250 m", {{"altitude_m", 250, "m"}}},
              {"1,500 m", {{"altitude_m", 1500, "m"}}},
              {"below ground", {{"altitude_m", -50, "m"}}},
              {"2,500 m", {{"altitude_m", 2500, "m"}}},
              {"not a number", {{"altitude_m", kNaN}}},
          },
  };
  return profile;
}

}  // namespace host
