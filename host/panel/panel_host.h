// The emulated panel host: loads instrument modules, drives their life
// cycle, serves their calls through the service table, keeps the simulation
// values they read, and records every call in a trace.
//
// One thread, one call at a time, as the simulator does it. A PanelHost may
// hold several modules at once (a panel); they meet only through it (named
// variables, key events, the simulation values).
//
// The host checks what it loads and refuses a malformed module with a
// LoadError naming the record and the field. Misuse at run time (a service
// called out of order, a text written past its field or before it, an icon
// number out of range, ...) is a fault: recorded in faults() and in the
// trace, and the offending operation is skipped; the host keeps running.
//
// The panel owns what the modules share (panel_shared.h), each part in a
// file of its own: the simulation values (sim_values.h), the named
// variables (named_vars.h), the key events and receivers (key_events.h),
// the trace (trace.h); the facts it knows (tokens, events, help texts,
// failure keys) are in host_facts.h. A module and the passes over its tree
// are a Gauge (gauge.h), which sees only that shared part of its panel; the
// service table the modules call is services.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "call_context.h"
#include "frame.h"
#include "gauge.h"
#include "gauge_records.h"
#include "host_facts.h"
#include "key_events.h"
#include "module_image.h"
#include "named_vars.h"
#include "needle_angle.h"
#include "panel_shared.h"
#include "ring.h"
#include "sim_values.h"
#include "trace.h"

namespace host {

class PanelHost : public PanelShared {
 public:
  PanelHost();
  ~PanelHost();
  PanelHost(const PanelHost&) = delete;
  PanelHost& operator=(const PanelHost&) = delete;

  // Loads a module file (native: .so; Windows host: .gau), checks its
  // records, and hands it the service table. Throws LoadError.
  Gauge& Load(const std::string& path);
  // When set, Load hands the path to this instead (host/remote: the module
  // in a process of its own). It throws LoadError as Load does.
  std::function<std::unique_ptr<Gauge>(PanelHost&, const std::string& path)> module_loader;
  void Unload(Gauge& gauge);
  std::vector<Gauge*> gauges() const;
  Gauge* FindGauge(const std::string& name) const;

  // What the modules share (panel_shared.h), and the failure keys the loaded
  // modules' failure lists name, ascending: the failures that can change
  // anything on this panel.
  std::vector<int> FailureKeys() const;

  // A fault of `gauge` (null: of the host), traced and kept.
  using PanelShared::ReportFault;
  void ReportFault(const Gauge* gauge, std::string message);
  // Kept only: its trace line is already in the trace (a module process's).
  using PanelShared::KeepFault;
  void KeepFault(const Gauge* gauge, std::string message) { PanelShared::KeepFault(gauge->name(), std::move(message)); }

 private:
  std::vector<std::unique_ptr<Gauge>> gauges_;
};

}  // namespace host
