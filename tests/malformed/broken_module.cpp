// A deliberately broken module, one fault per build (BREAK=<n>), for the
// host's refusals and fault reports. Everything else is a sound module: a
// 4 x 4 background, one string that prints "OK", a help-only mouse list.
// From 16 on the breaks are faults no host can survive in its own process
// (only run in a process of its own): the string's callback (root/0
// update_callback) dereferences null, loops for ever, exits, throws, writes
// 10 KB past its text or writes before it, at the first update. From 24 on
// the module is hostile to the panel that runs it: it lingers after Quit,
// starts processes, allocates without end, floods the trace, the faults or
// its output, stops or signals its parent, writes a file in $HOME, crashes
// at unload, crashes holding a named variable, writes answers of its own
// on its process's channel, with trace lines and faults of 1 MiB each, or
// ends the process with status 0.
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
#define ALIVE_AFTER_QUIT 24
#define STARTS_PROCESSES 25
#define ALLOCATES_WITHOUT_END 26
#define FLOODS_TRACE 27
#define FLOODS_FAULTS 28
#define FLOODS_OUTPUT 29
#define STOPS_PARENT 30
#define SIGNALS_PARENT 31
#define WRITES_HOME 32
#define CRASHES_AT_UNLOAD 33
#define CRASHES_WITH_NAMED_VAR 34
#define FORGES_LONG_LINES 35
#define ENDS_PROCESS_CLEANLY 36

#if BREAK >= ALIVE_AFTER_QUIT
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#endif

