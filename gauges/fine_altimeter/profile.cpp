// The fine altimeter as the tools show it (host/profile/instrument_profile.h): the
// pointer reads the metres within the thousand (its result is whole degrees
// from three o'clock, the zero at six), the digit card the thousands (its
// result turns it 18 degrees anticlockwise per 1000 m), the window the
// barometric setting. The views work in metres (unit setting 2).
#include <limits>

#include "instrument_profile.h"

namespace host {

const InstrumentProfile& FineAltimeterProfile() {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  static const InstrumentProfile profile = {
      .module = "VAZO_HOEHE_FEIN",
      .title = "fine altimeter",
      .panel_order = 20,
      .layout_width = 320,
      .base = {{"units", 2}},
      .readouts =
          {
              {.element = "root/0/0", .what = "setting window", .kind = ReadoutKind::Text},
              {.element = "root/0/0/0",
               .what = "pointer",
               .unit = "m",
               .scale = 1 / 0.36,
               .offset = -90 / 0.36,
               .wrap = 1000,
               .digits = 0,
               .row = 1},
              {.element = "root/0",
               .what = "digit card",
               .unit = "km",
               .scale = -55.555 / 1000,
               .wrap = 10,
               .digits = 2,
               .row = 1},
          },
      .dials =
          {
              {.element = "root/0/0/0",
               .name = "pointer",
               .marks = {0, 100, 200, 300, 400, 600, 700, 800, 900},
               .anchors = {{0, 180}, {1000, 540}},
               .r0 = 119,
               .r1 = 125,
               .window = 1.5,
               .variable = "altitude",
               .unit = "m"},
          },
      .sheet =
          {
              {"0 m", {{"altitude", 0, "m"}}},
              {"1,250 m, 1013", {{"altitude", 1250, "m"}}},
              {"9,999 m, 999", {{"altitude", 9999, "m"}, {"baro", 999, "hPa"}}},
              {"-50 m, -5.5", {{"altitude", -50, "m"}, {"baro", -5.5, "hPa"}}},
              {"20,000 m, 10000", {{"altitude", 20000, "m"}, {"baro", 10000, "hPa"}}},
              {"not a number", {{"altitude", kNaN}, {"baro", kNaN}}},
          },
  };
  return profile;
}

}  // namespace host
