/*
 * Builds one picture with a row per instrument module and a column per state it is shown in.
 * RenderContactSheet orders the modules, builds each row's list of Shots, and Take renders each
 * shot in a PanelHost of its own, loaded afresh. The pictures are written pixel by pixel into a
 * cairo RGB24 surface, cairo draws the title and captions over them, and the surface is copied
 * back into an Image. Each picture's box is recorded with its module and label, so a caller can
 * find a shot on the sheet.
 */
#include "contact_sheet.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>

#include "instrument_profile.h"
#include "labels.h"
#include "panel_host.h"

namespace host::render {
namespace {

// Take scales each picture so its larger side is this long: a 400 by 250 instrument gets scale
// 0.5, comes out 200 by 125, and is centred in the 200 square cell.
constexpr double kCell = 200;       // the largest side of a picture in a cell
// The caption's baseline sits 18 pixels below the cell, inside this band.
constexpr double kLabelSpace = 34;  // under it
constexpr double kGap = 14;
// Module names are cut to 10 pixels less than this, so they stay clear of the first cell.
constexpr double kHeader = 150;  // instrument names, left
constexpr double kTitle = 46;
constexpr double kMargin = 16;

// One cell's state: settings put on after the profile's base ones, night lighting, and a failure
// key, where 0 means no failure because Take only sets a nonzero key.
struct Shot {
  std::string label;
  ProfileSettings sets;
  bool night = false;
  int failure = 0;
};

// One cell: a fresh host, the module loaded, set, started and run.
Image Take(const std::string& path, const ProfileSettings& base, const Shot& shot) {
  PanelHost host;
  host.trace().enabled = false;
  Gauge& g = host.Load(path);
  ApplySettings(host, base);
  ApplySettings(host, shot.sets);
  if (shot.failure) host.SetFailure(shot.failure, true);
  host.SetNight(shot.night);
  g.Start();
  for (int i = 0; i < 3; ++i) g.Cycle();
  RenderOptions options;
  options.night = shot.night;
  options.scale = kCell / std::max(g.width(), g.height());
  return RenderFrame(g.frame(), options);  // a renderer of its own: the bitmaps go with the host
}

// Loads the module into a throwaway host only to ask which failure keys it lists, so each module
// is loaded once more than it has cells.
std::vector<int> FailureKeys(const std::string& path) {
  PanelHost host;
  host.trace().enabled = false;
  host.Load(path);
  return host.FailureKeys();
}

// Deleter for both cairo objects, so the surface and context are released on every exit from
// RenderContactSheet, including the throws.
struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

// Text centred under a cell, cut with an ellipsis to the cell's width.
void Caption(cairo_t* cr, std::string text, double x, double y, double width) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  // Each pass cuts four characters and adds three dots, one shorter per pass: "abcdefgh" becomes
  // "abcd...", then "abc...", down to four characters, which may still be wider than the cell.
  while (e.x_advance > width && text.size() > 4) {
    text.erase(text.size() - 4);
    text += "...";
    cairo_text_extents(cr, text.c_str(), &e);
  }
  // Half the spare width goes left; when the text still overflows, the offset is negative and it
  // spills left of x.
  cairo_move_to(cr, x + (width - e.x_advance) / 2, y);
  cairo_show_text(cr, text.c_str());
}

}  // namespace

