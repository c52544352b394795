// The host's service table as the modules use it.
//
// The host writes the table's address into ImportTable; the service in slot N
// sits at byte 4 * N on the 32-bit target (8 * N on 64-bit builds). Slots
// 0 to 23, 30, 35 and 39 exist but are never called by a module. Modules use
// no service's result, so every service is declared void.
#pragma once

#include "gauge_records.h"

namespace gauge {

#pragma pack(push, 4)

struct HostServices {
  void* unused_0_23[24];
  // 24: root element. Nothing relied on beyond the call.
  void(GAUGE_CALL* QueryElementList)(ElementHeader* root);
  // 25: root element; the install routine's argument, unchanged. On return
  // the root static image's `image` field is set.
  void(GAUGE_CALL* InstallElementList)(ElementHeader* root, uint32_t install_arg);
  // 26: root element.
  void(GAUGE_CALL* InitializeElementList)(ElementHeader* root);
  // 27: root element. Refreshes the tree's element variables and runs the
  // element callbacks.
  void(GAUGE_CALL* UpdateElementList)(ElementHeader* root);
  // 28: root element; the generate routine's argument, unchanged.
  void(GAUGE_CALL* GenerateElementList)(ElementHeader* root, uint32_t generate_arg);
  // 29: root element.
  void(GAUGE_CALL* DrawElementList)(ElementHeader* root);
  void* unused_30;
  // 31: root element. The last call on the tree.
  void(GAUGE_CALL* KillElementList)(ElementHeader* root);
  // 32: mouse list; header; address 4 bytes into the host's record of the
  // root image. Takes the list into use.
  void(GAUGE_CALL* InstallMouseRects)(MouseRect* list, GaugeHeader* header, void* root_image_plus_4);
  // 33: from now on the list's functions are called on clicks.
  void(GAUGE_CALL* RegisterMouseRects)(MouseRect* list, GaugeHeader* header);
  // 34: no more calls of the list's functions.
  void(GAUGE_CALL* UnregisterMouseRects)(MouseRect* list, GaugeHeader* header);
  void* unused_35;
  // 36: the host carries out the event.
  void(GAUGE_CALL* SendKeyEvent)(uint32_t event, uint32_t value);
  // 37: other instruments can find the variable by name.
  void(GAUGE_CALL* RegisterNamedVar)(void* address, uint32_t type, const char* name);
  // 38: binds the variable to its token_id; once, before any ReadVar on it.
  void(GAUGE_CALL* InitVar)(ModuleVar* var);
  void* unused_39;
  // 40: on return `value` holds the variable's current value.
  void(GAUGE_CALL* ReadVar)(ModuleVar* var);
  // 41: the name is withdrawn.
  void(GAUGE_CALL* UnregisterNamedVar)(const char* name);
};

#pragma pack(pop)

inline constexpr int SERVICE_SLOT_COUNT = 42;
static_assert(sizeof(HostServices) == SERVICE_SLOT_COUNT * sizeof(void*), "one pointer per slot");

#define GAUGE_SLOT(field, slot) \
  static_assert(offsetof(HostServices, field) == (slot) * sizeof(void*), #field " must be slot " #slot)
GAUGE_SLOT(QueryElementList, 24);
GAUGE_SLOT(InstallElementList, 25);
GAUGE_SLOT(InitializeElementList, 26);
GAUGE_SLOT(UpdateElementList, 27);
GAUGE_SLOT(GenerateElementList, 28);
GAUGE_SLOT(DrawElementList, 29);
GAUGE_SLOT(KillElementList, 31);
GAUGE_SLOT(InstallMouseRects, 32);
GAUGE_SLOT(RegisterMouseRects, 33);
GAUGE_SLOT(UnregisterMouseRects, 34);
GAUGE_SLOT(SendKeyEvent, 36);
GAUGE_SLOT(RegisterNamedVar, 37);
GAUGE_SLOT(InitVar, 38);
GAUGE_SLOT(ReadVar, 40);
GAUGE_SLOT(UnregisterNamedVar, 41);
#undef GAUGE_SLOT

// Slots no module ever calls.
constexpr bool IsUnusedSlot(int slot) { return (slot >= 0 && slot <= 23) || slot == 30 || slot == 35 || slot == 39; }

}  // namespace gauge
