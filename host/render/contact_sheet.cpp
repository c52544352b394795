/*
 * Builds one contact-sheet picture with a row of cells for each instrument module (.so) in a
 * folder. Modules listed in the instrument table come first, in table order, and show their own
 * day values; any other module follows by path and shows one "as loaded" cell. Every row then adds
 * its mid value by night and under each failure key its elements list. Take renders each cell in a
 * fresh PanelHost. The pictures are copied into a cairo RGB24 surface that also carries the
 * captions, and the surface is read back into the returned ContactSheet with each cell's place.
 */
#include "contact_sheet.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>

#include "labels.h"
#include "panel_host.h"

namespace host::render {
namespace {

using Settings = std::vector<std::pair<int, double>>;
// The value the "not a number" shots set for every variable they touch.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct SheetValue {
  std::string label;
  // Pairs of variable and value, handed in order to PanelHost::SetVar.
  Settings sets;
};

// The telling values of each instrument, in its own units; the second is
// the mid-scale value the night and failure cells show.
struct SheetInstrument {
  const char* module;
  // Set before every shot of the instrument, so a shot's own settings of the same variable win.
  Settings base;
  // Needs at least two entries: RenderContactSheet takes entry 1 with at(), which throws
  // std::out_of_range otherwise.
  std::vector<SheetValue> values;
};

const std::vector<SheetInstrument>& Instruments() {
  // A function-local static, built once on first use and never destroyed before exit, so the
  // SheetInstrument pointers kept in RenderContactSheet stay valid.
  static const std::vector<SheetInstrument> all = {
      {"ZT.KV-001",
       {},
       {{"0 ft", {{74, 0}}},
        {"16,000 ft", {{74, 16000}}},
        {"32,727 ft, one turn", {{74, 32727}}},
        {"-1,000 ft", {{74, -1000}}},
        {"50,000 ft", {{74, 50000}}},
        {"not a number", {{74, kNaN}}}}},
      {"VAZO_DUAL_DME",
       {},
       {{"0 NM, 0 kt", {{31, 0}, {32, 0}, {35, 0}, {36, 0}}},
        {"12.3 NM, 180 kt", {{31, 12.34}, {32, 180}, {35, 47.5}, {36, 210}}},
        {"99.9 NM, 999 kt", {{31, 99.94}, {32, 999}, {35, 5}, {36, 1000}}},
        {"-1 NM, -1 kt", {{31, -1}, {32, -1}, {35, -1}, {36, 100}}},
        {"150 NM, 12,000 kt", {{31, 150}, {32, 12000}, {35, 1e6}, {36, 20000}}},
        {"not a number", {{31, kNaN}, {32, kNaN}, {35, kNaN}, {36, kNaN}}}}},
      {"VAZO_HOEHE_FEIN",
       {{335, 2}},
       {{"0 m", {{74, 0}}},
        {"1,250 m, 1013", {{74, 1250}}},
        {"9,999 m, 999", {{74, 9999}, {75, 999}}},
        {"-50 m, -5.5", {{74, -50}, {75, -5.5}}},
        {"20,000 m, 10000", {{74, 20000}, {75, 10000}}},
        {"not a number", {{74, kNaN}, {75, kNaN}}}}},
      {"pyr.bkv-3",
       {{49, 1}},
       {{"heading 0, bearings 0", {{81, 0}, {25, -180 * 182.042}, {59, 0}}},
        {"heading 120, VOR 1 90, VOR 2 300", {{81, 120}, {25, 90 * 182.042}, {59, 300}}},
        {"heading 359.9", {{81, 359.9}, {25, 179.9 * 182.042}, {59, 359.9}}},
        {"heading -90", {{81, -90}, {25, -270 * 182.042}, {59, -90}}},
        {"heading 720, bearing 450", {{81, 720}, {25, 90 * 182.042}, {59, 450}}},
        {"not a number", {{81, kNaN}, {25, kNaN}, {59, kNaN}}}}},
      {"Qx.Morvane.Rpm",
       {},
       {{"0 %", {{170, 0}, {135, 0}}},
        {"55 % and 80 %", {{170, 8192}, {135, 80 * 16384.0 / 110}}},
        {"110 %", {{170, 16384}, {135, 16384}}},
        {"-10 %", {{170, -1489}, {135, -1489}}},
        {"150 %", {{170, 22341}, {135, 22341}}},
        {"not a number", {{170, kNaN}, {135, kNaN}}}}},
      {"Qx.Morvane.Radalt",
       {{2, 0}},
       {{"0 m", {{73, 0}}},
        {"250 m", {{73, 250}}},
        {"1,500 m", {{73, 1500}}},
        {"below ground", {{73, -50}}},
        {"2,500 m", {{73, 2500}}},
        {"not a number", {{73, kNaN}}}}},
  };
  return all;
}

// Sizes in sheet pixels. A column is kCell + kGap = 214 wide and a row kCell + kLabelSpace + kGap
// = 248 high.
constexpr double kCell = 200;       // the largest side of a picture in a cell
constexpr double kLabelSpace = 34;  // under it
constexpr double kGap = 14;
constexpr double kHeader = 150;  // instrument names, left
constexpr double kTitle = 46;
constexpr double kMargin = 16;

struct Shot {
  std::string label;
  Settings sets;
  bool night = false;
  // 0 for no failure, otherwise the key passed to SetFailure.
  int failure = 0;
};

// One cell: a fresh host, the module loaded, set, started and run.
Image Take(const std::string& path, const Settings& base, const Shot& shot) {
  // A new host per cell, so no variables, failures or night setting carry over from one cell to
  // the next.
  PanelHost host;
  host.trace().enabled = false;
  Gauge& g = host.Load(path);
  for (const auto& [t, v] : base) host.SetVar(t, v);
  // Applied after the base settings, so a shot's value replaces the base value for the same
  // variable.
  for (const auto& [t, v] : shot.sets) host.SetVar(t, v);
  if (shot.failure) host.SetFailure(shot.failure, true);
  host.SetNight(shot.night);
  g.Start();
  // The frame is taken only after Start and three cycles.
  for (int i = 0; i < 3; ++i) g.Cycle();
  RenderOptions options;
  options.night = shot.night;
  // Scales the gauge's larger side to kCell. A 400 x 300 gauge gets 0.5 and a 200 x 150 picture.
  options.scale = kCell / std::max(g.width(), g.height());
  return RenderFrame(g.frame(), options);  // a renderer of its own: the bitmaps go with the host
}

// Loads the module into a throwaway host only to read the failure lists. A list ends at a zero key
// or after MAX_FAILURES entries. The set drops duplicates and sorts the keys, so failure cells
// come in ascending key order.
std::vector<int> FailureKeys(const std::string& path) {
  PanelHost host;
  host.trace().enabled = false;
  Gauge& g = host.Load(path);
  std::set<int> keys;
  for (const ElementState* e : g.Elements())
    if (const gauge::FailureRecord* f = e->element->failure_list)
      for (int i = 0; i < Gauge::MAX_FAILURES && f[i].failure_key != 0; ++i) keys.insert(f[i].failure_key);
  return {keys.begin(), keys.end()};
}

// One deleter type for both unique_ptrs. The overload is picked by the pointer type.
struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

// Text centred under a cell, cut with an ellipsis to the cell's width.
void Caption(cairo_t* cr, std::string text, double x, double y, double width) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  // Each pass cuts four bytes and adds three dots, so the text shrinks by one byte: "abcdefgh"
  // becomes "abcd..." and then "abc...". It stops once the text fits or is four bytes or fewer.
  while (e.x_advance > width && text.size() > 4) {
    text.erase(text.size() - 4);
    text += "...";
    cairo_text_extents(cr, text.c_str(), &e);
  }
  // y is the baseline. Centring uses the advance, not the ink extents.
  cairo_move_to(cr, x + (width - e.x_advance) / 2, y);
  cairo_show_text(cr, text.c_str());
}

}  // namespace

