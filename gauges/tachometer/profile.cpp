// The tachometer as the tools show it (host/profile/instrument_profile.h): each
// pointer's engine speed in percent of its dial, 0 to 110 % spread
// clockwise over 330 degrees from two o'clock.
#include <limits>

#include "instrument_profile.h"

namespace host {

// Built once, on the first call, as a function-local static; every call returns a reference to it.
const InstrumentProfile& TachometerProfile() {
  // Turns the pointers' host values into percent: the scale end 16384 reads 110 %, so 8192 reads
  // 55 %.
  constexpr double kPercent = 110.0 / 16384.0;  // the pointers' values are the host's engine unit
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // The anchors put 0 % at 60 degrees from twelve and 110 % at 390, a 330-degree sweep at 3
  // degrees per percent that ends at one o'clock. The rows at -10 %, 150 % and not a number lie
  // off the scale, and ClampEngineSpeed rests them on the 0 mark, the 110 % mark and the 0 mark.
  // The right pointer's path sits one level under the left's because it is the left pointer's
  // child.
  static const InstrumentProfile profile = {
      .module = "Qx.Morvane.Rpm",
      .title = "tachometer",
      .panel_order = 50,
      .layout_width = 300,
      .base = {},
      .readouts =
          {
              {.element = "root/0", .what = "left engine", .unit = "%", .scale = kPercent},
              {.element = "root/0/0", .what = "right engine", .unit = "%", .scale = kPercent},
          },
      .dials =
          {
              {.element = "root/0",
               .name = "left engine pointer",
               .marks = {0, 20, 40, 60, 80, 100},
               .anchors = {{0, 60}, {110, 390}},
               .r0 = 118,
               .r1 = 127,
               .window = 1.5,
               .variable = "engine_left",
               .unit = "%"},
              {.element = "root/0/0",
               .name = "right engine pointer",
               .marks = {0, 20, 40, 60, 80, 100},
               .anchors = {{0, 60}, {110, 390}},
               .r0 = 118,
               .r1 = 127,
               .window = 1.5,
               .variable = "engine_right",
               .unit = "%"},
          },
      .sheet =
          {
              {"0 %", {{"engine_left", 0, "%"}, {"engine_right", 0, "%"}}},
              {"55 % and 80 %", {{"engine_left", 55, "%"}, {"engine_right", 80, "%"}}},
              {"110 %", {{"engine_left", 110, "%"}, {"engine_right", 110, "%"}}},
              {"-10 %", {{"engine_left", -10, "%"}, {"engine_right", -10, "%"}}},
              {"150 %", {{"engine_left", 150, "%"}, {"engine_right", 150, "%"}}},
              {"not a number", {{"engine_left", kNaN}, {"engine_right", kNaN}}},
          },
  };
  return profile;
}

}  // namespace host
