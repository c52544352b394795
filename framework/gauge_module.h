// The life cycle every module follows, written once.
//
// A module states what it has (its root, its standalone variables, its mouse
// list, its named variables, its own update work) in one ModuleDefinition;
// the routines below forward to the host's element-list services on that
// root and make the extra calls in their fixed places:
//
//   install     [InitVar... if BEFORE_INSTALL] InstallElementList(root, arg)
//               [InitVar... if INSTALL] [mouse list if INSTALL]
//               [RegisterNamedVar...]
//   initialize  InitializeElementList(root) [InitVar... if INITIALIZE]
//               [mouse list if INITIALIZE]
//   update      [update_work()] UpdateElementList(root)
//               [ReadVar... if read_vars_after_update]
//   generate    GenerateElementList(root, arg)
//   draw        DrawElementList(root)
//   kill        [UnregisterNamedVar...] [UnregisterMouseRects] KillElementList
//
// Every routine reads the host's service table from ImportTable at the
// moment of the call; nothing is cached.
#pragma once

#include "gauge_records.h"
#include "host_services.h"

namespace gauge {

// Where a module's standalone variables are bound and its mouse list taken
// into use.
enum class Stage { BEFORE_INSTALL, INSTALL, INITIALIZE };

struct NamedVariable {
  const char* name;
  double* address;  // a static 64-bit float of the module
};

// The number of entries of a record array, for the count field beside it.
template <class T, size_t N>
constexpr int32_t CountOf(const T (&)[N]) {
  return static_cast<int32_t>(N);
}

struct ModuleDefinition {
  GaugeHeader* header;
  ElementHeader* const* root;  // the variable that element_list points at
  ModuleVar* const* vars = nullptr;
  int var_count = 0;
  Stage var_stage = Stage::INITIALIZE;
  bool read_vars_after_update = false;
  MouseRect* mouse_list = nullptr;
  Stage mouse_stage = Stage::INSTALL;
  const NamedVariable* named_vars = nullptr;
  int named_var_count = 0;
  void (*update_work)() = nullptr;  // runs before UpdateElementList
};

}  // namespace gauge

// The module's two exports, defined by GAUGE_MODULE_EXPORTS in each module.
extern "C" {
extern GAUGE_EXPORT gauge::Linkage Linkage;
extern GAUGE_EXPORT gauge::ImportTable ImportTable;
}

namespace gauge {

inline HostServices* Services() { return ::ImportTable.entries[0].services; }

template <const ModuleDefinition& M>
void BindVars() {
  for (int i = 0; i < M.var_count; ++i) Services()->InitVar(M.vars[i]);
}

template <const ModuleDefinition& M>
void TakeMouseListIntoUse() {
  auto* root = reinterpret_cast<StaticImageElement*>(*M.root);
  Services()->InstallMouseRects(M.mouse_list, M.header, static_cast<char*>(root->image) + 4);
  Services()->RegisterMouseRects(M.mouse_list, M.header);
}

template <const ModuleDefinition& M>
void GAUGE_CALL QueryRoutine() {
  Services()->QueryElementList(*M.root);
}

template <const ModuleDefinition& M>
void GAUGE_CALL InstallRoutine(uint32_t install_arg) {
  if constexpr (M.var_stage == Stage::BEFORE_INSTALL) BindVars<M>();
  Services()->InstallElementList(*M.root, install_arg);
  if constexpr (M.var_stage == Stage::INSTALL) BindVars<M>();
  if constexpr (M.mouse_list != nullptr && M.mouse_stage == Stage::INSTALL) TakeMouseListIntoUse<M>();
  for (int i = 0; i < M.named_var_count; ++i)
    Services()->RegisterNamedVar(M.named_vars[i].address, NAMED_VAR_F64, M.named_vars[i].name);
}

template <const ModuleDefinition& M>
void GAUGE_CALL InitializeRoutine() {
  Services()->InitializeElementList(*M.root);
  if constexpr (M.var_stage == Stage::INITIALIZE) BindVars<M>();
  if constexpr (M.mouse_list != nullptr && M.mouse_stage == Stage::INITIALIZE) TakeMouseListIntoUse<M>();
}

template <const ModuleDefinition& M>
void GAUGE_CALL UpdateRoutine() {
  if constexpr (M.update_work != nullptr) M.update_work();
  Services()->UpdateElementList(*M.root);
  if constexpr (M.read_vars_after_update)
    for (int i = 0; i < M.var_count; ++i) Services()->ReadVar(M.vars[i]);
}

template <const ModuleDefinition& M>
void GAUGE_CALL GenerateRoutine(uint32_t generate_arg) {
  Services()->GenerateElementList(*M.root, generate_arg);
}

template <const ModuleDefinition& M>
void GAUGE_CALL DrawRoutine() {
  Services()->DrawElementList(*M.root);
}

template <const ModuleDefinition& M>
void GAUGE_CALL KillRoutine() {
  for (int i = 0; i < M.named_var_count; ++i) Services()->UnregisterNamedVar(M.named_vars[i].name);
  if constexpr (M.mouse_list != nullptr) Services()->UnregisterMouseRects(M.mouse_list, M.header);
  Services()->KillElementList(*M.root);
}

// The module's GaugeHeader: name, size and the seven routines above.
template <const ModuleDefinition& M>
constexpr GaugeHeader MakeGaugeHeader(const char* gauge_name, int32_t size_mm) {
  // clang-format off
  return GaugeHeader{
      HEADER_VERSION,      gauge_name,         M.root,           &QueryRoutine<M>,
      &InstallRoutine<M>,  &InitializeRoutine<M>, &UpdateRoutine<M>, &GenerateRoutine<M>,
      &DrawRoutine<M>,     &KillRoutine<M>,    0,                size_mm,
      {},
  };
  // clang-format on
}

// Module initialise and shut-down: nothing to do.
inline void GAUGE_CALL ModuleInit() {}
inline void GAUGE_CALL ModuleDeinit() {}

}  // namespace gauge

// Defines the two exports and, on Windows, the library entry, which succeeds
// for every reason and keeps nothing.
#if defined(_WIN32)
#define GAUGE_LIBRARY_ENTRY \
  extern "C" int GAUGE_CALL GaugeLibraryEntry(void* /*module*/, uint32_t /*reason*/, void* /*reserved*/) { return 1; }
#else
#define GAUGE_LIBRARY_ENTRY
#endif

#define GAUGE_MODULE_EXPORTS(gauge_header)                                                                \
  extern "C" {                                                                                            \
  GAUGE_EXPORT constinit gauge::Linkage Linkage = {                                                       \
      gauge::MODULE_ID, &gauge::ModuleInit, &gauge::ModuleDeinit, {0, 0, 0}, {&(gauge_header), nullptr}}; \
  GAUGE_EXPORT constinit gauge::ImportTable ImportTable = {{{gauge::IMPORT_ID, nullptr}, {0, nullptr}}};  \
  }                                                                                                       \
  GAUGE_LIBRARY_ENTRY
