/*
 * Turns a cached calibration view into the JSON object the page reads. Each needle becomes an
 * object holding its rows, with every field named, and its curve. Beside the needles go the
 * gauge's findings, threshold and note, and the view's text.
 */
#include "json_view.h"

using nlohmann::json;

namespace workbench {

json ToJson(const CalibrationCache::View& view) {
  const host::render::Calibration& c = view.calibration;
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
    // Each curve point becomes a two-element array [v, a] rather than an object, so the page reads
    // it by position.
    for (const auto& [v, a] : n.curve) curve.push_back({v, a});
    needles.push_back({{"element", n.element},
                       {"name", n.name},
                       {"table", n.table},
                       {"unit", n.unit},
                       {"rows", rows},
                       {"curve", curve}});
  }
  return {{"gauge", c.gauge},         {"needles", needles}, {"findings", c.findings},
          {"threshold", c.threshold}, {"note", c.note},     {"text", view.text}};
}

}  // namespace workbench
