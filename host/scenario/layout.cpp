/*
 * Parses a hand-written panel layout into a Layout, then turns each placed instrument into a
 * Placement, works out the panel's size and maps panel points back to instrument pixels.
 * ParseLayout reads the text line by line through Words and a Reader that carries the file name
 * and the current line number into every error. LoadLayout reads the file and splits its path into
 * the name used in messages and the folder the background is taken from. Place is called once per
 * gauge with that gauge's bitmap size, SizeOf takes the resulting placements, and HitTest searches
 * them from last to first, so the instrument drawn last wins a click.
 */
#include "layout.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "files.h"
#include "numbers.h"
#include "scenario.h"  // ParseNumber

namespace host {
namespace {

// Blank pixels left past the right and bottom edges of the farthest instrument when SizeOf grows
// the panel to fit. For example, an instrument at x 20 that is 300 pixels wide makes the panel at
// least 336 wide.
constexpr int kAutoMargin = 16;  // round the instruments when the layout gives no size

// Splits on blanks, tabs and carriage returns, so a file with CRLF line ends reads like one with
// LF ends, and stops at the first '#'. There is no quoting, so a word never holds a blank; this is
// why `background` takes a file name without blanks. Runs of separators give no empty words.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c == '#') break;
    if (c == ' ' || c == '\t' || c == '\r') {
      if (!word.empty()) words.push_back(std::move(word)), word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Holds the file name by reference, so the name must outlive the Reader; ParseLayout's parameter
// does. ParseLayout increments `line` before it splits each line, so messages count lines from 1.
struct Reader {
  const std::string& name;
  int line = 0;

  // The file's words appear in messages as the helper shows outside text:
  // a NUL or an escape sequence in a layout reaches no terminal.
  [[noreturn]] void Fail(const std::string& message) const {
    throw LayoutError(files::Printable(name + ":" + std::to_string(line) + ": " + message));
  }

  // A whole number of pixels from `low` to kMaxPanelPixels.
  int Pixels(const std::string& word, const char* what, int low) const {
    // ParseNumber also accepts hex, nan and inf. The floor comparison rejects fractions and nan,
    // because nan never equals its floor, and the upper bound rejects inf. So "0x14" gives 20,
    // while "20.5" and "nan" fail.
    const auto v = ParseNumber(word);
    if (!v || *v != std::floor(*v) || *v < low || *v > kMaxPanelPixels)
      Fail("bad " + std::string(what) + " '" + word + "': expected a whole number of pixels from " +
           std::to_string(low) + " to " + std::to_string(kMaxPanelPixels));
    return static_cast<int>(*v);
  }

  double Positive(const std::string& word, const char* what, double high) const {
    const auto v = ParseNumber(word);
    // The negated comparison rejects nan as well as zero and negative values. The message shows
    // the upper bound cut to a whole number.
    if (!v || !(*v > 0) || *v > high)
      Fail("bad " + std::string(what) + " '" + word + "': expected a number above 0, at most " +
           std::to_string(static_cast<int>(high)));
    return *v;
  }
};

// Only letters, digits, '.', '_' and '-' are allowed, so a layout cannot reach outside the module
// folder through a slash. "." and ".." are made only of allowed characters, yet they name folders,
// so they are refused first.
bool IsModuleName(const std::string& word) {
  if (word.empty() || word == "." || word == "..") return false;
  return std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

}  // namespace

Layout ParseLayout(std::string_view text, const std::string& name, const std::string& dir) {
  Layout layout;
  layout.name = name;
  layout.dir = dir;
  Reader r{name};
  // Remembers the line of each module's first `gauge` statement, so that a second statement for
  // the same module is refused with that line number.
  std::map<std::string, int> placed;  // module -> line
  // 0 means no `panel` statement has been seen yet. That works because lines count from 1.
  int panel_line = 0;
  // A byte-order mark, as some editors put before UTF-8 text, is not part
  // of the first statement.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  size_t start = 0;
  // Using `<=` lets the last line be read whether or not the text ends in a newline. Text ending
  // in '\n' yields one more empty line, which Words returns as no words, and the loop skips it.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++r.line;
    const std::vector<std::string> w = Words(text.substr(start, end - start));
    // Moves past the newline. On the last line this sets start to size + 1, which ends the loop.
    start = end + 1;
    if (w.empty()) continue;
    const std::string& key = w[0];
    if (key == "panel") {
      if (w.size() != 3) r.Fail("expected 'panel WIDTH HEIGHT'");
      // A repeated statement is an error that names the first line; a later statement never
      // silently replaces an earlier one.
      if (panel_line) r.Fail("the panel's size is already given at line " + std::to_string(panel_line));
      panel_line = r.line;
      layout.width = r.Pixels(w[1], "panel width", 1);
      layout.height = r.Pixels(w[2], "panel height", 1);
    } else if (key == "background") {
      if (w.size() != 2) r.Fail("expected 'background FILE' (a file name without blanks)");
      if (layout.background)
        r.Fail("the background is already given at line " + std::to_string(layout.background_line));
      layout.background = w[1];
      layout.background_line = r.line;
    } else if (key == "resolution") {
      if (w.size() != 2) r.Fail("expected 'resolution PIXELS_PER_MM'");
      if (layout.resolution)
        r.Fail("the resolution is already given at line " + std::to_string(layout.resolution_line));
      // The resolution must be above 0 and at most 100 panel pixels per millimetre.
      layout.resolution = r.Positive(w[1], "resolution", 100);
      layout.resolution_line = r.line;
    } else if (key == "gauge") {
      // A gauge line has either 5 words, "gauge NAME at X Y", or 7 words, with "width W" appended.
      // Any other count, or a misplaced "at" or "width", gets the usage message.
      if (!(w.size() == 5 || w.size() == 7) || w[2] != "at" || (w.size() == 7 && w[5] != "width"))
        r.Fail("expected 'gauge NAME at X Y [width W]'");
      if (!IsModuleName(w[1]))
        r.Fail("bad module name '" + w[1] +
               "': a name of the module folder (letters, digits, '.', '_', '-'), not a path");
      if (auto it = placed.find(w[1]); it != placed.end())
        r.Fail(w[1] + " is already on the panel at line " + std::to_string(it->second));
      LayoutGauge g;
      g.module = w[1];
      g.line = r.line;
      // X and Y must be whole pixels from 0 upward, while an explicit width may be fractional.
      g.x = r.Pixels(w[3], "x", 0);
      g.y = r.Pixels(w[4], "y", 0);
      if (w.size() == 7) g.width = r.Positive(w[6], "width", kMaxPanelPixels);
      placed[g.module] = r.line;
      layout.gauges.push_back(std::move(g));
    } else {
      r.Fail("unknown statement '" + key + "' (expected panel, background, resolution or gauge)");
    }
  }
  // This is checked only after the whole file has been read, so errors on individual lines are
  // reported first. The message names the file but no line.
  if (layout.gauges.empty()) {
    throw LayoutError(files::Printable(name) + ": no instrument: add a line 'gauge NAME at X Y [width W]'");
  }
  return layout;
}

Layout LoadLayout(const std::string& path) {
  std::string text;
  try {
    // ReadFile enforces the kMaxLayoutBytes limit. Its FileError is rethrown as a LayoutError, so
    // callers catch a single error type.
    text = files::ReadFile(path, kMaxLayoutBytes, "layout");
  } catch (const files::FileError& e) {
    throw LayoutError(e.what());
  }
  // Splits only at '/'. "panels/cockpit.layout" gives the name "cockpit.layout" and the folder
  // "panels"; a bare file name gives the folder "", meaning the current one.
  const size_t slash = path.find_last_of('/');
  return ParseLayout(text, slash == std::string::npos ? path : path.substr(slash + 1),
                     slash == std::string::npos ? "" : path.substr(0, slash));
}

Placement Place(const Layout& layout, const LayoutGauge& gauge, int bitmap_width, int bitmap_height, int size_mm,
                std::optional<PanelSize> background, std::optional<double> default_width) {
  auto fail = [&](const std::string& message) {
    throw LayoutError(files::Printable(layout.name + ":" + std::to_string(gauge.line) + ": " + message));
  };
  // A picture with no width or height would make the scale below a division by zero.
  if (bitmap_width <= 0 || bitmap_height <= 0) fail(gauge.module + " has no picture to place");
  double width = 0;
  if (gauge.width) {
    width = *gauge.width;
  } else if (layout.resolution) {
    // For example, an instrument with size_mm 80 at resolution 3.5 is 280 panel pixels wide.
    width = size_mm * *layout.resolution;
  } else if (default_width) {
    width = *default_width;
  } else {
    fail(gauge.module +
         " has no width, the layout no resolution and the instrument no profile: add 'width W' or a line "
         "'resolution PIXELS_PER_MM'");
  }
  Placement p;
  p.x = gauge.x;
  p.y = gauge.y;
  // The scale comes from the width alone, which keeps the aspect ratio: a 400 x 200 bitmap placed
  // 300 wide gets scale 0.75 and a height of 150.
  p.scale = width / bitmap_width;
  const double height = bitmap_height * p.scale;
  // These checks use the unrounded size, and the negated comparisons also catch nan and infinite
  // sizes. Both happen before lround, so the rounded values always fit in an int.
  if (!(height <= kMaxPanelPixels) || !(width <= kMaxPanelPixels) || gauge.x + width > kMaxPanelPixels ||
      gauge.y + height > kMaxPanelPixels)
    fail(gauge.module + " would reach beyond " + std::to_string(kMaxPanelPixels) + " pixels");
  p.width = static_cast<int>(std::lround(width));
  p.height = static_cast<int>(std::lround(height));
  // Smaller, its picture is a smudge and its knobs cannot be hit (a click
  // maps to instrument pixels through the scale: below one panel pixel,
  // the one pixel it is drawn on would stand for parts beyond the
  // instrument).
  if (width < kMinGaugePixels || height < kMinGaugePixels)
    fail(gauge.module + " would be " + FormatNumber(width) + " x " + FormatNumber(height) +
         " pixels: too small to see or click (at least " + std::to_string(kMinGaugePixels) +
         " across and down; give a larger width" + (gauge.width ? "" : " or resolution") + ")");
  // The panel is as large as stated, or as the background: an instrument
  // must lie wholly on it (without either, the panel grows to fit).
  std::optional<PanelSize> panel = background;
  // Names the size the instrument must fit inside, for the message below. A stated panel size
  // takes precedence over the background's size.
  std::string what = "the background's";
  if (layout.width && layout.height) {
    panel = PanelSize{*layout.width, *layout.height};
    what = "the panel's";
  }
  // Uses the rounded size. For example, a 300 x 150 instrument at x 1200 does not fit on a stated
  // 1400 x 700 panel, because 1200 + 300 exceeds 1400.
  if (panel && (gauge.x + p.width > panel->width || gauge.y + p.height > panel->height))
    fail(gauge.module + " at " + std::to_string(gauge.x) + " " + std::to_string(gauge.y) + ", " +
         std::to_string(p.width) + " x " + std::to_string(p.height) + " pixels, reaches beyond " + what + " " +
         std::to_string(panel->width) + " x " + std::to_string(panel->height) + ": the panel would cut it off");
  return p;
}

PanelSize SizeOf(const Layout& layout, const std::vector<Placement>& placements, std::optional<PanelSize> background) {
  if (layout.width && layout.height) return {*layout.width, *layout.height};
  if (background) return *background;
  PanelSize s;
  for (const Placement& p : placements) {
    // Placement positions are doubles, so they are rounded up before the width and the margin are
    // added.
    s.width = std::max(s.width, static_cast<int>(std::ceil(p.x)) + p.width + kAutoMargin);
    s.height = std::max(s.height, static_cast<int>(std::ceil(p.y)) + p.height + kAutoMargin);
  }
  // With no placements the size stays 0, and the clamp raises it to 1; the clamp also caps the
  // size at kMaxPanelPixels.
  s.width = std::clamp(s.width, 1, kMaxPanelPixels);
  s.height = std::clamp(s.height, 1, kMaxPanelPixels);
  return s;
}

std::optional<LayoutHit> HitTest(const std::vector<Placement>& placements, double panel_x, double panel_y) {
  // Counts down from the last placement, the one drawn on top, so that of two overlapping
  // instruments the upper one gets the point. The `i-- > 0` form stops at index 0 without wrapping
  // around.
  for (size_t i = placements.size(); i-- > 0;) {
    const Placement& p = placements[i];
    if (!p.Contains(panel_x, panel_y)) continue;
    LayoutHit hit;
    hit.gauge = i;
    // The offset into the placement is divided by the scale and then floored. At scale 0.75, a
    // point 30 panel pixels to the right of the corner lands on instrument pixel 40.
    hit.x = static_cast<int>(std::floor((panel_x - p.x) / p.scale));
    hit.y = static_cast<int>(std::floor((panel_y - p.y) / p.scale));
    return hit;
  }
  return std::nullopt;
}

}  // namespace host
