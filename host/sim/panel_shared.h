// What the modules on a panel share, and all a module sees of its panel:
// the simulation values (sim_values.h), the named variables
// (named_vars.h), the key events and receivers (key_events.h), the faults,
// the trace (trace.h) and the decoded bitmaps shared across panels. The
// panel (panel_host.h) is this plus the modules it loads; a loaded module
// (gauge.h) reaches only this part of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bitmap.h"
#include "host_facts.h"
#include "key_events.h"
#include "named_vars.h"
#include "ring.h"
#include "sim_values.h"
#include "trace.h"

namespace host {

struct Fault {
  std::string gauge;    // the module's name
  std::string message;  // names the record, the field or the element
};

class PanelShared {
 public:
  PanelShared() = default;
  PanelShared(const PanelShared&) = delete;
  PanelShared& operator=(const PanelShared&) = delete;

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
  // A fault of the module named `gauge` ("host": of the host), traced and
  // kept.
  void ReportFault(const std::string& gauge, std::string message);
  // Kept only: its trace line is already in the trace (a module process's).
  void KeepFault(const std::string& gauge, std::string message) { faults_.push_back({gauge, std::move(message)}); }
  Trace& trace() { return trace_; }
  const Trace& trace() const { return trace_; }

  // Help texts the host shows for help numbers.
  static std::string HelpText(int help_id) { return host::HelpText(help_id); }

  // Decoded bitmaps shared across hosts (see BitmapCache); null: none.
  void UseBitmapCache(BitmapCache* cache) { bitmap_cache_ = cache; }
  BitmapCache* bitmap_cache() const { return bitmap_cache_; }

 private:
  SimValues sim_;
  host::NamedVars named_;
  KeyEvents events_;
  Ring<Fault> faults_{KEEP_FAULTS};
  BitmapCache* bitmap_cache_ = nullptr;
  Trace trace_;
};

}  // namespace host
