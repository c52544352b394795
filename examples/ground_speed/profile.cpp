// The ground speed example as the tools show it (host/profile/instrument_profile.h):
// the needle's result is the speed in knots, kept on the scale; the dial
// numbers every 100 kt from half past seven clockwise to half past four.
#include <limits>

#include "instrument_profile.h"

namespace host {

const InstrumentProfile& GroundSpeedProfile() {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  static const InstrumentProfile profile = {
      .module = "Example.GroundSpeed",
      .title = "ground speed indicator",
      .panel_order = 1000,
      .layout_width = 200,
      .base = {},
      .readouts = {{.element = "root/0", .what = "ground speed", .unit = "kt", .digits = 0}},
      .dials = {{.element = "root/0",
                 .name = "needle",
                 .marks = {0, 100, 200, 300, 400},
                 .anchors = {{0, 225}, {400, 495}},
                 .r0 = 80,
                 .r1 = 95,
                 .window = 2,
                 .variable = "dme1_speed",
                 .unit = "kt"}},
      .sheet =
          {
              {"0 kt", {{"dme1_speed", 0, "kt"}}},
              {"200 kt", {{"dme1_speed", 200, "kt"}}},
              {"400 kt", {{"dme1_speed", 400, "kt"}}},
              {"-50 kt", {{"dme1_speed", -50, "kt"}}},
              {"900 kt", {{"dme1_speed", 900, "kt"}}},
              {"not a number", {{"dme1_speed", kNaN}}},
          },
  };
  return profile;
}

}  // namespace host