ContactSheet RenderContactSheet(const std::string& module_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The error_code overload turns an unreadable path into false rather than an exception.
  if (!fs::is_directory(module_dir, ec)) throw std::runtime_error("no module folder '" + module_dir + "'");
  // The known instruments in their order, then any other module by name.
  std::vector<std::pair<std::string, const SheetInstrument*>> modules;
  std::set<std::string> seen;
  for (const SheetInstrument& s : Instruments()) {
    const fs::path p = fs::path(module_dir) / (std::string(s.module) + ".so");
    // Records the file name, so the directory scan below skips the modules already taken.
    if (fs::is_regular_file(p)) modules.emplace_back(p.string(), &s), seen.insert(p.filename().string());
  }
  std::vector<std::string> others;
  // With ec, a listing that fails to open gives no entries instead of throwing.
  for (const auto& e : fs::directory_iterator(module_dir, ec))
    if (e.is_regular_file() && e.path().extension() == ".so" && !seen.count(e.path().filename().string()))
      others.push_back(e.path().string());
  // Sorting by path makes the order of unlisted modules independent of the directory's listing
  // order.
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
    row.name = fs::path(path).stem().string();
    const Settings base = known ? known->base : Settings{};
    Shot mid{"as loaded", {}};
    if (known) {
      for (const SheetValue& v : known->values) row.shots.push_back({v.label, v.sets});
      // The second value is the mid value used by the night and failure shots.
      mid = row.shots.at(1);
    } else {
      row.shots.push_back(mid);
    }
    // The night shot has no failure. The failure shots are drawn by day.
    row.shots.push_back({"night, " + mid.label, mid.sets, true});
    for (int key : FailureKeys(path))
      row.shots.push_back({"failure " + std::to_string(key) + ", " + mid.label, mid.sets, false, key});
    for (const Shot& s : row.shots) row.pictures.push_back(Take(path, base, s));
    // The sheet is as wide as its longest row. Six values, one night shot and two failure keys
    // make nine columns.
    columns = std::max(columns, row.shots.size());
    rows.push_back(std::move(row));
  }

  const double pitch_x = kCell + kGap, pitch_y = kCell + kLabelSpace + kGap;
  const int width = static_cast<int>(std::ceil(kMargin * 2 + kHeader + columns * pitch_x));
  const int height = static_cast<int>(std::ceil(kMargin * 2 + kTitle + rows.size() * pitch_y));
  // RGB24 stores each pixel as a 32-bit word whose top byte is unused.
  std::unique_ptr<cairo_surface_t, SurfaceFree> surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  // Declared after surface, so the context is destroyed before the surface.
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
    // The module name is centred in the header column at the cell's mid height and cut to 140
    // pixels.
    Caption(cr, rows[r].name, kMargin, top + kCell / 2, kHeader - 10);
    for (size_t c = 0; c < rows[r].shots.size(); ++c) {
      const Image& p = rows[r].pictures[c];
      const double left = kMargin + kHeader + c * pitch_x;
      // Centres the picture in its cell. Conversion to int truncates.
      const int px = static_cast<int>(left + (kCell - p.width) / 2),
                py = static_cast<int>(top + (kCell - p.height) / 2);
      // Flush before writing the pixel data directly, and mark_dirty afterwards, so cairo's later
      // drawing sees the copied pixels.
      cairo_surface_flush(surface.get());
      unsigned char* data = cairo_image_surface_get_data(surface.get());
      const int stride = cairo_image_surface_get_stride(surface.get());
      // A plain copy with no blending. Pixels that would fall outside the surface are skipped.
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
      // Cells are recorded row by row, left to right, with the picture's own size rather than
      // kCell.
      sheet.cells.push_back({rows[r].name, s.label, px, py, p.width, p.height});
    }
  }
  // Flushes the pending caption drawing before the pixels are read.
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
