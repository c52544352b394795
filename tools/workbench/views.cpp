// The workbench's views beside the live panel: each instrument's
// calibration (calibration_cache.h; the laid-out panel is layout_file.cpp's).
#include <filesystem>

#include "calibration.h"
#include "instrument_profile.h"
#include "module_files.h"
#include "workbench.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace workbench {

// Looks up the module and stamps its file under the state lock, then asks the calibration cache
// after the lock is released; an unknown instrument or an unreadable file gives a 404.
std::shared_ptr<const CalibrationCache::View> Workbench::Calibration(const std::string& gauge) {
  std::string source, stamp;
  {
    std::lock_guard lock(mutex_);
    const Module* m = nullptr;
    // The loop has no break, so if two modules share a name, the last one wins.
    for (const Module& each : modules_)
      if (each.name == gauge) m = &each;
    if (!m) throw RequestError(404, "no instrument '" + gauge + "'");
    fs::file_time_type mtime;
    std::uintmax_t size = 0;
    if (!StatFile(*m, &mtime, &size)) throw RequestError(404, "no module file " + m->source);
    source = m->source;
    // A file's write-time count of 1700 and size of 4096 give the stamp "1700/4096", so a change
    // to either one changes the stamp.
    stamp = std::to_string(mtime.time_since_epoch().count()) + "/" + std::to_string(size);
  }
  // Only the source's file name is passed; the cache gets the module folder separately.
  return calibrations_.Get(gauge, options_.module_dir, fs::path(source).filename().string(), stamp, copies_);
}

}  // namespace workbench
