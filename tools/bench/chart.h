// A bar chart of frame times against their floors, drawn with cairo.
#pragma once

#include <string>
#include <vector>

struct ChartRow {
  std::string label;
  double frame_seconds = 0;   // one frame
  double floor_seconds = 0;   // its floor
  double moving_seconds = 0;  // its moving-pixel floor (0: none)
};

// Writes the chart as a PNG; throws std::runtime_error if it cannot.
void DrawChart(const std::vector<ChartRow>& rows, const std::string& path);
