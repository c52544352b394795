// Each instrument's calibration view (host/views/calibration.h), measured on
// a fresh copy of its module file in a host of its own, so the running
// panel is not touched, and kept until the module's file changes (one view
// per module at most).
//
// Lock: its own (mutex_), held while a view is made: one calibration at a
// time, since each loads a module and draws a picture. It is never held
// with the workbench's locks.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "calibration.h"
#include "module_files.h"

namespace workbench {

class CalibrationCache {
 public:
  struct View {
    host::render::Calibration calibration;  // without its dial picture
    std::string text;                       // as host::render::CalibrationText gives it
    std::string png;                        // the picture
  };
  // The view of `gauge` from the module file `file` of the folder `module_dir`,
  // whose stamp (time and size) is `stamp`; made in a folder of `copies`
  // when there is none for that stamp. Throws RequestError (500) when the
  // module cannot be calibrated.
  std::shared_ptr<const View> Get(const std::string& gauge, const std::string& module_dir, const std::string& file,
                                  const std::string& stamp, ModuleCopies& copies);

 private:
  std::mutex mutex_;
  std::map<std::string, std::pair<std::string, std::shared_ptr<const View>>> views_;  // by module: stamp, view
};

}  // namespace workbench
