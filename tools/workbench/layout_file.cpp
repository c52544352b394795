// The layout view of the workbench: the panel as the layout file lays it
// out, saved back when the page moves instruments, and read again (with the
// scenario file) when either changes on disk.
#include "layout_file.h"

#include <algorithm>
#include <map>
#include <set>

#include "files.h"
#include "instrument_profile.h"
#include "panel_layout.h"
#include "workbench.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace workbench {

namespace {

// Where each word of a layout line starts and how long it is; a comment
// ends the words, as the reader has it.
std::vector<std::pair<size_t, size_t>> WordSpans(std::string_view line) {
  // Spaces, tabs and CR separate words, and the first '#' stops the scan even inside a word, so
  // `x#y` gives only `x`. Example: `gauge A at 10 20 # c` gives the spans (0,5), (6,1), (8,2),
  // (11,2) and (14,2).
  std::vector<std::pair<size_t, size_t>> spans;
  size_t i = 0;
  while (i < line.size() && line[i] != '#') {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < line.size() && line[i] != '#' && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    spans.emplace_back(start, i - start);
  }
  return spans;
}

// `gauge NAME at X Y [width W]` with the move's numbers.
std::string MovedLine(std::string_view line, const LayoutMove& move) {
  const auto w = WordSpans(line);
  std::string out(line);
  // Only the five-word form and the seven-word form with a width are edited here.
  if (w.size() != 5 && w.size() != 7) return out;  // the reader refuses it later, at its line
  auto replace = [&](size_t word, const std::string& with) { out.replace(w[word].first, w[word].second, with); };
  // The width goes first, then Y, then X, because each edit shifts only the text to its right and
  // leaves the earlier spans valid. Example: `gauge A at 10 20` with x 5, y 7 and width 300
  // becomes `gauge A at 10 20 width 300`, then `gauge A at 10 7 width 300`, then `gauge A at 5 7
  // width 300`.
  if (move.width) {
    if (w.size() == 7)
      replace(6, std::to_string(*move.width));
    else
      out.insert(w[4].first + w[4].second, " width " + std::to_string(*move.width));
  }
  replace(4, std::to_string(move.y));
  replace(3, std::to_string(move.x));
  return out;
}

// A layout read from `text` as LoadLayout reads the file at `path`.
host::Layout ParseAt(const std::string& path, std::string_view text) {
  // Passes the part after the last '/' and the part before it; a path without '/' passes itself
  // and an empty string.
  const size_t slash = path.find_last_of('/');
  return host::ParseLayout(text, slash == std::string::npos ? path : path.substr(slash + 1),
                           slash == std::string::npos ? "" : path.substr(0, slash));
}

}  // namespace

std::string MoveInLayout(std::string_view text, const host::Layout& layout, const std::vector<LayoutMove>& moves) {
  // Moves are keyed by the layout line of the instrument they name, so two moves for one module
  // keep only the last. A module the layout does not place throws before any text is built.
  std::map<int, const LayoutMove*> by_line;
  for (const LayoutMove& m : moves) {
    const auto g = std::find_if(layout.gauges.begin(), layout.gauges.end(),
                                [&](const host::LayoutGauge& each) { return each.module == m.module; });
    if (g == layout.gauges.end())
      throw host::LayoutError(host::files::Printable(layout.name + ": " + m.module +
                                                     " is not placed by the layout file, so it cannot be moved"));
    by_line[g->line] = &m;
  }
  std::string out;
  size_t start = 0;
  // Copying these three bytes through and starting after them keeps the first line numbered 1, as
  // the reader numbers it.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {  // not part of the first line, as the reader has it
    out += text.substr(0, 3);
    start = 3;
  }
  // Lines are counted from 1 and matched against each gauge's `line`. `start <= size` gives a text
  // ending in '\n' a last empty line without a newline, so the output ends as the input did:
  // "a\nb\n" splits into "a", "b" and "" and is written back as "a\nb\n". The CR of a CRLF line
  // stays in `l`, and the edit keeps it because WordSpans skips it.
  for (int line = 1; start <= text.size(); ++line) {
    size_t end = text.find('\n', start);
    const bool newline = end != std::string_view::npos;
    if (!newline) end = text.size();
    const std::string_view l = text.substr(start, end - start);
    const auto moved = by_line.find(line);
    out += moved == by_line.end() ? std::string(l) : MovedLine(l, *moved->second);
    if (newline) out += '\n';
    start = end + 1;
  }
  return out;
}

FileStamp StampOf(const std::string& path) {
  FileStamp s;
  // An empty path or any filesystem error leaves `known` false. The size is read only after the
  // time was read.
  if (path.empty()) return s;
  std::error_code ec;
  s.mtime = fs::last_write_time(path, ec);
  if (ec) return s;
  s.size = fs::file_size(path, ec);
  s.known = !ec;
  return s;
}

