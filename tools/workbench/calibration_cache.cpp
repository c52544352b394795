/*
 * Builds each gauge's calibration view and keeps it by gauge until the stamp changes. On a miss,
 * Get copies the module file into a fresh folder from `copies`, calibrates the copy, renders text
 * and a PNG, then deletes the folder. All of this happens under mutex_, so calibrations run one at
 * a time.
 */
#include "calibration_cache.h"

#include <filesystem>

#include "workbench.h"

namespace fs = std::filesystem;

namespace workbench {

std::shared_ptr<const CalibrationCache::View> CalibrationCache::Get(const std::string& gauge,
                                                                    const std::string& module_dir,
                                                                    const std::string& file, const std::string& stamp,
                                                                    ModuleCopies& copies) {
  std::lock_guard lock(mutex_);
  // A different stamp falls through and its new view replaces the entry, so each gauge keeps only
  // its latest view.
  if (auto it = views_.find(gauge); it != views_.end() && it->second.first == stamp) return it->second.second;
  // A copy of its own: the running panel's module keeps its state.
  const fs::path dir = copies.NewFolder("calibration");
  const fs::path copy = dir / file;
  auto view = std::make_shared<View>();
  std::error_code ec;
  try {
    CopyFromModuleFolder(module_dir, file, copy);
    view->calibration = host::render::Calibrate(copy.string());
    view->text = host::render::CalibrationText(view->calibration);
    view->png = EncodePng(host::render::RenderCalibration(view->calibration));
    // The dial is cleared only after the PNG is encoded, so the cached view holds the image but
    // not the picture data.
    view->calibration.dial = {};  // drawn: not kept
  } catch (const RequestError&) {
    throw;
  } catch (const std::exception& e) {
    fs::remove_all(dir, ec);
    throw RequestError(500, "cannot calibrate " + gauge + ": " + e.what());
  }
  fs::remove_all(dir, ec);
  views_[gauge] = {stamp, view};
  return view;
}

}  // namespace workbench
