// The radio-magnetic indicator as the tools show it
// (host/profile/instrument_profile.h): each selector's source by its label, the
// heading under the index (the card turns anticlockwise by it) and where
// each pointer points (their results are degrees from twelve: the bitmaps
// point up).
#include <limits>

#include "instrument_profile.h"

namespace host {

// Builds the profile once, on the first call, as a function-local static, and hands every caller a
// reference to that same object.
const InstrumentProfile& RmiProfile() {
  // Feeds the last sheet row, which sets all three inputs to not a number.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // The base state sets vor1_signal to 1 because Pointer1Angle parks pointer 1 at 90 degrees when
  // that signal is 0 or not a number. Pointer 1 shows radial + 180 - heading, so the first row's
  // radial of -180 at heading 0 puts both pointers at twelve. The row at heading 120 with radial
  // 90 gives 90 + 180 - 120 = 150 for pointer 1 and 300 for pointer 2. Pointer angles are not
  // reduced to one turn, hence the readouts' wrap of 360 and rows such as heading 720 and -90.
  static const InstrumentProfile profile = {
      .module = "pyr.bkv-3",
      .title = "radio-magnetic indicator",
      .panel_order = 30,
      .layout_width = 460,
      .base = {{"vor1_signal", 1}},
      .readouts =
          {
              {.element = "root/1",
               .what = "pointer 1 source",
               .kind = ReadoutKind::Image,
               .labels = {"РСБН 1", "VOR 1", "АРК 1"}},
              {.element = "root/2",
               .what = "pointer 2 source",
               .kind = ReadoutKind::Image,
               .labels = {"РСБН 2", "VOR 2", "АРК 2"},
               .row = 1},
              {.element = "root/0", .what = "card", .unit = "°", .wrap = 360, .row = 2},
              {.element = "root/0/0/0/0/0", .what = "pointer 1", .unit = "°", .wrap = 360, .row = 2},
              {.element = "root/0/0/0/0", .what = "pointer 2", .unit = "°", .wrap = 360, .row = 2},
          },
      .dials =
          {
              // Against the card's marks, the heading 0.
              {.element = "root/0/0/0/0",
               .name = "pointer 2 (VOR 2)",
               .marks = {0, 30, 60, 90, 120, 150, 180, 210, 240, 270, 300, 330},
               .anchors = {{0, 0}, {360, 360}},
               .r0 = 70,
               .r1 = 76,
               .window = 4,
               .variable = "vor2_bearing",
               .unit = "°"},
              // Radial + 180 - heading: the radial half a turn back.
              {.element = "root/0/0/0/0/0",
               .name = "pointer 1 (VOR 1)",
               .marks = {0, 30, 60, 90, 120, 150, 180, 210, 240, 270, 300, 330},
               .anchors = {{0, 0}, {360, 360}},
               .r0 = 70,
               .r1 = 76,
               .window = 4,
               .variable = "vor1_radial",
               .unit = "°",
               .offset = -180},
          },
      .sheet =
          {
              {"heading 0, bearings 0", {{"heading", 0, "°"}, {"vor1_radial", -180, "°"}, {"vor2_bearing", 0, "°"}}},
              {"heading 120, VOR 1 90, VOR 2 300",
               {{"heading", 120, "°"}, {"vor1_radial", 90, "°"}, {"vor2_bearing", 300, "°"}}},
              {"heading 359.9", {{"heading", 359.9, "°"}, {"vor1_radial", 179.9, "°"}, {"vor2_bearing", 359.9, "°"}}},
              {"heading -90", {{"heading", -90, "°"}, {"vor1_radial", -270, "°"}, {"vor2_bearing", -90, "°"}}},
              {"heading 720, bearing 450",
               {{"heading", 720, "°"}, {"vor1_radial", 90, "°"}, {"vor2_bearing", 450, "°"}}},
              {"not a number", {{"heading", kNaN}, {"vor1_radial", kNaN}, {"vor2_bearing", kNaN}}},
          },
      .named = {{"ADF1_FREQ", "kHz"}, {"ADF2_FREQ", "kHz"}, {"VOR1_FREQ", "MHz"}, {"VOR2_FREQ", "MHz"}},
  };
  return profile;
}

}  // namespace host
