// The calibration view: for every needle of an instrument, where it points
// for the values its dial marks, against where the marks are.
//
// The needles and their dials come from the instrument's profile
// (host/profile/instrument_profile.h), values in the unit of each needle's readout.
// Each needle's value-to-angle curve comes from its scale table (the host's
// own interpolation) or, without a table, from its callback: the module is
// run at the simulation values that show values across its dial. The marks
// are found in a picture of the instrument drawn without its needles (so a
// turning card counts, at rest): the centre of the bright pixels in a band
// of radii round the needle's pivot, near the place the profile gives the
// mark. Where nothing bright lies there, the mark is taken as the module (a
// table point) or the profile states it.
//
// Angles are degrees clockwise from twelve o'clock, seen from the needle's
// pivot. A deviation is the needle's direction minus the mark's: positive
// where the needle points clockwise of its mark.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "render.h"

namespace host::render {

inline constexpr double kCalibrationThreshold = 0.5;  // degrees; larger deviations are named in words

// The centre, in degrees, of the bright pixels (luminance over 128,
// weighted by how far over) within `window` degrees of `expected` and
// between radii r0 and r1 of (pivot_x, pivot_y), all in picture pixels
// with pixel centres at +0.5. nullopt when none is bright.
std::optional<double> FindMark(const Image& dial, double pivot_x, double pivot_y, double r0, double r1, double expected,
                               double window);

struct CalibrationRow {
  std::string what;      // "table entry 0", "mark 20 %"
  double value = 0;      // in the dial's unit
  std::string shown;     // as the dial reads it, e.g. "20 %"
  double needle = 0;     // where the needle points, [0, 360)
  double mark = 0;       // where the mark is, [0, 360)
  bool found = false;    // found in the picture (else as stated)
  double deviation = 0;  // needle - mark, in (-180, 180]
};

// One row of the table: a needle pointing at `needle_degrees` against the
// dial mark found near `place` (or, when none is found there, the mark as
// `stated`, else at `place`).
CalibrationRow MeasureRow(const Image& dial, double pivot_x, double pivot_y, double needle_degrees, double place,
                          double r0, double r1, double window, std::optional<double> stated = std::nullopt);

struct NeedleCalibration {
  std::string element;                           // "root/0"
  std::string name;                              // "left engine pointer"
  bool table = false;                            // placed through a scale table
  double pivot_x = 0, pivot_y = 0;               // pixel centre, in the instrument's pixels
  double mark_r0 = 0, mark_r1 = 0;               // the band searched for marks
  std::vector<std::pair<double, double>> curve;  // (value, degrees), degrees unwrapped
  std::string unit;                              // of the dial's values: its readout's
  std::vector<CalibrationRow> rows;
};

struct Calibration {
  std::string gauge;
  Image dial;  // the instrument without its needles
  std::vector<NeedleCalibration> needles;
  double threshold = kCalibrationThreshold;
  std::vector<std::string> findings;  // deviations above the threshold, in words
  std::string note;                   // why there is nothing to show, when there is not
};

// Loads the module file into a host of its own, runs it, and calibrates
// every needle its profile gives a dial. Throws std::runtime_error when the
// module does not load.
Calibration Calibrate(const std::string& module_path, double threshold = kCalibrationThreshold);

// The view as one picture: per needle the dial with a probe line at each
// table entry and each numbered mark, the curve, and the deviation table;
// the findings below.
Image RenderCalibration(const Calibration& calibration);

// The deviation table as text, one row a line.
std::string CalibrationText(const Calibration& calibration);

}  // namespace host::render
