// The workbench's views beside the live panel: the panel as a layout file
// lays it out, and each instrument's calibration.
#include <filesystem>

#include "calibration.h"
#include "instrument_profile.h"
#include "module_files.h"
#include "workbench.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace workbench {

json Workbench::LayoutInfo() {
  if (!options_.layout) return {{"layout", nullptr}};
  const host::Layout& layout = *options_.layout;
  std::optional<host::PanelSize> bg;
  if (options_.layout_background)
    bg = host::PanelSize{options_.layout_background->width, options_.layout_background->height};
  std::vector<host::Placement> placements;
  json gauges = json::array();
  {
    std::lock_guard lock(mutex_);
    for (const host::LayoutGauge& lg : layout.gauges) {
      host::Gauge* g = host_->FindGauge(lg.module);
      if (!g || g->width() <= 0) continue;  // not loaded: the page lists it
      const host::Placement p = host::Place(layout, lg, g->width(), g->height(), g->header().size_mm, bg,
                                            host::DefaultLayoutWidth(lg.module));
      placements.push_back(p);
      gauges.push_back(
          {{"name", lg.module}, {"x", p.x}, {"y", p.y}, {"width", p.width}, {"height", p.height}, {"scale", p.scale}});
    }
  }
  const host::PanelSize size = host::SizeOf(layout, placements, bg);
  return {{"layout",
           {{"name", layout.name},
            {"width", size.width},
            {"height", size.height},
            {"background", options_.layout_background.has_value()},
            {"gauges", gauges}}}};
}

std::string Workbench::LayoutBackgroundPng() {
  if (!options_.layout_background) return "";
  std::lock_guard lock(views_mutex_);
  if (background_png_.empty()) background_png_ = EncodePng(*options_.layout_background);
  return background_png_;
}

std::shared_ptr<const Workbench::CalibrationView> Workbench::Calibration(const std::string& gauge) {
  std::string source, stamp;
  {
    std::lock_guard lock(mutex_);
    const Module* m = nullptr;
    for (const Module& each : modules_)
      if (each.name == gauge) m = &each;
    if (!m) throw RequestError(404, "no instrument '" + gauge + "'");
    fs::file_time_type mtime;
    std::uintmax_t size = 0;
    if (!StatFile(*m, &mtime, &size)) throw RequestError(404, "no module file " + m->source);
    source = m->source;
    stamp = std::to_string(mtime.time_since_epoch().count()) + "/" + std::to_string(size);
  }
  // One calibration at a time: each loads a module and draws a picture.
  std::lock_guard lock(views_mutex_);
  if (auto it = calibrations_.find(gauge); it != calibrations_.end() && it->second.first == stamp)
    return it->second.second;
  // A copy of its own: the running panel's module keeps its state.
  const fs::path dir = load_dir_ / ("calibration" + std::to_string(++calibration_copies_));
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path copy = dir / fs::path(source).filename();
  auto view = std::make_shared<CalibrationView>();
  try {
    CopyFromModuleFolder(options_.module_dir, copy.filename().string(), copy);
    const host::render::Calibration c = host::render::Calibrate(copy.string());
    json needles = json::array();
    for (const host::render::NeedleCalibration& n : c.needles) {
      json rows = json::array();
      for (const host::render::CalibrationRow& r : n.rows)
        rows.push_back({{"what", r.what},
                        {"value", r.value},
                        {"shown", r.shown},
                        {"needle", r.needle},
                        {"mark", r.mark},
                        {"found", r.found},
                        {"deviation", r.deviation}});
      json curve = json::array();
      for (const auto& [v, a] : n.curve) curve.push_back({v, a});
      needles.push_back({{"element", n.element},
                         {"name", n.name},
                         {"table", n.table},
                         {"unit", n.unit},
                         {"rows", rows},
                         {"curve", curve}});
    }
    view->table = {{"gauge", c.gauge},         {"needles", needles}, {"findings", c.findings},
                   {"threshold", c.threshold}, {"note", c.note},     {"text", host::render::CalibrationText(c)}};
    view->png = EncodePng(host::render::RenderCalibration(c));
  } catch (const RequestError&) {
    throw;
  } catch (const std::exception& e) {
    fs::remove_all(dir, ec);
    throw RequestError(500, "cannot calibrate " + gauge + ": " + e.what());
  }
  fs::remove_all(dir, ec);
  calibrations_[gauge] = {stamp, view};
  return view;
}

}  // namespace workbench
