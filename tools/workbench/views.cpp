// The workbench's views beside the live panel: each instrument's
// calibration (the laid-out panel is layout_file.cpp's).
#include <filesystem>

#include "calibration.h"
#include "instrument_profile.h"
#include "module_files.h"
#include "workbench.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace workbench {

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
