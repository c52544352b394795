// The metric altimeter as the tools show it (host/profile/instrument_profile.h).
// Its dial is numbered 0 to 9 from twelve o'clock; with the altitude in
// feet the short hand reads kilometres and the long hand the metres within
// the kilometre. The hands' results are angles from three o'clock (their
// bitmaps point there), so a quarter turn comes first.
#include <limits>

#include "instrument_profile.h"

namespace host {

const InstrumentProfile& MetricAltimeterProfile() {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  static const InstrumentProfile profile = {
      .module = "ZT.KV-001",
      .title = "metric altimeter",
      .panel_order = 10,
      .layout_width = 256,
      .base = {},
      .readouts =
          {
              {.element = "root/0",
               .what = "short hand",
               .unit = "km",
               .scale = 10.0 / 360,
               .offset = 90 * 10.0 / 360,
               .wrap = 10,
               .digits = 2},
              {.element = "root/0/0",
               .what = "long hand",
               .unit = "m",
               .scale = 1000.0 / 360,
               .offset = 90 * 1000.0 / 360,
               .wrap = 1000,
               .digits = 0},
          },
      .dials =
          {
              {.element = "root/0",
               .name = "short hand",
               .marks = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
               .anchors = {{0, 0}, {10, 360}},
               .r0 = 128,
               .r1 = 135,
               .window = 1.5,
               .variable = "altitude",
               .unit = "ft",
               .scale = 3272.7},
              {.element = "root/0/0",
               .name = "long hand",
               .marks = {0, 100, 200, 300, 400, 500, 600, 700, 800, 900},
               .anchors = {{0, 0}, {1000, 360}},
               .r0 = 128,
               .r1 = 135,
               .window = 1.5,
               .variable = "altitude",
               .unit = "ft",
               .scale = 3.2727},
          },
      .sheet =
          {
              {"0 ft", {{"altitude", 0, "ft"}}},
              {"16,000 ft", {{"altitude", 16000, "ft"}}},
              {"32,727 ft, one turn", {{"altitude", 32727, "ft"}}},
              {"-1,000 ft", {{"altitude", -1000, "ft"}}},
              {"50,000 ft", {{"altitude", 50000, "ft"}}},
              {"not a number", {{"altitude", kNaN}}},
          },
  };
  return profile;
}

}  // namespace host