bool ChangedAndSettled(const FileStamp& now, const FileStamp& last) {
  if (!now.known) return false;  // gone for a moment (an editor replacing it): the old one stays
  if (last.known && now.mtime == last.mtime && now.size == last.size) return false;
  // A changed stamp counts only once its modification time is at least 300 ms old on the file
  // clock; until then this returns false and the next poll looks again. A known stamp after an
  // unknown one always counts as changed.
  return fs::file_time_type::clock::now() - now.mtime >= std::chrono::milliseconds(300);
}

// ------------------------------------------------------------ the workbench

json Workbench::PlaceLayout(const host::Layout& layout, std::optional<host::PanelSize> background) {
  // Placing runs under the state lock because it reads each gauge's size from the host. Gauges not
  // found or without a width are skipped, so `gauges` may list fewer than the layout places.
  // host::Place may throw, and the lock is then released. The panel size is worked out after the
  // lock from the placements gathered.
  std::vector<host::Placement> placements;
  json gauges = json::array();
  {
    std::lock_guard lock(mutex_);
    for (const host::LayoutGauge& lg : layout.gauges) {
      host::Gauge* g = host_->FindGauge(lg.module);
      if (!g || g->width() <= 0) continue;  // not loaded: the page lists it
      const host::Placement p = host::Place(layout, lg, g->width(), g->height(), g->header().size_mm, background,
                                            host::DefaultLayoutWidth(lg.module));
      placements.push_back(p);
      gauges.push_back({{"name", lg.module},
                        {"line", lg.line},
                        {"x", p.x},
                        {"y", p.y},
                        {"width", p.width},
                        {"height", p.height},
                        {"scale", p.scale}});
    }
  }
  const host::PanelSize size = host::SizeOf(layout, placements, background);
  return {{"name", layout.name}, {"width", size.width}, {"height", size.height}, {"gauges", gauges}};
}

json Workbench::LayoutInfo() {
  std::optional<host::Layout> layout;
  std::optional<host::PanelSize> bg;
  std::string error;
  {
    // The layout and background are copied under the watched-files lock, which TakeLayout also
    // uses to replace them. PlaceLayout then runs after that lock is released, so the state lock
    // is never taken while the watched lock is held.
    std::lock_guard lock(watched_.mutex);
    layout = options_.layout;
    if (options_.layout_background)
      bg = host::PanelSize{options_.layout_background->width, options_.layout_background->height};
    error = watched_.layout_error;
  }
  if (!layout) return {{"layout", nullptr}};
  json info = PlaceLayout(*layout, bg);
  info["background"] = bg.has_value();
  info["file"] = !options_.layout_path.empty();  // may be saved
  info["error"] = error;
  return {{"layout", info}};
}

std::string Workbench::LayoutBackgroundPng() {
  std::lock_guard lock(watched_.mutex);
  if (!options_.layout_background) return "";
  // The PNG is encoded on the first call and kept until TakeLayout clears it for a new background.
  if (background_png_.empty()) background_png_ = EncodePng(*options_.layout_background);
  return background_png_;
}

void Workbench::CheckLayout(const host::Layout& layout, const std::optional<host::render::Image>& background) {
  // The set of instruments is fixed while running. Every placed module must be one the workbench
  // started with, and every started module must still be placed, or the layout is refused.
  // PlaceLayout is called only for its throws; its JSON is dropped.
  std::set<std::string> running(options_.modules.begin(), options_.modules.end());
  std::set<std::string> placed;
  for (const host::LayoutGauge& g : layout.gauges) {
    placed.insert(g.module);
    if (!running.count(g.module))
      throw host::LayoutError(
          host::files::Printable(layout.name + ":" + std::to_string(g.line) + ": " + g.module +
                                 " is not on the running panel: start the workbench again to add an instrument"));
  }
  for (const std::string& m : running)
    if (!placed.count(m))
      throw host::LayoutError(host::files::Printable(
          layout.name + ": " + m +
          " is no longer placed: start the workbench again to take an instrument off the panel"));
  std::optional<host::PanelSize> size;
  if (background) size = host::PanelSize{background->width, background->height};
  PlaceLayout(layout, size);  // throws at the line of an instrument that cannot stand there
}

void Workbench::TakeLayout(host::Layout layout, std::optional<host::render::Image> background, const FileStamp& stamp) {
  {
    // Two counters move: layout_version under the watched lock, reported by FilesState, then
    // panel_version_ under the state lock. The two locks are taken one after the other, never
    // nested.
    std::lock_guard lock(watched_.mutex);
    options_.layout = std::move(layout);
    options_.layout_background = std::move(background);
    background_png_.clear();
    watched_.layout = stamp;
    watched_.layout_error.clear();
    ++watched_.layout_version;
  }
  std::lock_guard lock(mutex_);
  ++panel_version_;  // the page asks for the panel again, with its places
}

