// A deliberately broken module, one fault per build (BREAK=<n>), for the
// host's refusals and fault reports. Everything else is a sound module: a
// 4 x 4 background, one string that prints "OK", a help-only mouse list.
// From 16 on the breaks are faults no host can survive in its own process
// (only run in a process of its own): the string's callback (root/0
// update_callback) dereferences null, loops for ever, exits, throws, writes
// 10 KB past its text or writes before it, at the first update.
#include <cstdlib>
#include <stdexcept>

#include "embedded_bitmaps.h"
#include "gauge_module.h"

using namespace gauge;

#ifndef BREAK
#define BREAK 0
#endif

// The breaks, by number (the preprocessor chooses between them).
#define SOUND 0
#define MODULE_ID_WRONG 1
#define IMPORT_ID_WRONG 2
#define HEADER_VERSION_WRONG 3
#define TREE_CYCLE 4
#define ELEMENT_IN_TWO_LISTS 5
#define BACK_POINTER_WRONG 6
#define KIND_UNKNOWN 7
#define CHILD_LIST_UNTERMINATED 8
#define FAILURE_LIST_UNTERMINATED 9
#define MOUSE_GROUP_OPEN 10
#define MOUSE_CLOSE_UNOPENED 11
#define TEXT_PAST_FIELD 12
#define READ_BEFORE_INIT 13
#define UNUSED_SLOT 14
#define KILL_ORDER_WRONG 15
#define NULL_DEREFERENCE 16
#define ENDLESS_LOOP 17
#define EXIT_CALLED 18
#define EXCEPTION_THROWN 19
#define TEXT_OVERRUN_10K 20
#define HEAP_UNDERRUN 21
#define TEXT_FAR_PAST_FIELD 22
#define TEXT_BEFORE_FIELD 23

