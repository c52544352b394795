// The workbench's views beside the live panel: the panel as a layout file
// lays it out, and each instrument's calibration (calibration_cache.h).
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
  std::lock_guard lock(background_mutex_);
  if (background_png_.empty()) background_png_ = EncodePng(*options_.layout_background);
  return background_png_;
}

std::shared_ptr<const CalibrationCache::View> Workbench::Calibration(const std::string& gauge) {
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
  return calibrations_.Get(gauge, options_.module_dir, fs::path(source).filename().string(), stamp, copies_);
}

}  // namespace workbench