void Workbench::SaveLayout(const std::vector<LayoutMove>& moves) {
  // The steps are read, parse as it stands, edit, parse again, load the background, check, then
  // write. Any failure before WriteFile leaves the file untouched. The status tells which step
  // failed: 409 for the file on disk, 400 for the moves, 500 for the write. Holding `saving` keeps
  // ReloadFiles from taking the file while it is rewritten.
  const std::string& path = options_.layout_path;
  if (path.empty() || !options_.layout)
    throw RequestError(409, "the workbench was started without a layout file (--layout): there is none to save");
  std::lock_guard saving(watched_.saving);
  std::string text;
  try {
    text = host::files::ReadFile(path, host::kMaxLayoutBytes, "layout");
  } catch (const host::files::FileError& e) {
    throw RequestError(409, e.what());
  }
  host::Layout before, after;
  try {
    before = ParseAt(path, text);
  } catch (const host::LayoutError& e) {
    throw RequestError(409,
                       std::string("the layout file does not read as it stands, so it is left alone: ") + e.what());
  }
  std::string moved;
  std::optional<host::render::Image> background;
  try {
    moved = MoveInLayout(text, before, moves);
    after = ParseAt(path, moved);
    if (after.background) background = host::render::LoadBackground(after);
    CheckLayout(after, background);
  } catch (const host::LayoutError& e) {
    throw RequestError(400, e.what());  // nothing written
  }
  try {
    host::files::WriteFile(path, moved);
  } catch (const host::files::FileError& e) {
    throw RequestError(500, e.what());
  }
  const std::string name = after.name;
  // The stamp is taken after the write, so the next ReloadFiles finds the saved file already in
  // use and does not read it again.
  TakeLayout(std::move(after), std::move(background), StampOf(path));
  std::lock_guard lock(mutex_);
  Note("layout saved to " + name);
}

int Workbench::ReloadFiles() {
  // Counts how many of the two files were taken in use, 0 to 2.
  int taken = 0;
  std::lock_guard saving(watched_.saving);
  if (!options_.layout_path.empty() && options_.layout) {
    const FileStamp now = StampOf(options_.layout_path);
    FileStamp last;
    {
      std::lock_guard lock(watched_.mutex);
      last = watched_.layout;
    }
    if (ChangedAndSettled(now, last)) {
      try {
        host::Layout layout = host::LoadLayout(options_.layout_path);
        std::optional<host::render::Image> background;
        if (layout.background) background = host::render::LoadBackground(layout);
        CheckLayout(layout, background);
        const std::string name = layout.name;
        TakeLayout(std::move(layout), std::move(background), now);
        std::lock_guard lock(mutex_);
        Note("layout " + name + " read again (the file changed)");
        ++taken;
      } catch (const host::LayoutError& e) {
        // Recording `now` on failure stops the same broken text from being parsed at every poll
        // until the file changes again. layout_version stays as it was, so the page keeps the old
        // layout and shows the error.
        std::lock_guard lock(watched_.mutex);
        watched_.layout = now;
        watched_.layout_error = e.what();
      }
    }
  }
  if (!options_.scenario_path.empty()) {
    const FileStamp now = StampOf(options_.scenario_path);
    FileStamp last;
    {
      std::lock_guard lock(watched_.mutex);
      last = watched_.scenario;
    }
    bool flying;  // the page may have loaded another scenario meanwhile: that one stays
    {
      std::lock_guard lock(mutex_);
      flying = scenario_.name == options_.scenario_name;
    }
    // While the page flies another scenario, the stamp is left alone, so a change made meanwhile
    // is picked up once the file's scenario is flown again.
    if (ChangedAndSettled(now, last) && flying) {
      std::string error;
      try {
        LoadScenario(options_.scenario_name,
                     host::files::ReadFile(options_.scenario_path, host::files::SCENARIO_LIMIT, "scenario"));
        ++taken;
      } catch (const std::exception& e) {  // refused: the old flight goes on
        error = e.what();
      }
      // The stamp and error are set whether or not the load succeeded: a refused text is not
      // retried until it changes, and a good one clears the old error.
      std::lock_guard lock(watched_.mutex);
      watched_.scenario = now;
      watched_.scenario_error = error;
    }
  }
  return taken;
}

json Workbench::FilesState() {
  std::lock_guard lock(watched_.mutex);
  // All three values are read under one lock, so the errors and the version come from the same
  // moment.
  return {{"layout_error", watched_.layout_error},
          {"scenario_error", watched_.scenario_error},
          {"layout_version", watched_.layout_version}};
}

}  // namespace workbench
