// The workbench as the page reads it: each of its answers (plain structs,
// workbench.h) turned into the JSON the routes and the stream send. This is
// the only file that knows the wire's field names and shapes; the page
// (web/) and the tests read exactly these.
#pragma once

#include <nlohmann/json.hpp>

#include "calibration_cache.h"
#include "workbench.h"

namespace workbench {

nlohmann::json ToJson(const CalibrationCache::View& view);

}  // namespace workbench
