/*
 * PanelShared's out-of-line members: a named-variable write is traced only when the name exists,
 * and a key event is stamped with the current simulated time before KeyEvents carries it out on
 * the panel's sim values. A fault is both traced and kept.
 */
#include "panel_shared.h"

#include "numbers.h"

namespace host {

bool PanelShared::WriteNamedVar(const std::string& name, double value) {
  if (!named_.Write(name, value)) return false;
  trace_.Add("panel: " + name + " <- " + FormatNumber(value));
  return true;
}

const KeyEvent& PanelShared::SendKeyEvent(const std::string& gauge, uint32_t event, uint32_t value) {
  // The braces fill KeyEvent in field order: gauge, event, value, an empty meaning for Apply to
  // fill, and the time.
  return events_.Send({gauge, event, value, {}, sim_.time()}, sim_);
}

void PanelShared::ReportFault(const std::string& gauge, std::string message) {
  trace_.Add(gauge + ": FAULT " + message);
  faults_.push_back({gauge, std::move(message)});
}

}  // namespace host
