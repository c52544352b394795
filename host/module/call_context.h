// Where the host is inside a module. The simulator calls one module at a
// time on one thread, and so does this host: the module being called and
// its host are what every service acts for, and how deep the calls are
// nested indents the trace.
#pragma once

#include <string>

#include "trace.h"

namespace host {

class PanelShared;
class Gauge;
struct ElementState;

// Where the host is inside a module: the routine it called and, within it,
// the element callback or the mouse function it is calling now.
struct CallSite {
  const Gauge* gauge = nullptr;
  const char* routine = nullptr;  // "update_routine", "install_routine(0)", "click"
  const ElementState* element = nullptr;
  const char* callback = nullptr;  // "update_callback", "var_callbacks", "mouse_function"
  int index = -1;                  // of var_callbacks, or the MouseRect record
};
// When set, told on entering (enter true) and leaving every routine, element
// callback and mouse function the host calls: a module host process keeps
// the place, to name it when its module never returns or dies there.
extern void (*call_site_hook)(const CallSite& site, bool enter);

namespace call {

// The state below is read around every callback of every frame, so it is
// kept inline here for the compiler to see through; only CallScope and
// DepthScope change it.
namespace state {
inline PanelShared* host = nullptr;
inline Gauge* gauge = nullptr;
inline const Trace* trace = nullptr;  // the host's trace
inline int depth = 0;
}  // namespace state

// The host and module being called; null outside any call into a module
// (a service called then has no module to act for and is ignored).
inline PanelShared* host() { return state::host; }
inline Gauge* gauge() { return state::gauge; }
inline bool Active() { return state::host != nullptr && state::gauge != nullptr; }
// Whether anyone records the calls: the per-frame services and callbacks
// build their trace lines only then.
inline bool Tracing() { return Active() && state::trace->enabled; }
// A trace line of the module being called, indented by the call depth.
void Log(const std::string& text);

}  // namespace call

// Makes `gauge` of `host` the module being called, until the scope ends.
class CallScope {
 public:
  CallScope(PanelShared* host, Gauge* gauge);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  PanelShared* saved_host_;
  Gauge* saved_gauge_;
  const Trace* saved_trace_;
};

// One level deeper in the trace's indentation, until the scope ends.
class DepthScope {
 public:
  DepthScope() { ++call::state::depth; }
  ~DepthScope() { --call::state::depth; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;
};

// Tells call_site_hook, if set, where the host enters the module and when it
// is back.
class CallNote {
 public:
  CallNote(const Gauge* g, const char* routine, const ElementState* e, const char* callback, int index = -1) {
    if (call_site_hook == nullptr) return;  // the usual case: around every callback, so nothing else is done
    site_ = {g, routine, e, callback, index};
    told_ = true;
    call_site_hook(site_, true);
  }
  ~CallNote() {
    if (told_ && call_site_hook) call_site_hook(site_, false);
  }
  CallNote(const CallNote&) = delete;
  CallNote& operator=(const CallNote&) = delete;

 private:
  CallSite site_;
  bool told_ = false;
};

}  // namespace host
