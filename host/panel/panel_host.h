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
// The panel owns what the modules share, each part in a file of its own:
// the simulation values (sim_values.h), the named variables
// (named_vars.h), the key events and receivers (key_events.h), the trace
// (trace.h); the facts it knows (tokens, events, help texts, failure keys)
// are in host_facts.h. A module and the passes over its tree are a Gauge
// (gauge.h); the service table the modules call is services.cpp.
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
#include "named_vars.h"
#include "needle_angle.h"
#include "ring.h"
#include "sim_values.h"
#include "trace.h"

namespace host {

class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Fault {
  std::string gauge;    // the module's name
  std::string message;  // names the record, the field or the element
};

class PanelHost {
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

  // Tokens and events the host itself acts on (host_facts.h).
  static constexpr int TOKEN_CLOCK = host::TOKEN_CLOCK;
  static constexpr int TOKEN_BARO = host::TOKEN_BARO;
  static constexpr double BARO_STEP = host::BARO_STEP;
  static constexpr double CLOCK_RATE = host::CLOCK_RATE;

  // Simulation values by token (sim_values.h). Unset tokens read as their
  // initial value (the barometric setting 1013.25, everything else 0).
  void SetVar(int token, double value) { sim_.Set(token, value); }
  static double DefaultVar(int token) { return SimValues::Initial(token); }
  double Var(int token) const { return sim_.Get(token); }
  // Simulated time in seconds; the clock (token 1) counts CLOCK_RATE ticks
  // per second from it.
  void AdvanceTime(double seconds) { sim_.AdvanceTime(seconds); }
  double time() const { return sim_.time(); }
  void SetFailure(int key, bool active) { sim_.SetFailure(key, active); }
  bool FailureActive(int key) const { return sim_.FailureActive(key); }
  std::vector<int> ActiveFailures() const { return sim_.ActiveFailures(); }
  // The failure keys the loaded modules' failure lists name, ascending:
  // the failures that can change anything on this panel.
  std::vector<int> FailureKeys() const;
  void SetNight(bool night) { sim_.SetNight(night); }
  bool night() const { return sim_.night(); }
  SimValues& sim() { return sim_; }

  // Named variables, as another panel instrument sees them.
  using NamedVar = host::NamedVar;
  std::vector<NamedVar> NamedVars() const { return named_.all(); }
  std::optional<double> ReadNamedVar(const std::string& name) const { return named_.Read(name); }
  bool WriteNamedVar(const std::string& name, double value);  // traced
  host::NamedVars& named_vars() { return named_; }
  const host::NamedVars& named_vars() const { return named_; }

  // Key events: carried out, kept with their meaning and the time they were
  // sent. Returns the event as kept.
  const KeyEvent& SendKeyEvent(const std::string& gauge, uint32_t event, uint32_t value);
  const Receivers& receivers() const { return events_.receivers(); }
  KeyEvents& key_event_state() { return events_; }
  // The newest key events and faults, at most KEEP_EVENTS and KEEP_FAULTS
  // of them; total() counts every one since the start (or ClearFaults).
  static constexpr size_t KEEP_EVENTS = KeyEvents::KEEP;
  static constexpr size_t KEEP_FAULTS = 10000;
  const Ring<KeyEvent>& key_events() const { return events_.sent(); }
  const Ring<Fault>& faults() const { return faults_; }
  void ClearFaults() { faults_.clear(); }
  // A fault of `gauge` (null: of the host), traced and kept.
  void ReportFault(const Gauge* gauge, std::string message);
  // Kept only: its trace line is already in the trace (a module process's).
  void KeepFault(const Gauge* gauge, std::string message) { faults_.push_back({gauge->name(), std::move(message)}); }
  Trace& trace() { return trace_; }
  const Trace& trace() const { return trace_; }

  // Help texts the host shows for help numbers.
  static std::string HelpText(int help_id) { return host::HelpText(help_id); }

  // Decoded bitmaps shared across hosts (see BitmapCache); null: none.
  void UseBitmapCache(BitmapCache* cache) { bitmap_cache_ = cache; }
  BitmapCache* bitmap_cache() const { return bitmap_cache_; }

 private:
  std::vector<std::unique_ptr<Gauge>> gauges_;
  SimValues sim_;
  host::NamedVars named_;
  KeyEvents events_;
  Ring<Fault> faults_{KEEP_FAULTS};
  BitmapCache* bitmap_cache_ = nullptr;
  Trace trace_;
};

}  // namespace host