namespace broken {

extern GaugeHeader gauge_header;
GaugeHeader other_header = {};

ModuleVar unbound_var = {.token_id = 74};
extern StringElement label;

#if BREAK >= NULL_DEREFERENCE
int* volatile nowhere = nullptr;
volatile bool spinning = true;
#endif

double GAUGE_CALL Text(double value) {
#if BREAK == NULL_DEREFERENCE
  *nowhere = 1;
#elif BREAK == ENDLESS_LOOP
  while (spinning) {
  }
#elif BREAK == EXIT_CALLED
  std::exit(3);
#elif BREAK == EXCEPTION_THROWN
  throw std::runtime_error("thrown by the module");
#elif BREAK == TEXT_OVERRUN_10K
  for (int k = 0; k < 10240; ++k) label.text[k] = 'X';
#elif BREAK == HEAP_UNDERRUN
  for (int k = 1; k <= 16; ++k) label.text[-k] = 0x55;
#endif
#if BREAK == TEXT_PAST_FIELD
  const char* text = "TOO LONG";  // 8 characters into a field of 2
#else
  const char* text = "OK";
#endif
  int i = 0;
  for (; text[i] != '\0'; ++i) label.text[i] = text[i];
  label.text[i] = '\0';
#if BREAK == TEXT_FAR_PAST_FIELD
  // 300 bytes past the end: beyond a small guard, within the host's.
  for (int k = 3; k < 300; ++k) label.text[k] = 'x';
#elif BREAK == TEXT_BEFORE_FIELD
  label.text[-1] = 'x';
#endif
#if BREAK == READ_BEFORE_INIT
  Services()->ReadVar(&unbound_var);
#endif
#if BREAK == UNUSED_SLOT
  reinterpret_cast<void(GAUGE_CALL*)()>(reinterpret_cast<void**>(Services())[30])();
#endif
  return value;
}

constinit StringElement label = {
    .header = {.element_type = ELEMENT_STRING,
               .resource_id = -1,
               .position = {0, 0},
#if BREAK == BACK_POINTER_WRONG
               .gauge_header = &other_header,
#else
               .gauge_header = &gauge_header,
#endif
               .image_flags = 0x5},
    .update_callback = &Text,
    .text_width = 4,
    .text_height = 4,
    .font_name = "Arial",
    .font_weight = 400,
    .font_charset = 1,
    .text_format = 0x25,
    .char_count = 2,
};

#if BREAK == FAILURE_LIST_UNTERMINATED
constinit FailureRecord failures[80] = {
#define F10 \
  {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, { 1, 0, 0 }
    F10, F10, F10, F10, F10, F10, F10, F10};
#else
constinit FailureRecord failures[] = {{1, 1, 0}, {0, 0, 0}};
#endif

extern StaticImageElement background;
extern StaticImageElement second;

#if BREAK == CHILD_LIST_UNTERMINATED
constexpr int MANY = 300;
struct ManyElements {
  StaticImageElement entries[MANY];
};
constexpr ManyElements MakeElements() {
  ManyElements m{};
  for (int i = 0; i < MANY; ++i) {
    m.entries[i].header.resource_id = 1;
    m.entries[i].header.gauge_header = &gauge_header;
  }
  return m;
}
constinit ManyElements many = MakeElements();
struct ManyChildren {
  ElementHeader* entries[MANY];
};
constexpr ManyChildren MakeMany() {
  ManyChildren c{};
  for (int i = 0; i < MANY; ++i) c.entries[i] = &many.entries[i].header;
  return c;
}
constinit ManyChildren background_children = MakeMany();
#define BACKGROUND_CHILDREN background_children.entries
#elif BREAK == TREE_CYCLE
constinit ElementHeader* second_children[] = {&background.header, nullptr};
constinit ElementHeader* background_children[] = {&second.header, nullptr};
#define BACKGROUND_CHILDREN background_children
#elif BREAK == ELEMENT_IN_TWO_LISTS
constinit ElementHeader* second_children[] = {&label.header, nullptr};
constinit ElementHeader* background_children[] = {&label.header, &second.header, nullptr};
#define BACKGROUND_CHILDREN background_children
#else
constinit ElementHeader* background_children[] = {&label.header, &second.header, nullptr};
#define BACKGROUND_CHILDREN background_children
#endif

#if BREAK == TREE_CYCLE || BREAK == ELEMENT_IN_TWO_LISTS
#define SECOND_CHILDREN second_children
#else
#define SECOND_CHILDREN nullptr
#endif

constinit StaticImageElement second = {
    .header = {.element_type = BREAK == KIND_UNKNOWN ? 3 : ELEMENT_STATIC_IMAGE,
               .resource_id = 1,
               .gauge_header = &gauge_header,
               .child_list = SECOND_CHILDREN,
               .failure_list = failures,
               .image_flags = 0x1},
};

constinit StaticImageElement background = {
    .header = {.element_type = ELEMENT_STATIC_IMAGE,
               .resource_id = 1,
               .gauge_header = &gauge_header,
               .child_list = BACKGROUND_CHILDREN,
               .image_flags = 0x1},
};

constinit ElementHeader* root = &background.header;

constinit MouseRect mouse_list[] = {
    {MOUSE_GROUP, {0, 0, 0, 0}, CURSOR_NONE, 0xA001, 0, 0, nullptr, nullptr},
#if BREAK == MOUSE_CLOSE_UNOPENED
    {MOUSE_CLOSE, {0, 0, 0, 0}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
#endif
#if BREAK != MOUSE_GROUP_OPEN
    {MOUSE_CLOSE, {0, 0, 0, 0}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
#endif
    {MOUSE_END, {0, 0, 0, 0}, CURSOR_NONE, 0, 0, 0, nullptr, nullptr},
};

constexpr ModuleDefinition definition = {
    .header = &gauge_header,
    .root = &root,
    .mouse_list = mouse_list,
    .mouse_stage = Stage::INSTALL,
};

// Kill in the wrong order: the tree first, then the mouse list.
void GAUGE_CALL KillTreeFirst() {
  Services()->KillElementList(root);
  Services()->UnregisterMouseRects(mouse_list, &gauge_header);
}

constexpr GaugeHeader MakeHeader() {
  GaugeHeader h = MakeGaugeHeader<definition>("Broken", 10);
  if (BREAK == HEADER_VERSION_WRONG) h.header_version = 600;
  if (BREAK == KILL_ORDER_WRONG) h.kill_routine = &KillTreeFirst;
  return h;
}

constinit GaugeHeader gauge_header = MakeHeader();

}  // namespace broken

extern "C" {
GAUGE_EXPORT constinit gauge::Linkage Linkage = {BREAK == MODULE_ID_WRONG ? 0x14u : gauge::MODULE_ID,
                                                 &gauge::ModuleInit,
                                                 &gauge::ModuleDeinit,
                                                 {0, 0, 0},
                                                 {&broken::gauge_header, nullptr}};
GAUGE_EXPORT constinit gauge::ImportTable ImportTable = {
    {{BREAK == IMPORT_ID_WRONG ? 0x10u : gauge::IMPORT_ID, nullptr}, {0, nullptr}}};

// The module's one bitmap, a 4 x 4 device-independent bitmap with a two-colour
// table, in the directory the native host reads.
struct TinyBitmap {
  uint32_t header[10];
  uint8_t palette[8];
  uint8_t pixels[16];
};
const TinyBitmap tiny_bitmap = {{40, 4, 4, 1 | (8 << 16), 0, 16, 0, 0, 2, 0},
                                {0, 0, 0, 0, 255, 255, 255, 0},
                                {1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1}};
GAUGE_EXPORT extern const gauge::EmbeddedBitmap GaugeBitmapDirectory[];
const gauge::EmbeddedBitmap GaugeBitmapDirectory[] = {{1, 0, &tiny_bitmap, sizeof tiny_bitmap}, {0, 0, nullptr, 0}};
}
