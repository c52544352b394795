/*
 * CallScope saves the module-call state, installs a new host, gauge and trace, and restores the
 * saved values on destruction, so nested scopes unwind in order.
 */
#include "call_context.h"

#include "gauge.h"
#include "panel_shared.h"

namespace host {

void (*call_site_hook)(const CallSite& site, bool enter) = nullptr;

namespace call {

void Log(const std::string& text) {
  if (!Tracing()) return;
  // Indents two spaces per nesting level, e.g. depth 3 gives six spaces after the gauge name.
  state::host->trace().Add(state::gauge->name() + ": " + std::string(2 * state::depth, ' ') + text);
}

}  // namespace call

CallScope::CallScope(PanelShared* h, Gauge* g)
    : saved_host_(call::state::host), saved_gauge_(call::state::gauge), saved_trace_(call::state::trace) {
  call::state::host = h;
  call::state::gauge = g;
  call::state::trace = h != nullptr ? &h->trace() : nullptr;
}

CallScope::~CallScope() {
  call::state::host = saved_host_;
  call::state::gauge = saved_gauge_;
  call::state::trace = saved_trace_;
}

}  // namespace host
