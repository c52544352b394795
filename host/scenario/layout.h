// A panel layout: where each instrument stands on a panel and how large, in a
// plain-text file a panel builder writes by hand. One statement a line;
// words are separated by blanks; '#' starts a comment:
//
//   # The captain's side.
//   panel 1400 700            the panel's size in pixels (optional: without
//                             it, the background's size, or else just large
//                             enough for every instrument and a margin)
//   background panel.png      a picture under the instruments, at (0, 0), at
//                             its own size (PNG, or an 8-bit BMP); its path is
//                             taken relative to the layout file (optional)
//   resolution 3.5            panel pixels per millimetre: an instrument
//                             given no width is its size_mm times this wide
//                             (without it: the width its profile gives)
//   gauge ZT.KV-001 at 20 40 width 300
//   gauge VAZO_DUAL_DME at 340 40
//
// `gauge NAME at X Y [width W]` places the module NAME, a file of the module
// folder (never a path: a layout names instruments, the user names where
// code comes from), with its top-left corner on panel pixel (X, Y), scaled
// to W pixels wide with its aspect kept. Instruments are drawn in the
// order of the file, each over those before it, and a click goes to the
// topmost instrument under it. Each module may stand on a panel once, at
// least kMinGaugePixels across and down, and wholly on the panel (the
// stated one, or else the background) when the panel has a size.
//
// The file is UTF-8 text (a byte-order mark is skipped) of at most
// kMaxLayoutBytes. Every error names the file and the line:
// "cockpit.layout:7: ...", with control bytes in it shown escaped.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class LayoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LayoutGauge {
  std::string module;  // name in the module folder, without ".so"
  int line = 0;        // where the layout places it
  int x = 0;
  int y = 0;
  std::optional<double> width;  // panel pixels
};

struct Layout {
  std::string name;  // the file's name, for messages
  std::string dir;   // the file's folder, for the background ("" for the current one)
  std::optional<int> width, height;
  std::optional<std::string> background;  // as written
  int background_line = 0;
  std::optional<double> resolution;  // panel pixels per millimetre
  int resolution_line = 0;
  std::vector<LayoutGauge> gauges;
};

// Limits that keep a mistyped number from asking for a huge picture.
inline constexpr int kMaxPanelPixels = 8192;  // across and down
inline constexpr size_t kMaxLayoutBytes = 1 << 20;
// The smallest an instrument may be drawn, across and down.
inline constexpr int kMinGaugePixels = 8;

// Reads the text of a layout; `name` heads every message.
Layout ParseLayout(std::string_view text, const std::string& name, const std::string& dir = "");
// Reads a layout file (at most kMaxLayoutBytes).
Layout LoadLayout(const std::string& path);

// An instrument on the panel: its top-left corner, its scale (panel pixels
// per instrument pixel) and its size on the panel, in whole pixels.
struct Placement {
  double x = 0, y = 0;
  double scale = 1;
  int width = 0, height = 0;
  bool Contains(double px, double py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

struct PanelSize {
  int width = 0, height = 0;
};

// Where an instrument of the given bitmap size and size_mm stands: at the
// width the layout gives it, else at its size_mm at the layout's
// resolution, else at `default_width` (its profile's). Throws LayoutError
// (at the gauge's line) when none of these is there, when it would be
// larger than a panel may be or smaller than kMinGaugePixels, or when it
// reaches beyond the panel's stated size (or, without one, beyond the
// `background` picture's size, when given).
Placement Place(const Layout& layout, const LayoutGauge& gauge, int bitmap_width, int bitmap_height, int size_mm,
                std::optional<PanelSize> background = std::nullopt, std::optional<double> default_width = std::nullopt);

// The panel's size: as stated, else the background's (when there is one),
// else the instruments' extent plus a margin.
PanelSize SizeOf(const Layout& layout, const std::vector<Placement>& placements, std::optional<PanelSize> background);

// A point of the panel as a point of the topmost instrument under it.
struct LayoutHit {
  size_t gauge = 0;  // index in the layout's gauges
  int x = 0, y = 0;  // instrument pixels
};
std::optional<LayoutHit> HitTest(const std::vector<Placement>& placements, double panel_x, double panel_y);

}  // namespace host