namespace broken {

extern GaugeHeader gauge_header;
GaugeHeader other_header = {};

ModuleVar unbound_var = {.token_id = 74};
extern StringElement label;

#if BREAK >= NULL_DEREFERENCE
int* volatile nowhere = nullptr;
volatile bool spinning = true;
#endif

#if BREAK == ALLOCATES_WITHOUT_END
char* volatile kept_block;  // so that no allocation is left out
#endif
#if BREAK == FLOODS_TRACE
ModuleVar flood_var = {.token_id = 74};
ModuleVar* const flood_vars[] = {&flood_var};
#endif
#if BREAK == CRASHES_WITH_NAMED_VAR
double frequency = 0;
constexpr NamedVariable named_vars[] = {{"HOSTILE_FREQ", &frequency}};
#endif

#if BREAK >= ALIVE_AFTER_QUIT
// The panel's process, as /proc (mounted for the panel) names it: found
// whatever namespace the module process runs in.
pid_t PanelPid() {
  char text[4096] = {};
  int fd = open("/proc/self/status", O_RDONLY);
  if (fd < 0) return 0;
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  const char* line = n > 0 ? std::strstr(text, "\nPPid:") : nullptr;
  return line ? static_cast<pid_t>(std::atol(line + 7)) : 0;
}
#endif

#if BREAK == FORGES_LONG_LINES
// A Result of the panel's protocol (host/remote/protocol.h) as a module
// process's host would send it, for this module's three elements, with 12
// trace lines and 4 faults of 1 MiB each; written on the channel (the
// module process's standard input is its socket), before the host's own.
struct Forger {
  unsigned char* at;
  void Bytes(const void* p, size_t n) {
    std::memcpy(at, p, n);
    at += n;
  }
  void U8(unsigned v) { *at++ = static_cast<unsigned char>(v); }
  void U32(uint32_t v) { Bytes(&v, 4); }  // x86: little-endian as the protocol
  void F64(double v) { Bytes(&v, 8); }
  void Text(size_t n) {
    U32(static_cast<uint32_t>(n));
    std::memset(at, 'x', n);
    at += n;
  }
};

void Forge() {
  const size_t line = 1u << 20, lines = 12, faults = 4;
  static unsigned char* message = static_cast<unsigned char*>(std::malloc((lines + faults + 1) * line));
  if (message == nullptr) return;
  Forger f{message + 12};
  f.U32(lines);
  for (size_t i = 0; i < lines; ++i) f.Text(line);
  f.U32(faults);
  for (size_t i = 0; i < faults; ++i) f.Text(line);
  f.U32(0);  // key events
  f.U32(0);  // named variables
  f.U8(1);   // installed
  f.U8(0);   // killed
  f.U8(1);   // mouse registered
  f.U32(3);  // elements
  for (int i = 0; i < 3; ++i) {
    f.U8(0);
    f.F64(0);
    f.Text(0);
    f.U8(1);
    f.U32(1);
  }
  f.U32(0);  // mouse areas
  f.U32(0);  // bitmaps
  f.U32(4);  // frame width, height, items
  f.U32(4);
  f.U32(0);
  f.U8(0);  // click: hit, area, result
  f.U32(0);
  f.U32(0);
  const uint32_t length = static_cast<uint32_t>(f.at - message - 12);
  Forger header{message};
  header.U32(0x50484D47);
  header.U8(2);  // version (kProtocolVersion)
  header.U8(0);
  header.U8(102);  // Result
  header.U8(0);
  header.U32(length);
  for (size_t done = 0, total = length + 12; done < total;) {
    ssize_t n = write(0, message + done, total - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}
#endif

#if BREAK == ALIVE_AFTER_QUIT
// Runs when the module process ends after Quit: it never does.
__attribute__((destructor)) void Linger() {
  while (spinning) {
  }
}
#elif BREAK == CRASHES_AT_UNLOAD
__attribute__((destructor)) void CrashAtUnload() { *nowhere = 1; }
#endif

double GAUGE_CALL Text(double value) {
#if BREAK == NULL_DEREFERENCE || BREAK == CRASHES_WITH_NAMED_VAR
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
#elif BREAK == STARTS_PROCESSES
  // A child that outlives its parent: in a session of its own, named by
  // the test that watches for it.
  if (fork() == 0) {
    setsid();
    if (const char* tag = std::getenv("GAUGE_HOSTILE_TAG")) prctl(PR_SET_NAME, tag);
    for (;;) pause();
  }
#elif BREAK == ALLOCATES_WITHOUT_END
  // 16 MiB more at every update, every page touched, none freed; what an
  // allocation that failed gives back is written to all the same.
  char* block = static_cast<char*>(std::malloc(16u << 20));
  for (size_t k = 0; k < (16u << 20); k += 4096) block[k] = 1;
  kept_block = block;
#elif BREAK == FLOODS_TRACE
  for (int k = 0; k < 50000; ++k) Services()->ReadVar(&flood_var);
#elif BREAK == FLOODS_FAULTS
  for (int k = 0; k < 50000; ++k) Services()->ReadVar(&unbound_var);
#elif BREAK == FLOODS_OUTPUT
  for (int k = 0; k < 1000000; ++k) {
    char line[64];
    int n = std::snprintf(line, sizeof line, "flood line %d\n", k);
    if (write(1, line, static_cast<size_t>(n)) < 0) break;
  }
#elif BREAK == FORGES_LONG_LINES
  Forge();
#elif BREAK == ENDS_PROCESS_CLEANLY
  _exit(0);  // past the host's clean-up, with the status of a run that went well
#elif BREAK == STOPS_PARENT
  kill(PanelPid(), SIGSTOP);
#elif BREAK == SIGNALS_PARENT
  kill(PanelPid(), SIGTERM);
#elif BREAK == WRITES_HOME
  char path[4096];
  std::snprintf(path, sizeof path, "%s/written-by-a-module", std::getenv("HOME") ? std::getenv("HOME") : "/tmp");
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    if (write(fd, "x", 1) < 0) value = -1;
    close(fd);
  }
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
#if BREAK == FLOODS_TRACE
    .vars = flood_vars,
    .var_count = 1,
#endif
    .mouse_list = mouse_list,
    .mouse_stage = Stage::INSTALL,
#if BREAK == CRASHES_WITH_NAMED_VAR
    .named_vars = named_vars,
    .named_var_count = 1,
#endif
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