ContactSheet RenderContactSheet(const std::string& module_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // With the error_code overload a missing or unreadable path gives false instead of throwing.
  if (!fs::is_directory(module_dir, ec)) throw std::runtime_error("no module folder '" + module_dir + "'");
  // The instruments with a profile in their panel order, then any other
  // module by name.
  std::vector<std::pair<std::string, const InstrumentProfile*>> modules;
  std::set<std::string> seen;
  for (const RegisteredProfile& r : Profiles()) {
    const fs::path p = fs::path(module_dir) / (std::string(r.profile->module) + ".so");
    // The file name goes into seen so the folder scan below does not add a profiled module a
    // second time.
    if (fs::is_regular_file(p)) modules.emplace_back(p.string(), r.profile), seen.insert(p.filename().string());
  }
  std::vector<std::string> others;
  // A failing scan leaves no entries, so with no profiled modules either the empty check below
  // throws.
  for (const auto& e : fs::directory_iterator(module_dir, ec))
    if (e.is_regular_file() && e.path().extension() == ".so" && !seen.count(e.path().filename().string()))
      others.push_back(e.path().string());
  // All paths share the folder, so sorting the full paths orders them by file name.
  std::sort(others.begin(), others.end());
  for (const std::string& p : others) modules.emplace_back(p, nullptr);
  if (modules.empty()) throw std::runtime_error("no modules (*.so) in folder '" + module_dir + "'");

  // Every row's shots: the values by day, then the mid value by night and
  // under each failure.
  struct Row {
    std::string name;
    std::vector<Shot> shots;
    std::vector<Image> pictures;
  };
  std::vector<Row> rows;
  size_t columns = 0;
  for (const auto& [path, known] : modules) {
    Row row;
    row.name = ModuleName(path);
    const ProfileSettings base = known ? known->base : ProfileSettings{};
    // Used when there is no profile or it gives no sheet shots: one day cell with no settings
    // beyond the base.
    Shot mid{"as loaded", {}};
    if (known && !known->sheet.empty()) {
      for (const SheetShot& v : known->sheet) row.shots.push_back({v.label, v.settings});
      // The mid shot is the second sheet shot, or the first when there is only one: one shot gives
      // min(1, 0) = 0. Night and failure cells reuse its label and settings.
      mid = row.shots.at(std::min<size_t>(1, row.shots.size() - 1));
    } else {
      row.shots.push_back(mid);
    }
    row.shots.push_back({"night, " + mid.label, mid.sets, true});
    for (int key : FailureKeys(path))
      row.shots.push_back({"failure " + std::to_string(key) + ", " + mid.label, mid.sets, false, key});
    for (const Shot& s : row.shots) row.pictures.push_back(Take(path, base, s));
    // The sheet is as wide as the longest row; shorter rows leave their last columns empty.
    columns = std::max(columns, row.shots.size());
    rows.push_back(std::move(row));
  }

  // Two rows of five shots give width 32 + 150 + 5 * 214 = 1252 and height 32 + 46 + 2 * 248 =
  // 574.
  const double pitch_x = kCell + kGap, pitch_y = kCell + kLabelSpace + kGap;
  const int width = static_cast<int>(std::ceil(kMargin * 2 + kHeader + columns * pitch_x));
  const int height = static_cast<int>(std::ceil(kMargin * 2 + kTitle + rows.size() * pitch_y));
  // RGB24 keeps one 32-bit word a pixel as 0xXXRRGGBB, the same layout as Image pixels, so
  // pictures are copied word for word.
  std::unique_ptr<cairo_surface_t, SurfaceFree> surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  std::unique_ptr<cairo_t, SurfaceFree> holder(cairo_create(surface.get()));
  cairo_t* cr = holder.get();
  cairo_set_source_rgb(cr, 0.14, 0.15, 0.16);
  cairo_paint(cr);
  LabelFont(cr, 20, true);
  cairo_set_source_rgb(cr, 0.95, 0.95, 0.92);
  cairo_move_to(cr, kMargin, kMargin + 22);
  cairo_show_text(cr, "Every instrument: telling values by day, by night, under each failure it responds to");

  ContactSheet sheet;
  for (size_t r = 0; r < rows.size(); ++r) {
    const double top = kMargin + kTitle + r * pitch_y;
    LabelFont(cr, 14, true);
    cairo_set_source_rgb(cr, 0.95, 0.95, 0.92);
    Caption(cr, rows[r].name, kMargin, top + kCell / 2, kHeader - 10);
    for (size_t c = 0; c < rows[r].shots.size(); ++c) {
      const Image& p = rows[r].pictures[c];
      const double left = kMargin + kHeader + c * pitch_x;
      const int px = static_cast<int>(left + (kCell - p.width) / 2),
                py = static_cast<int>(top + (kCell - p.height) / 2);
      // Flush before touching the surface's memory and mark it dirty after, so cairo's drawing and
      // the direct writes stay in step; the caption drawn next lands on top.
      cairo_surface_flush(surface.get());
      unsigned char* data = cairo_image_surface_get_data(surface.get());
      const int stride = cairo_image_surface_get_stride(surface.get());
      // Rows and columns falling outside the sheet are skipped; px and py were truncated from the
      // centring.
      for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
          if (py + y >= 0 && py + y < height && px + x >= 0 && px + x < width)
            reinterpret_cast<uint32_t*>(data + static_cast<size_t>(py + y) * stride)[px + x] =
                p.pixels[static_cast<size_t>(y) * p.width + x];
      cairo_surface_mark_dirty(surface.get());
      const Shot& s = rows[r].shots[c];
      LabelFont(cr, 12, false);
      if (s.failure)
        cairo_set_source_rgb(cr, 1.0, 0.55, 0.45);
      else if (s.night)
        cairo_set_source_rgb(cr, 0.95, 0.8, 0.55);
      else
        cairo_set_source_rgb(cr, 0.85, 0.85, 0.82);
      Caption(cr, s.label, left, top + kCell + 18, kCell);
      // The recorded box is the picture's own size, not the whole cell square.
      sheet.cells.push_back({rows[r].name, s.label, px, py, p.width, p.height});
    }
  }
  cairo_surface_flush(surface.get());
  sheet.image.width = width;
  sheet.image.height = height;
  sheet.image.pixels.resize(static_cast<size_t>(width) * height);
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      sheet.image.pixels[static_cast<size_t>(y) * width + x] =
          reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride)[x] & 0x00FFFFFFu;
  return sheet;
}

}  // namespace host::render
