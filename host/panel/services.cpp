/*
 * Builds the service table that modules call. Each service returns at once when no host call into
 * a module is active. Otherwise it logs the call to the trace and forwards it to the current Gauge
 * or to the shared panel state that call:: exposes. Slots no module may use get a stub that
 * records a fault. The table is built once when the program starts, and ServiceTable hands out its
 * address.
 */
#include "services.h"

#include <utility>

#include "call_context.h"
#include "gauge.h"
#include "module_image.h"
#include "numbers.h"
#include "panel_host.h"
#include "trace.h"

namespace host {

using namespace gauge;

namespace {

// A service called outside any call of the host into a module has no
// module to act for: every service is ignored then.
PanelShared& H() { return *call::host(); }
Gauge& G() { return *call::gauge(); }
bool Active() { return call::Active(); }
bool Tracing() { return call::Tracing(); }
void Log(const std::string& text) { call::Log(text); }
// The fault is charged to the current gauge's name, or to "host" when there is none.
void Fault(const std::string& text) { H().ReportFault(call::gauge() ? call::gauge()->name() : "host", text); }
std::string Describe(const void* p) { return G().Describe(p); }

// There is one instantiation per slot, so each stub reports its own slot number.
template <int SLOT>
void GAUGE_CALL Unused() {
  if (!Active()) return;
  Log("slot " + std::to_string(SLOT) + "()");
  Fault("called service slot " + std::to_string(SLOT) + ", which no module may call");
}

void GAUGE_CALL QueryElementList(ElementHeader* root) {
  if (!Active()) return;
  Log("QueryElementList(" + Describe(root) + ")");
  G().CheckRoot("QueryElementList", root);
}

void GAUGE_CALL InstallElementList(ElementHeader* root, uint32_t arg) {
  if (!Active()) return;
  Log("InstallElementList(" + Describe(root) + ", " + std::to_string(arg) + ")");
  G().InstallElementList(root);
}

void GAUGE_CALL InitializeElementList(ElementHeader* root) {
  if (!Active()) return;
  Log("InitializeElementList(" + Describe(root) + ")");
  G().CheckRoot("InitializeElementList", root);
}

void GAUGE_CALL UpdateElementList(ElementHeader* root) {
  if (!Active()) return;
  // Services that run every cycle build their log text only when tracing; install and kill
  // services always log.
  if (Tracing()) Log("UpdateElementList(" + Describe(root) + ")");
  G().UpdateElementList(root);
}

void GAUGE_CALL GenerateElementList(ElementHeader* root, uint32_t arg) {
  if (!Active()) return;
  if (Tracing()) Log("GenerateElementList(" + Describe(root) + ", " + std::to_string(arg) + ")");
  G().CheckRoot("GenerateElementList", root);
}

void GAUGE_CALL DrawElementList(ElementHeader* root) {
  if (!Active()) return;
  if (Tracing()) Log("DrawElementList(" + Describe(root) + ")");
  G().DrawElementList(root);
}

void GAUGE_CALL KillElementList(ElementHeader* root) {
  if (!Active()) return;
  Log("KillElementList(" + Describe(root) + ")");
  G().KillElementList(root);
}

void GAUGE_CALL InstallMouseRects(MouseRect* list, GaugeHeader* header, void* image_plus_4) {
  if (!Active()) return;
  // The list is offered before logging so that Describe can already name it.
  G().OfferMouseRects(list);  // the trace names it from now on
  Log("InstallMouseRects(" + Describe(list) + ", " + Describe(header) + ", " + Describe(image_plus_4) + ")");
  G().InstallMouseRects(list, header, image_plus_4);
}

void GAUGE_CALL RegisterMouseRects(MouseRect* list, GaugeHeader* header) {
  if (!Active()) return;
  Log("RegisterMouseRects(" + Describe(list) + ", " + Describe(header) + ")");
  G().RegisterMouseRects(list, header);
}

void GAUGE_CALL UnregisterMouseRects(MouseRect* list, GaugeHeader* header) {
  if (!Active()) return;
  Log("UnregisterMouseRects(" + Describe(list) + ", " + Describe(header) + ")");
  G().UnregisterMouseRects(list, header);
}

void GAUGE_CALL SendKeyEvent(uint32_t event, uint32_t value) {
  if (!Active()) return;
  const KeyEvent& key = H().SendKeyEvent(G().name(), event, value);
  Log("SendKeyEvent(0x" + Hex(event, 1) + ", 0x" + Hex(value, 1) + ") " + key.meaning);
}

void GAUGE_CALL RegisterNamedVar(void* address, uint32_t type, const char* name) {
  if (!Active()) return;
  Gauge& g = G();
  // The name must start inside the module image before ModuleString reads up to 64 characters from
  // it.
  if (name == nullptr || !g.image().Contains(name, 1)) {
    Log("RegisterNamedVar(" + Describe(address) + ", 0x" + Hex(type, 1) + ", ?)");
    return Fault("RegisterNamedVar: the name does not lie in the module");
  }
  std::string text = g.ModuleString(name, 64);
  // The variable is named by what it is, not by where it lies: its place
  // differs between two builds of one module.
  const bool in_module = g.image().Contains(address, sizeof(double));
  // A variable inside the module is logged as "&name" instead of by address, so traces of two
  // builds match.
  Log("RegisterNamedVar(" + (in_module ? "&" + text : Describe(address)) + ", 0x" + Hex(type, 1) + ", " +
      Quote(text.c_str(), 64) + ")");
  // Checks run in order: name, type, then location. The first failure records a fault, and nothing
  // is registered.
  if (text.empty()) return Fault("RegisterNamedVar: the name is empty or not terminated within 64 characters");
  if (type != NAMED_VAR_F64)
    return Fault("RegisterNamedVar " + text + ": type 0x" + Hex(type, 1) + " is not a 64-bit float (0x21)");
  if (!in_module) return Fault("RegisterNamedVar " + text + ": the variable does not lie in the module");
  // Register returns an empty string on success, or the reason it refused.
  std::string refused = H().named_vars().Register({text, g.name(), type, static_cast<double*>(address)});
  if (!refused.empty()) Fault("RegisterNamedVar: " + refused);
}

void GAUGE_CALL UnregisterNamedVar(const char* name) {
  if (!Active()) return;
  Gauge& g = G();
  // A name outside the module is read as an empty string, and unregistering that faults unless
  // such an entry exists.
  std::string text = (name != nullptr && g.image().Contains(name, 1)) ? g.ModuleString(name, 64) : "";
  Log("UnregisterNamedVar(" + Quote(text.c_str(), 64) + ")");
  if (!H().named_vars().Unregister(text, g.name()))
    Fault("UnregisterNamedVar: " + text + " is not registered by this module");
}

void GAUGE_CALL InitVar(ModuleVar* var) {
  if (!Active()) return;
  if (!G().BindVar(var)) {
    Log("InitVar(" + Describe(var) + ")");
    return Fault("InitVar: the variable does not lie in the module");
  }
  Log("InitVar(" + Describe(var) + ") = " + FormatNumber(var->value));
}

// The token is printed only when the variable lies inside the image, so it is never read from
// elsewhere.
[[gnu::cold, gnu::noinline]] void ReadUnboundVar(Gauge& g, ModuleVar* var) {
  Log("ReadVar(" + Describe(var) + ")");
  Fault("ReadVar on a variable not bound with InitVar" +
        std::string(var != nullptr && g.image().Contains(var, sizeof(ModuleVar))
                        ? " (token " + std::to_string(var->token_id) + ")"
                        : ""));
}

[[gnu::cold, gnu::noinline]] void LogReadVar(ModuleVar* var) {
  Log("ReadVar(" + Describe(var) + ") = " + FormatNumber(var->value));
}

// Called for each of a module's own variables every cycle: the work that
// is not the read kept out of line.
void GAUGE_CALL ReadVar(ModuleVar* var) {
  if (!Active()) return;
  Gauge& g = G();
  // An unbound variable gets a fault, and its value is left as it was.
  if (!g.ReadBoundVar(var)) return ReadUnboundVar(g, var);
  if (Tracing()) LogReadVar(var);
}

template <int... SLOTS>
constexpr void FillUnused(HostServices& t, std::integer_sequence<int, SLOTS...>) {
  // The struct is treated as an array of pointers indexed by slot. The fold expression runs over
  // every slot number and stores the matching stub wherever IsUnusedSlot picks that slot.
  void** slots = reinterpret_cast<void**>(&t);
  ((IsUnusedSlot(SLOTS) ? (slots[SLOTS] = reinterpret_cast<void*>(&Unused<SLOTS>)) : nullptr), ...);
}

HostServices MakeServiceTable() {
  // Value-initialisation leaves every slot null until it is filled below.
  HostServices t{};
  FillUnused(t, std::make_integer_sequence<int, SERVICE_SLOT_COUNT>{});
  t.QueryElementList = &QueryElementList;
  t.InstallElementList = &InstallElementList;
  t.InitializeElementList = &InitializeElementList;
  t.UpdateElementList = &UpdateElementList;
  t.GenerateElementList = &GenerateElementList;
  t.DrawElementList = &DrawElementList;
  t.KillElementList = &KillElementList;
  t.InstallMouseRects = &InstallMouseRects;
  t.RegisterMouseRects = &RegisterMouseRects;
  t.UnregisterMouseRects = &UnregisterMouseRects;
  t.SendKeyEvent = &SendKeyEvent;
  t.RegisterNamedVar = &RegisterNamedVar;
  t.InitVar = &InitVar;
  t.ReadVar = &ReadVar;
  t.UnregisterNamedVar = &UnregisterNamedVar;
  return t;
}

// The table is built once during static initialisation, so ServiceTable returns the same address
// on every call.
HostServices table = MakeServiceTable();

}  // namespace

HostServices* ServiceTable() { return &table; }

}  // namespace host
