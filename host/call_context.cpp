/*
 * Keeps the host and gauge of the running call in file-level globals, so code without those
 * pointers can reach them and log to the host's trace. CallScope sets both and restores the
 * previous pair when it ends, so calls can nest; DepthScope indents Log lines two spaces per
 * level, and CallNote reports entry and exit to call_site_hook when one is set.
 */
#include "call_context.h"

#include "panel_host.h"

namespace host {

void (*call_site_hook)(const CallSite& site, bool enter) = nullptr;

namespace {
PanelHost* active_host = nullptr;
Gauge* active_gauge = nullptr;
int call_depth = 0;
}  // namespace

namespace call {

PanelHost* host() { return active_host; }
Gauge* gauge() { return active_gauge; }
bool Active() { return active_host != nullptr && active_gauge != nullptr; }
bool Tracing() { return Active() && active_host->trace().enabled; }

void Log(const std::string& text) {
  if (!Tracing()) return;
  active_host->trace().Add(active_gauge->name() + ": " + std::string(2 * call_depth, ' ') + text);
}

}  // namespace call

CallScope::CallScope(PanelHost* h, Gauge* g) : saved_host_(active_host), saved_gauge_(active_gauge) {
  active_host = h;
  active_gauge = g;
}

CallScope::~CallScope() {
  active_host = saved_host_;
  active_gauge = saved_gauge_;
}

DepthScope::DepthScope() { ++call_depth; }
DepthScope::~DepthScope() { --call_depth; }

CallNote::CallNote(const Gauge* g, const char* routine, const ElementState* e, const char* callback, int index)
    : site_{g, routine, e, callback, index} {
  if (call_site_hook) call_site_hook(site_, true);
}

CallNote::~CallNote() {
  if (call_site_hook) call_site_hook(site_, false);
}

}  // namespace host
