/*
 * Hosts gauge modules loaded as libraries and checks that each one keeps the host's rules.
 * PanelHost loads and validates a module into a Gauge, points the module's ImportTable at one
 * shared service table, and calls the module's routines: Start runs query, install and initialize,
 * and Cycle runs update, generate and draw. While a routine or callback runs, CallScope sets the
 * file-wide active host and gauge, so each service the module calls back acts on that gauge. Those
 * services install, update and draw its element tree, check its mouse list, bind simulation
 * variables and pass key events to the host. Drawing rebuilds one Frame of DrawItems per gauge,
 * clicks and hovers are resolved through the registered mouse list, and ReportFault both traces
 * and collects each breach.
 */
#include "panel_host.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <set>

#include "files.h"
#include "host_services.h"
#include "module_image.h"
#include "numbers.h"

namespace host {

using namespace gauge;

namespace {

// The host whose module is being called, and that module. The simulator
// calls one module at a time on one thread, and so does this host.
PanelHost* active_host = nullptr;
Gauge* active_gauge = nullptr;
// Nesting depth of host-to-module calls, raised by DepthScope. Log indents each line by two spaces
// per level, so a callback run from inside UpdateElementList is logged below it.
int call_depth = 0;

// Each string's text buffer lies between two guard areas of this many bytes,
// filled with TEXT_GUARD: a module that writes past the end of its text or
// before its start changes them, which the host reports, instead of
// corrupting the host's memory.
constexpr size_t TEXT_GUARD_BYTES = 512;
// The fill byte for both guard areas. Guarded compares against it, and CheckText writes it back
// after a breach so that the next check starts clean.
constexpr uint8_t TEXT_GUARD = 0xA5;

// True when the n bytes at from all equal TEXT_GUARD. The pattern holds TEXT_GUARD_BYTES bytes, so
// n may not exceed that; both callers pass exactly TEXT_GUARD_BYTES.
bool Guarded(const char* from, size_t n) {
  static const std::vector<char> pattern(TEXT_GUARD_BYTES, static_cast<char>(TEXT_GUARD));
  return std::memcmp(from, pattern.data(), n) == 0;
}
// Where the text starts inside its guarded buffer.
char* TextIn(std::vector<char>& buffer) { return buffer.data() + TEXT_GUARD_BYTES; }
// Bounds on the walks over arrays that the module supplies. Each loop stops with a fault or a load
// error at these counts, so an unterminated list in the module's data cannot keep the host
// reading.
constexpr int MAX_CHILDREN = 256;
constexpr int MAX_ELEMENTS = 1024;
constexpr int MAX_FAILURES = 64;
constexpr int MAX_MOUSE_RECTS = 512;
constexpr int MAX_TABLE_ENTRIES = 256;

// Only used to name a record's kind in a load error. Any type outside the five known kinds reads
// as unknown.
const char* KindName(int32_t type) {
  switch (type) {
    case ELEMENT_STATIC_IMAGE: return "static image";
    case ELEMENT_NEEDLE: return "needle";
    case ELEMENT_STRING: return "string";
    case ELEMENT_ICON: return "icon";
    case ELEMENT_SPRITE: return "sprite";
    default: return "unknown";
  }
}

// A text as a quoted, printable string for the trace.
std::string Quote(const char* text, size_t max) {
  // Reads at most max bytes and stops early at a NUL. A quote or backslash gets a backslash before
  // it, and each byte outside printable ASCII becomes \x followed by two hex digits, so the trace
  // line stays on one line.
  std::string out = "\"";
  for (size_t i = 0; i < max && text[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x" + Hex(c, 2);
    }
  }
  return out + "\"";
}

// Sets the active host and gauge for one call into a module and restores the previous pair when it
// ends, also on exception unwinding. A call started while another gauge is active, such as a
// Click, therefore leaves the outer call's context intact.
struct CallScope {
  PanelHost* saved_host;
  Gauge* saved_gauge;
  CallScope(PanelHost* h, Gauge* g) : saved_host(active_host), saved_gauge(active_gauge) {
    active_host = h;
    active_gauge = g;
  }
  ~CallScope() {
    active_host = saved_host;
    active_gauge = saved_gauge;
  }
};

// Log reads call_depth to indent, so services the module calls from inside a routine or callback
// are logged two spaces deeper than the routine's own line.
struct DepthScope {
  DepthScope() { ++call_depth; }
  ~DepthScope() { --call_depth; }
};

// Tells call_site_hook, if set, where the host enters the module and when it
// is back.
struct CallNote {
  CallSite site;
  // index is -1 for calls with no array slot; var_callbacks and mouse_function pass their
  // position. The hook is read again at exit, so a hook set during a call gets an exit notice
  // without an entry.
  CallNote(const Gauge* g, const char* routine, const ElementState* e, const char* callback, int index = -1)
      : site{g, routine, e, callback, index} {
    if (call_site_hook) call_site_hook(site, true);
  }
  ~CallNote() {
    if (call_site_hook) call_site_hook(site, false);
  }
};

}  // namespace

// Null unless set from outside. When set, CallNote calls it with enter true before each routine,
// element callback and mouse_function call, and with enter false after the call returns.
void (*call_site_hook)(const CallSite& site, bool enter) = nullptr;

// ---------------------------------------------------------------- trace

void Trace::Add(std::string line) {
  // A disabled trace drops the line before echo sees it. When enabled, echo gets every line,
  // including those later dropped from lines_.
  if (!enabled) return;
  if (echo) echo(line);
  // At MAX_LINES the older half is dropped in one step rather than one line per call, and dropped_
  // counts them. If MAX_LINES were 1000, the 1001st line would first remove 500, leaving 501
  // lines.
  if (lines_.size() >= MAX_LINES) {
    const size_t drop = lines_.size() / 2;
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(drop));
    dropped_ += drop;
  }
  lines_.push_back(std::move(line));
}

// Each line ends in a newline, the last one too. Lines already dropped by Add are not in the text.
std::string Trace::Text() const {
  std::string out;
  for (const auto& l : lines_) out += l + '\n';
  return out;
}

// ------------------------------------------------------------- services

// The service table the modules call. Each service works on the module the
// host is currently calling (active_gauge).
struct Services {
  // These dereference the active pointers without a check. Each service tests Active first, and
  // helpers such as Describe and CheckRoot are reached only after that test.
  static PanelHost& H() { return *active_host; }
  static Gauge& G() { return *active_gauge; }

  // Whether anyone records the calls: the per-frame services and callbacks
  // build their trace lines only then.
  static bool Tracing() { return active_host != nullptr && active_gauge != nullptr && active_host->trace_.enabled; }

  // Prefixes the module's name and two spaces per nesting level. At call_depth 2, a module named
  // alt logs "alt: " followed by four spaces and the text.
  static void Log(const std::string& text) {
    if (!Tracing()) return;
    H().trace_.Add(G().name_ + ": " + std::string(2 * call_depth, ' ') + text);
  }
  // Faults are recorded whether or not the trace is enabled, because ReportFault also keeps them
  // in faults_.
  static void Fault(const std::string& text) { H().ReportFault(active_gauge, text); }

  // A service called outside any call of the host into a module has no
  // module to act for: it is ignored.
  static bool Active() { return active_host != nullptr && active_gauge != nullptr; }

  // Names an address of the module for the trace, by what it points to, so
  // that traces of two builds of one module compare equal.
  static std::string Describe(const void* p) {
    // Tries, in order: null, the GaugeHeader, the mouse list, each element, standalone variables
    // bound by InitVar, each loaded bitmap, registered named variables, and finally any address in
    // the image as an offset from its base. The first match wins.
    Gauge& g = G();
    if (p == nullptr) return "null";
    if (p == g.header_) return "header";
    if (p == g.mouse_list_ && p != nullptr) return "mouse_list";
    for (const auto& s : g.elements_) {
      auto* e = reinterpret_cast<const char*>(s->element);
      if (p == e) return s->path;
      auto* c = static_cast<const char*>(p);
      // The start matched above, so this range covers the rest of the record up to the size of the
      // element's kind. An address 8 bytes into element root/1 reads root/1+8.
      if (c > e && c < e + ElementSize(s->element->element_type))
        return s->path + "+" + std::to_string(c - e);
    }
    auto var = g.standalone_vars_.find(static_cast<const ModuleVar*>(p));
    if (var != g.standalone_vars_.end()) return "var(token " + std::to_string(var->second) + ")";
    for (const auto& [id, bitmap] : g.bitmaps_) {
      auto* b = reinterpret_cast<const char*>(bitmap.get());
      if (p == b) return "image " + std::to_string(id);
      // InstallMouseRects expects the root image's address plus 4, so that exact address gets a
      // name of its own.
      if (p == b + 4) return "image " + std::to_string(id) + "+4";
    }
    for (const auto& nv : H().named_vars_)
      if (nv.address == p) return "named " + nv.name;
    // The last resort before "foreign address": an address inside the image that matched no known
    // record is named by its offset from the image base.
    if (g.image_->Contains(p, 1)) return "module+0x" + Hex(reinterpret_cast<uintptr_t>(p) - g.image_->base(), 1);
    return "foreign address";
  }

  // Both checks fault and return false. Query, Initialize and Generate only validate and ignore
  // the result, while Update, Draw and Kill stop on false.
  static bool CheckRoot(const char* service, ElementHeader* root) {
    if (root != G().root_) {
      Fault(std::string(service) + ": argument " + Describe(root) + " is not the module's root element");
      return false;
    }
    if (G().killed_) {
      Fault(std::string(service) + " after KillElementList");
      return false;
    }
    return true;
  }

  // Fills each slot that IsUnusedSlot marks. The slot number is a template argument, so each slot
  // gets its own function and the fault can name the slot the module called.
  template <int SLOT>
  static void GAUGE_CALL Unused() {
    if (!Active()) return;
    Log("slot " + std::to_string(SLOT) + "()");
    Fault("called service slot " + std::to_string(SLOT) + ", which no module may call");
  }

  // The host does no work for this service beyond logging and checking its argument.
  static void GAUGE_CALL QueryElementList(ElementHeader* root) {
    if (!Active()) return;
    Log("QueryElementList(" + Describe(root) + ")");
    CheckRoot("QueryElementList", root);
  }

  // Unlike CheckRoot, this does not refuse after KillElementList, and InstallTree clears killed_,
  // so a killed tree can be installed again. arg is only logged.
  static void GAUGE_CALL InstallElementList(ElementHeader* root, uint32_t arg) {
    if (!Active()) return;
    Log("InstallElementList(" + Describe(root) + ", " + std::to_string(arg) + ")");
    Gauge& g = G();
    if (root != g.root_) {
      Fault("InstallElementList: argument " + Describe(root) + " is not the module's root element");
      return;
    }
    g.InstallTree();
  }

  static void GAUGE_CALL InitializeElementList(ElementHeader* root) {
    if (!Active()) return;
    Log("InitializeElementList(" + Describe(root) + ")");
    CheckRoot("InitializeElementList", root);
  }

  static void GAUGE_CALL UpdateElementList(ElementHeader* root) {
    if (!Active()) return;
    // The line is built only when tracing, because this runs every frame and Describe walks every
    // element.
    if (Tracing()) Log("UpdateElementList(" + Describe(root) + ")");
    if (!CheckRoot("UpdateElementList", root)) return;
    // installed_ is set by InstallTree and cleared by KillElementList.
    if (!G().installed_) {
      Fault("UpdateElementList before InstallElementList");
      return;
    }
    // Lets the callback lines logged by UpdateTree sit one level below the UpdateElementList line.
    DepthScope depth;
    G().UpdateTree();
  }

  static void GAUGE_CALL GenerateElementList(ElementHeader* root, uint32_t arg) {
    if (!Active()) return;
    if (Tracing()) Log("GenerateElementList(" + Describe(root) + ", " + std::to_string(arg) + ")");
    // Like QueryElementList, this only logs and checks its argument.
    CheckRoot("GenerateElementList", root);
  }

  static void GAUGE_CALL DrawElementList(ElementHeader* root) {
    if (!Active()) return;
    if (Tracing()) Log("DrawElementList(" + Describe(root) + ")");
    if (!CheckRoot("DrawElementList", root)) return;
    if (!G().installed_) {
      Fault("DrawElementList before InstallElementList");
      return;
    }
    // DrawTree uses the values UpdateTree last stored, so an icon that no update has chosen yet is
    // left out of the frame.
    G().DrawTree();
  }

  static void GAUGE_CALL KillElementList(ElementHeader* root) {
    if (!Active()) return;
    Log("KillElementList(" + Describe(root) + ")");
    if (!CheckRoot("KillElementList", root)) return;
    Gauge& g = G();
    // Each leftover registration is reported, but the tree is killed anyway. The named variables
    // stay in named_vars_ until UnregisterNamedVar or Unload removes them.
    if (g.mouse_registered_ || g.mouse_installed_ != nullptr)
      Fault("KillElementList while the mouse list is still in use (UnregisterMouseRects not called)");
    for (const auto& nv : H().named_vars_)
      if (nv.gauge == g.name_) Fault("KillElementList while named variable " + nv.name + " is still registered");
    // killed_ makes CheckRoot refuse later list services. installed_ false makes InstallMouseRects
    // refuse until InstallElementList runs again.
    g.killed_ = true;
    g.installed_ = false;
  }

  static void GAUGE_CALL InstallMouseRects(MouseRect* list, GaugeHeader* header, void* image_plus_4) {
    if (!Active()) return;
    Gauge& g = G();
    // Set before any check so that Describe can already name the list in the log line below. A
    // list that fails CheckMouseList resets it.
    g.mouse_list_ = list;
    Log("InstallMouseRects(" + Describe(list) + ", " + Describe(header) + ", " + Describe(image_plus_4) + ")");
    if (header != g.header_) return Fault("InstallMouseRects: second argument is not the module's GaugeHeader");
    if (g.killed_ || !g.installed_) return Fault("InstallMouseRects outside the installed life of the element tree");
    // The third argument must be the root static image's Bitmap address plus 4. A mismatch is
    // reported, but the install still goes on.
    const Bitmap* root_image = g.FindBitmap(g.root_->resource_id);
    if (root_image == nullptr || image_plus_4 != reinterpret_cast<const char*>(root_image) + 4)
      Fault("InstallMouseRects: third argument is not the root image's address plus 4");
    std::string error = g.CheckMouseList(list);
    if (!error.empty()) {
      g.mouse_list_ = nullptr;
      return Fault(error);
    }
    // Only a list that passed CheckMouseList becomes mouse_installed_, which RegisterMouseRects
    // and UnregisterMouseRects compare against.
    g.mouse_installed_ = list;
  }

  static void GAUGE_CALL RegisterMouseRects(MouseRect* list, GaugeHeader* header) {
    if (!Active()) return;
    Gauge& g = G();
    Log("RegisterMouseRects(" + Describe(list) + ", " + Describe(header) + ")");
    if (header != g.header_) return Fault("RegisterMouseRects: second argument is not the module's GaugeHeader");
    if (list == nullptr || list != g.mouse_installed_)
      return Fault("RegisterMouseRects: the list was not installed with InstallMouseRects");
    // MouseAreas, Click and Hover need this flag: an installed but unregistered list yields no
    // areas.
    g.mouse_registered_ = true;
  }

  static void GAUGE_CALL UnregisterMouseRects(MouseRect* list, GaugeHeader* header) {
    if (!Active()) return;
    Gauge& g = G();
    Log("UnregisterMouseRects(" + Describe(list) + ", " + Describe(header) + ")");
    if (header != g.header_) return Fault("UnregisterMouseRects: second argument is not the module's GaugeHeader");
    if (g.killed_) return Fault("UnregisterMouseRects after KillElementList");
    if (list == nullptr || list != g.mouse_installed_)
      return Fault("UnregisterMouseRects: the list is not the one installed");
    // Clearing both is what lets a later KillElementList pass its mouse-list check.
    g.mouse_registered_ = false;
    g.mouse_installed_ = nullptr;
  }

  static void GAUGE_CALL SendKeyEvent(uint32_t event, uint32_t value) {
    if (!Active()) return;
    // The event carries the module's name and the host time at the moment it was sent.
    KeyEvent key{G().name_, event, value, {}, H().time()};
    // ApplyKeyEvent runs before the log line so that the line can include the meaning it writes
    // into key.
    H().ApplyKeyEvent(key);
    Log("SendKeyEvent(0x" + Hex(event, 1) + ", 0x" + Hex(value, 1) + ") " + key.meaning);
    H().key_events_.push_back(std::move(key));
  }

  static void GAUGE_CALL RegisterNamedVar(void* address, uint32_t type, const char* name) {
    if (!Active()) return;
    Gauge& g = G();
    // The name is read only from inside the module image. A name elsewhere is logged as ? and
    // refused.
    if (name == nullptr || !g.image_->Contains(name, 1)) {
      Log("RegisterNamedVar(" + Describe(address) + ", 0x" + Hex(type, 1) + ", ?)");
      return Fault("RegisterNamedVar: the name does not lie in the module");
    }
    // Empty both when the name leaves the image and when it has no NUL within 64 bytes. That case
    // is refused below, after logging.
    std::string text = g.ModuleString(name, 64);
    // The variable is named by what it is, not by where it lies: its place
    // differs between two builds of one module.
    std::string where = g.image_->Contains(address, sizeof(double)) ? "&" + text : Describe(address);
    Log("RegisterNamedVar(" + where + ", 0x" + Hex(type, 1) + ", " + Quote(text.c_str(), 64) + ")");
    if (text.empty()) return Fault("RegisterNamedVar: the name is empty or not terminated within 64 characters");
    if (type != NAMED_VAR_F64) return Fault("RegisterNamedVar " + text + ": type 0x" + Hex(type, 1) + " is not a 64-bit float (0x21)");
    if (!g.image_->Contains(address, sizeof(double)))
      return Fault("RegisterNamedVar " + text + ": the variable does not lie in the module");
    // Names are unique across all modules. A second module registering a taken name is refused,
    // and the first module keeps it.
    for (const auto& nv : H().named_vars_)
      if (nv.name == text) return Fault("RegisterNamedVar: " + text + " is already registered by " + nv.gauge);
    // The host keeps the raw address into the module's storage. ReadNamedVar and WriteNamedVar go
    // through it, and Unload removes the entry before the library goes.
    H().named_vars_.push_back({text, g.name_, type, static_cast<double*>(address)});
  }

  static void GAUGE_CALL UnregisterNamedVar(const char* name) {
    if (!Active()) return;
    Gauge& g = G();
    // A name outside the module becomes empty text, which matches no registration and so faults
    // below.
    std::string text = (name != nullptr && g.image_->Contains(name, 1)) ? g.ModuleString(name, 64) : "";
    Log("UnregisterNamedVar(" + Quote(text.c_str(), 64) + ")");
    auto& vars = H().named_vars_;
    // Only the calling module's own registration is removed. A name that another module registered
    // faults here.
    auto it = std::find_if(vars.begin(), vars.end(), [&](const auto& nv) { return nv.name == text && nv.gauge == g.name_; });
    if (it == vars.end()) return Fault("UnregisterNamedVar: " + text + " is not registered by this module");
    vars.erase(it);
  }

  static void GAUGE_CALL InitVar(ModuleVar* var) {
    if (!Active()) return;
    Gauge& g = G();
    if (var == nullptr || !g.image_->Contains(var, sizeof(ModuleVar))) {
      Log("InitVar(" + Describe(var) + ")");
      return Fault("InitVar: the variable does not lie in the module");
    }
    // Binds the variable's address to its token as read now. ReadVar uses this stored token, not
    // the record's current token_id, so a second InitVar is needed to rebind the variable.
    g.standalone_vars_[var] = var->token_id;
    var->value = H().Var(var->token_id);
    Log("InitVar(" + Describe(var) + ") = " + FormatNumber(var->value));
  }

  static void GAUGE_CALL ReadVar(ModuleVar* var) {
    if (!Active()) return;
    Gauge& g = G();
    auto it = g.standalone_vars_.find(var);
    if (it == g.standalone_vars_.end()) {
      Log("ReadVar(" + Describe(var) + ")");
      return Fault("ReadVar on a variable not bound with InitVar" +
                   std::string(var != nullptr && g.image_->Contains(var, sizeof(ModuleVar))
                                   ? " (token " + std::to_string(var->token_id) + ")"
                                   : ""));
    }
    // The old value moves to host_previous_value before the read, as Refresh does for the
    // variables inside elements.
    var->host_previous_value = var->value;
    var->value = H().Var(it->second);
    if (Tracing()) Log("ReadVar(" + Describe(var) + ") = " + FormatNumber(var->value));
  }

  // The single table that Load points every module's ImportTable at. Each service finds its module
  // through active_gauge, not through the table.
  static HostServices table;

  // Record size by kind. Validate uses it to check that a record lies in the image, and Describe
  // uses it to name addresses inside a record.
  static size_t ElementSize(int32_t type) {
    switch (type) {
      case ELEMENT_STATIC_IMAGE: return sizeof(StaticImageElement);
      case ELEMENT_NEEDLE: return sizeof(NeedleElement);
      case ELEMENT_STRING: return sizeof(StringElement);
      case ELEMENT_ICON: return sizeof(IconElement);
      case ELEMENT_SPRITE: return sizeof(SpriteElement);
      default: return sizeof(ElementHeader);
    }
  }
};

// Expands over slot indices 0 to SERVICE_SLOT_COUNT - 1 and, treating the table as an array of
// pointers, writes Services::Unused<i> into each slot that IsUnusedSlot marks. Other slots are
// left for MakeServiceTable to assign.
template <int... SLOTS>
constexpr void FillUnused(HostServices& t, std::integer_sequence<int, SLOTS...>) {
  void** slots = reinterpret_cast<void**>(&t);
  ((IsUnusedSlot(SLOTS) ? (slots[SLOTS] = reinterpret_cast<void*>(&Services::Unused<SLOTS>)) : nullptr), ...);
}

HostServices MakeServiceTable() {
  HostServices t{};
  FillUnused(t, std::make_integer_sequence<int, SERVICE_SLOT_COUNT>{});
  t.QueryElementList = &Services::QueryElementList;
  t.InstallElementList = &Services::InstallElementList;
  t.InitializeElementList = &Services::InitializeElementList;
  t.UpdateElementList = &Services::UpdateElementList;
  t.GenerateElementList = &Services::GenerateElementList;
  t.DrawElementList = &Services::DrawElementList;
  t.KillElementList = &Services::KillElementList;
  t.InstallMouseRects = &Services::InstallMouseRects;
  t.RegisterMouseRects = &Services::RegisterMouseRects;
  t.UnregisterMouseRects = &Services::UnregisterMouseRects;
  t.SendKeyEvent = &Services::SendKeyEvent;
  t.RegisterNamedVar = &Services::RegisterNamedVar;
  t.InitVar = &Services::InitVar;
  t.ReadVar = &Services::ReadVar;
  t.UnregisterNamedVar = &Services::UnregisterNamedVar;
  return t;
}

// Built during static initialisation, before any module can be loaded through Load.
HostServices Services::table = MakeServiceTable();

// ----------------------------------------------------------------- gauge

namespace {
// A module's name: its file name without the extension.
std::string ModuleName(const std::string& path) {
  // Strips the directories up to the last slash or backslash, then the extension after the last
  // dot; a name whose only dot is its first character keeps it. gauges/alt.v2.dll gives alt.v2,
  // and .hidden stays .hidden.
  std::string file = path.substr(path.find_last_of("/\\") + 1);
  size_t dot = file.rfind('.');
  return (dot == std::string::npos || dot == 0) ? file : file.substr(0, dot);
}
}  // namespace

Gauge::Gauge(PanelHost& host, std::unique_ptr<ModuleImage> image, std::string path)
    : host_(host), image_(std::move(image)), path_(std::move(path)), name_(ModuleName(path_)) {}

Gauge::~Gauge() = default;

gauge::Linkage& Gauge::linkage() const { return *image_->linkage(); }
gauge::ImportTable& Gauge::import_table() const { return *image_->import_table(); }

int Gauge::width() const {
  // The gauge's size is its root static image's bitmap size. It is 0 until InstallTree has loaded
  // that bitmap, and stays 0 if loading failed.
  const Bitmap* b = FindBitmap(root_->resource_id);
  return b ? b->width : 0;
}
int Gauge::height() const {
  const Bitmap* b = FindBitmap(root_->resource_id);
  return b ? b->height : 0;
}

// Copies bytes up to the NUL and checks that each byte lies in the image. A text that leaves the
// image and one with no NUL within max bytes both give an empty string, so with max 64 a
// 64-character name yields empty.
std::string Gauge::ModuleString(const char* text, size_t max) const {
  std::string out;
  for (size_t i = 0; i < max; ++i) {
    if (!image_->Contains(text + i, 1)) return "";
    if (text[i] == '\0') return out;
    out += text[i];
  }
  return "";
}

// Checks the records reachable from Linkage before any routine runs.
void Gauge::Validate() {
  // fail throws LoadError, so the checks stop at the first problem and later checks may rely on
  // earlier ones; e.g. header fields are read only after the header is known to lie in the image.
  auto fail = [&](const std::string& what) { throw LoadError(name_ + ": " + what); };
  auto inside = [&](const void* p, size_t n) { return p != nullptr && image_->Contains(p, n); };

  Linkage* link = image_->linkage();
  ImportTable* imports = image_->import_table();
  if (!inside(link, sizeof(Linkage))) fail("Linkage does not lie in the module");
  if (!inside(imports, sizeof(ImportTable))) fail("ImportTable does not lie in the module");
  if (link->module_id != MODULE_ID)
    fail("Linkage.module_id is 0x" + Hex(link->module_id, 1) + ", expected 0x13");
  if (imports->entries[0].import_id != IMPORT_ID)
    fail("ImportTable.entries[0].import_id is 0x" + Hex(imports->entries[0].import_id, 1) + ", expected 0x0F");
  // The module must ship this pointer as null. Load fills it only after Validate succeeds.
  if (imports->entries[0].services != nullptr) fail("ImportTable.entries[0].services is not 0 in the module's data");
  if (imports->entries[1].import_id != 0 || imports->entries[1].services != nullptr)
    fail("ImportTable is not terminated: entries[1] is not {0, 0}");
  if (link->module_init != nullptr && !inside(reinterpret_cast<const void*>(link->module_init), 1))
    fail("Linkage.module_init does not point into the module");
  if (link->module_deinit != nullptr && !inside(reinterpret_cast<const void*>(link->module_deinit), 1))
    fail("Linkage.module_deinit does not point into the module");
  // Exactly one gauge per module: gauge_headers[0] must be set and gauge_headers[1] must be null.
  GaugeHeader* header = link->gauge_headers[0];
  if (header == nullptr) fail("Linkage.gauge_headers[0] is 0: the module has no gauge");
  if (!inside(header, sizeof(GaugeHeader))) fail("Linkage.gauge_headers[0] does not point into the module");
  if (link->gauge_headers[1] != nullptr) fail("Linkage.gauge_headers is not terminated: gauge_headers[1] is not 0");
  // Set here so that the element walk below can compare each element's gauge_header with it.
  header_ = header;

  if (header->header_version != HEADER_VERSION)
    fail("GaugeHeader.header_version is " + std::to_string(header->header_version) + ", expected 610");
  if (!inside(header->gauge_name, 1) || ModuleString(header->gauge_name, 64).empty())
    fail("GaugeHeader.gauge_name is not a NUL-terminated name in the module");
  if (!inside(header->element_list, sizeof(void*))) fail("GaugeHeader.element_list does not point into the module");
  const void* routines[] = {reinterpret_cast<const void*>(header->query_routine),
                            reinterpret_cast<const void*>(header->install_routine),
                            reinterpret_cast<const void*>(header->initialize_routine),
                            reinterpret_cast<const void*>(header->update_routine),
                            reinterpret_cast<const void*>(header->generate_routine),
                            reinterpret_cast<const void*>(header->draw_routine),
                            reinterpret_cast<const void*>(header->kill_routine)};
  const char* routine_names[] = {"query_routine", "install_routine", "initialize_routine", "update_routine",
                                 "generate_routine", "draw_routine", "kill_routine"};
  // All seven routines must lie in the module. Element callbacks, by contrast, may be null.
  for (int i = 0; i < 7; ++i)
    if (!inside(routines[i], 1)) fail(std::string("GaugeHeader.") + routine_names[i] + " does not point into the module");
  if (header->size_mm <= 0) fail("GaugeHeader.size_mm is " + std::to_string(header->size_mm) + ", expected a size");

  // element_list was checked above to hold a pointer, which is read as the root element. The root
  // must be a static image, whose bitmap later gives the gauge its size.
  ElementHeader* root = *header->element_list;
  if (!inside(root, sizeof(ElementHeader))) fail("GaugeHeader.element_list: the root element does not lie in the module");
  if (root->element_type != ELEMENT_STATIC_IMAGE)
    fail("root element: ElementHeader.element_type is " + std::to_string(root->element_type) + ", expected 0 (static image)");
  root_ = root;

  // Walk the tree depth first, each element before its children.
  std::map<const ElementHeader*, std::string> seen;
  // seen maps each visited element to its path for messages and catches an element that is listed
  // twice. on_path holds the ancestors of the element being walked, so meeting one of them again
  // is a cycle.
  std::set<const ElementHeader*> on_path;
  auto callback_ok = [&](const void* fn) { return fn == nullptr || inside(fn, 1); };
  auto check_fn = [&](const std::string& path, const char* field, const void* fn) {
    if (!callback_ok(fn)) fail("element " + path + ": " + field + " does not point into the module");
  };
  std::function<ElementState*(ElementHeader*, const std::string&)> walk = [&](ElementHeader* e,
                                                                               const std::string& path) {
    if (!inside(e, sizeof(ElementHeader))) fail("element " + path + " does not lie in the module");
    // The cycle test comes first because every ancestor is also in seen and would otherwise be
    // reported as a duplicate.
    if (on_path.count(e)) fail("element " + path + ": the tree has a cycle back to " + seen[e]);
    if (seen.count(e)) fail("element " + path + " is also listed as " + seen[e] + ": an element may be in only one child array");
    if (seen.size() >= MAX_ELEMENTS) fail("more than " + std::to_string(MAX_ELEMENTS) + " elements");
    seen[e] = path;
    // The record was first checked as a bare header; once its kind is known, it is checked again
    // at the full size of that kind.
    size_t size = Services::ElementSize(e->element_type);
    switch (e->element_type) {
      case ELEMENT_STATIC_IMAGE: case ELEMENT_NEEDLE: case ELEMENT_STRING: case ELEMENT_ICON: case ELEMENT_SPRITE: break;
      default: fail("element " + path + ": ElementHeader.element_type " + std::to_string(e->element_type) + " is not a known kind");
    }
    if (!inside(e, size)) fail("element " + path + ": its " + KindName(e->element_type) + " record does not lie in the module");
    if (e->gauge_header != header_)
      fail("element " + path + ": ElementHeader.gauge_header does not point to the module's GaugeHeader");
    if (e->failure_list != nullptr) {
      // The list ends at the first record whose failure_key is 0. That terminator must come within
      // MAX_FAILURES records that lie in the image, which leaves room for at most MAX_FAILURES - 1
      // real records.
      int i = 0;
      for (;; ++i) {
        if (i >= MAX_FAILURES || !inside(&e->failure_list[i], sizeof(FailureRecord)))
          fail("element " + path + ": ElementHeader.failure_list is not terminated by an all-zero record");
        if (e->failure_list[i].failure_key == 0) break;
      }
    }
    switch (e->element_type) {
      case ELEMENT_NEEDLE: {
        auto* n = reinterpret_cast<NeedleElement*>(e);
        check_fn(path, "NeedleElement.update_callback", reinterpret_cast<const void*>(n->update_callback));
        if (n->nonlinearity_count < 0 || n->nonlinearity_count > MAX_TABLE_ENTRIES)
          fail("element " + path + ": NeedleElement.nonlinearity_count " + std::to_string(n->nonlinearity_count) + " out of range");
        // Pointer and count must agree: null with 0, or a table with at least two and at most
        // MAX_TABLE_ENTRIES entries.
        if ((n->nonlinearity == nullptr) != (n->nonlinearity_count == 0))
          fail("element " + path + ": NeedleElement.nonlinearity and nonlinearity_count disagree");
        if (n->nonlinearity_count == 1) fail("element " + path + ": a scale table needs at least two entries");
        if (n->nonlinearity != nullptr) {
          if (!inside(n->nonlinearity, sizeof(NonlinearityEntry) * n->nonlinearity_count))
            fail("element " + path + ": NeedleElement.nonlinearity does not lie in the module");
          // Values must rise strictly, and the negated comparison also rejects NaN. The values 0,
          // 50, 50 fail at entry 2.
          for (int i = 1; i < n->nonlinearity_count; ++i)
            if (!(n->nonlinearity[i].value > n->nonlinearity[i - 1].value))
              fail("element " + path + ": NonlinearityEntry[" + std::to_string(i) + "].value does not rise");
        }
        break;
      }
      case ELEMENT_STRING: {
        auto* s = reinterpret_cast<StringElement*>(e);
        for (int i = 0; i < 3; ++i)
          check_fn(path, "StringElement.var_callbacks", reinterpret_cast<const void*>(s->var_callbacks[i]));
        check_fn(path, "StringElement.update_callback", reinterpret_cast<const void*>(s->update_callback));
        // The text buffer that InstallTree gives the string holds char_count + 1 bytes, so this
        // bounds it to 2 to 257.
        if (s->char_count < 1 || s->char_count > 256)
          fail("element " + path + ": StringElement.char_count " + std::to_string(s->char_count) + " out of range");
        // The font name must end within its fixed array, so that DrawTree can copy it as a C
        // string.
        if (std::memchr(s->font_name, 0, sizeof s->font_name) == nullptr)
          fail("element " + path + ": StringElement.font_name is not NUL-terminated");
        break;
      }
      case ELEMENT_ICON: {
        auto* c = reinterpret_cast<IconElement*>(e);
        check_fn(path, "IconElement.update_callback", reinterpret_cast<const void*>(c->update_callback));
        if (c->image_count < 1 || c->image_count > 64)
          fail("element " + path + ": IconElement.image_count " + std::to_string(c->image_count) + " out of range");
        break;
      }
      case ELEMENT_SPRITE: {
        auto* s = reinterpret_cast<SpriteElement*>(e);
        check_fn(path, "SpriteElement.callback_a", reinterpret_cast<const void*>(s->callback_a));
        check_fn(path, "SpriteElement.callback_b", reinterpret_cast<const void*>(s->callback_b));
        check_fn(path, "SpriteElement.angle_callback", reinterpret_cast<const void*>(s->angle_callback));
        break;
      }
      default: break;
    }
    // Each element's ElementState is owned by elements_, in pre-order, so a parent's state always
    // comes before its children's. UpdateTree and DrawTree follow this order, so a parent's item
    // is drawn before its children's.
    auto state = std::make_unique<ElementState>();
    ElementState* self = state.get();
    self->path = path;
    self->element = e;
    elements_.push_back(std::move(state));
    by_element_[e] = self;
    // child_list ends at a null entry within MAX_CHILDREN. A child's path is its parent's path
    // plus its index, e.g. root/2/0 for the first child of root's third child.
    if (e->child_list != nullptr) {
      on_path.insert(e);
      for (int i = 0;; ++i) {
        if (i >= MAX_CHILDREN || !inside(&e->child_list[i], sizeof(void*)))
          fail("element " + path + ": ElementHeader.child_list is not terminated by a 0 entry");
        ElementHeader* child = e->child_list[i];
        if (child == nullptr) break;
        self->children.push_back(walk(child, path + "/" + std::to_string(i)));
      }
      on_path.erase(e);
    }
    return self;
  };
  walk(root, "root");
}

// Linear search over all elements by path; null when no element has that path.
const ElementState* Gauge::Element(const std::string& path) const {
  for (const auto& s : elements_)
    if (s->path == path) return s.get();
  return nullptr;
}

std::vector<const ElementState*> Gauge::Elements() const {
  std::vector<const ElementState*> out;
  out.reserve(elements_.size());
  for (const auto& s : elements_) out.push_back(s.get());
  return out;
}

// Only bitmaps already loaded for this gauge, which LoadBitmap puts in the map.
const Bitmap* Gauge::FindBitmap(int resource_id) const {
  auto it = bitmaps_.find(resource_id);
  return it == bitmaps_.end() ? nullptr : it->second.get();
}

const Bitmap* Gauge::LoadBitmap(int resource_id, const std::string& path) {
  // A repeated id returns the bitmap already loaded, without reading the image again.
  if (const Bitmap* b = FindBitmap(resource_id)) return b;
  auto bytes = image_->FindBitmap(resource_id);
  // A missing or undecodable resource is reported as a fault that names the element. The null
  // result leaves that element's item undrawn.
  if (!bytes) {
    host_.ReportFault(this, "element " + path + ": bitmap " + std::to_string(resource_id) + " is not in the module");
    return nullptr;
  }
  try {
    // With a bitmap cache, the decoded bitmap may be shared with other hosts; without one, each
    // gauge decodes its own copy.
    std::shared_ptr<const Bitmap> bitmap = host_.bitmap_cache_ ? host_.bitmap_cache_->Get(*bytes, resource_id)
                                                               : std::make_shared<const Bitmap>(DecodeBitmap(*bytes, resource_id));
    const Bitmap* b = bitmap.get();
    bitmaps_[resource_id] = std::move(bitmap);
    return b;
  } catch (const std::exception& e) {
    host_.ReportFault(this, "element " + path + ": " + e.what());
    return nullptr;
  }
}

// InstallElementList: load the bitmaps, bind the element variables, give
// each string its text buffer, and set the static images' `image` fields.
void Gauge::InstallTree() {
  for (const auto& s : elements_) {
    ElementHeader* e = s->element;
    switch (e->element_type) {
      case ELEMENT_STATIC_IMAGE: {
        const Bitmap* b = LoadBitmap(e->resource_id, s->path);
        // The module reads this field after install_routine. It is null when the bitmap failed to
        // load.
        reinterpret_cast<StaticImageElement*>(e)->image = const_cast<Bitmap*>(b);
        break;
      }
      case ELEMENT_NEEDLE:
        LoadBitmap(e->resource_id, s->path);
        break;
      case ELEMENT_ICON: {
        auto* icon = reinterpret_cast<IconElement*>(e);
        // An icon's images have resource ids spaced 3 apart: resource_id 100 with image_count 3
        // loads 100, 103 and 106. DrawTree picks resource_id + 3 * value.
        for (int i = 0; i < icon->image_count; ++i) LoadBitmap(e->resource_id + 3 * i, s->path);
        break;
      }
      case ELEMENT_SPRITE:
        LoadBitmap(e->resource_id, s->path);
        // A sprite's turning image is at resource_id and its window bitmap at resource_id + 3.
        LoadBitmap(e->resource_id + 3, s->path);
        break;
      case ELEMENT_STRING: {
        auto* str = reinterpret_cast<StringElement*>(e);
        auto& buffer = text_buffers_[e];
        // Guard, then char_count + 1 text bytes, then guard. With char_count 10 that is 512 + 11 +
        // 512 = 1035 bytes, with the text starting at offset 512.
        buffer.assign(TEXT_GUARD_BYTES + static_cast<size_t>(str->char_count) + 1 + TEXT_GUARD_BYTES,
                      static_cast<char>(TEXT_GUARD));
        std::fill_n(TextIn(buffer), static_cast<size_t>(str->char_count) + 1, '\0');
        str->text = TextIn(buffer);
        break;
      }
      default: break;
    }
    // Every element's drawing state is reset, so nothing from before the install, such as a frozen
    // item or a cached sprite window, carries over.
    s->updated = false;
    s->drawable = true;
    s->last_drawn.reset();
    s->window_below.clear();
    s->window = nullptr;
  }
  installed_ = true;
  killed_ = false;
}

// Refreshes an element's embedded variable from the simulation.
void Gauge::Refresh(ModuleVar& var) {
  // Token 0 marks an element variable with no source; such a variable is left as the module set
  // it.
  if (var.token_id == 0) return;
  var.host_previous_value = var.value;
  var.value = host_.Var(var.token_id);
}

double Gauge::CallValue(ValueCallback fn, ModuleVar* var, const std::string& what) {
  double r;
  {
    // The depth is raised only around the module call, so the result line is logged at the
    // caller's level while anything the callback logs sits one level deeper.
    DepthScope depth;
    r = fn(var);
  }
  // what is empty when not tracing, which is why it is used only after this test.
  if (!Services::Tracing()) return r;
  Services::Log(what + "(" + (var->token_id != 0 ? "token " + std::to_string(var->token_id) + " = " + FormatNumber(var->value)
                                                  : std::string("-")) +
                ") -> " + FormatResult(r));
  return r;
}

// Checks a string's text buffer after one of its callbacks: the text must
// end within char_count characters and the guard bytes before and after the
// buffer must be untouched.
void Gauge::CheckText(ElementState& s) {
  auto* str = reinterpret_cast<StringElement*>(s.element);
  auto& buffer = text_buffers_[s.element];
  const size_t capacity = static_cast<size_t>(str->char_count) + 1;
  char* text = TextIn(buffer);
  // After a breach before the text, the guard is refilled, so each breach is reported once rather
  // than at every later check.
  if (!Guarded(buffer.data(), TEXT_GUARD_BYTES)) {
    host_.ReportFault(this, "string " + s.path + " wrote before its text (char_count " + std::to_string(str->char_count) + ")");
    std::fill_n(buffer.data(), TEXT_GUARD_BYTES, static_cast<char>(TEXT_GUARD));
  }
  const bool guard_ok = Guarded(text + capacity, TEXT_GUARD_BYTES);
  // The text needs a NUL within its char_count + 1 bytes. A longer text or a damaged trailing
  // guard is quoted up to capacity plus guard bytes, then the guard is refilled and the last byte
  // is forced to NUL, so the copy in UpdateTree ends inside the buffer.
  const bool terminated = std::memchr(text, 0, capacity) != nullptr;
  if (!guard_ok || !terminated) {
    host_.ReportFault(this, "string " + s.path + " wrote past its text (char_count " + std::to_string(str->char_count) +
                                "): " + Quote(text, capacity + TEXT_GUARD_BYTES));
    std::fill_n(text + capacity, TEXT_GUARD_BYTES, static_cast<char>(TEXT_GUARD));
    text[capacity - 1] = '\0';
  }
  // The module may not move the host's buffer.
  if (str->text != text) {
    host_.ReportFault(this, "string " + s.path + ": StringElement.text was changed by the module");
    str->text = text;
  }
}

void Gauge::UpdateTree() {
  // Read once per pass; trace names for the callbacks are built only when it is set.
  const bool tracing = Services::Tracing();
  for (const auto& sp : elements_) {
    ElementState& s = *sp;
    ElementHeader* e = s.element;
    switch (e->element_type) {
      case ELEMENT_NEEDLE: {
        auto* n = reinterpret_cast<NeedleElement*>(e);
        // Refreshed before the callback, so the callback sees the current simulation value and, in
        // host_previous_value, the one before it.
        Refresh(n->source_var);
        if (n->update_callback) {
          CallNote note(this, nullptr, &s, "update_callback");
          s.value = CallValue(n->update_callback, &n->source_var, tracing ? s.path + " update_callback" : "");
          s.updated = true;
        }
        break;
      }
      case ELEMENT_STRING: {
        auto* str = reinterpret_cast<StringElement*>(e);
        // Reset to the host's buffer before the callbacks. CheckText then requires it to still
        // point there after each one.
        str->text = TextIn(text_buffers_[e]);
        for (auto& v : str->source_vars) Refresh(v);
        // update_callback receives the result of the first var_callback that exists, or else
        // source_vars[0]'s refreshed value. With only var_callbacks[1] set, its result is passed,
        // not source_vars[1]'s value.
        double arg = str->source_vars[0].value;
        bool first = true;
        for (int i = 0; i < 3; ++i) {
          if (!str->var_callbacks[i]) continue;
          CallNote note(this, nullptr, &s, "var_callbacks", i);
          double r = CallValue(str->var_callbacks[i], &str->source_vars[i],
                               tracing ? s.path + " var_callbacks[" + std::to_string(i) + "]" : "");
          if (first) arg = r;
          first = false;
          // Checking after each callback ties a breach of the text buffer to the callback that
          // made it.
          CheckText(s);
        }
        if (str->update_callback) {
          double r;
          {
            CallNote note(this, nullptr, &s, "update_callback");
            DepthScope depth;
            r = str->update_callback(arg);
          }
          if (tracing) Services::Log(s.path + " update_callback(" + FormatNumber(arg) + ") -> " + FormatResult(r));
          CheckText(s);
          s.value = r;
        }
        // Copied from the host's buffer whether or not a callback ran, so text the module wrote
        // since the last pass is picked up.
        s.text = std::string(TextIn(text_buffers_[e]));
        s.updated = true;
        if (tracing) Services::Log(s.path + " text " + Quote(s.text.c_str(), s.text.size()));
        break;
      }
      case ELEMENT_ICON: {
        auto* icon = reinterpret_cast<IconElement*>(e);
        Refresh(icon->source_var);
        if (icon->update_callback) {
          CallNote note(this, nullptr, &s, "update_callback");
          double r = CallValue(icon->update_callback, &icon->source_var, tracing ? s.path + " update_callback" : "");
          s.updated = true;
          // The image must be a whole number from 0 to image_count - 1, and NaN fails every
          // comparison. With image_count 4, 2 is drawn, while 2.5 or 4 faults and hides the icon
          // until a later valid choice.
          if (!(r >= 0 && r < icon->image_count && r == std::floor(r))) {
            s.drawable = false;
            host_.ReportFault(this, "icon " + s.path + " chose image " + FormatNumber(r) + ", outside 0 to " +
                                        std::to_string(icon->image_count - 1));
          } else {
            s.value = r;
            s.drawable = true;
          }
        }
        break;
      }
      case ELEMENT_SPRITE: {
        auto* sp2 = reinterpret_cast<SpriteElement*>(e);
        Refresh(sp2->var_a);
        Refresh(sp2->var_b);
        Refresh(sp2->angle_var);
        // The results of callback_a and callback_b are discarded; only angle_callback's result
        // becomes the sprite's value.
        if (sp2->callback_a) {
          CallNote note(this, nullptr, &s, "callback_a");
          CallValue(sp2->callback_a, &sp2->var_a, tracing ? s.path + " callback_a" : "");
        }
        if (sp2->callback_b) {
          CallNote note(this, nullptr, &s, "callback_b");
          CallValue(sp2->callback_b, &sp2->var_b, tracing ? s.path + " callback_b" : "");
        }
        if (sp2->angle_callback) {
          CallNote note(this, nullptr, &s, "angle_callback");
          s.value = CallValue(sp2->angle_callback, &sp2->angle_var, tracing ? s.path + " angle_callback" : "");
          s.updated = true;
        }
        break;
      }
      default: break;
    }
  }
}

// The needle's angle for the value: degrees clockwise from the direction its
// bitmap shows. With a scale table each entry's point gives a direction from
// the pivot; between entries the angle runs clockwise from one direction to
// the next (the long way round where the points say so), and beyond either
// end it holds at that end's direction.
double NeedleAngle(const NeedleElement& n, double value) {
  // Without a table the value is the angle itself, and a non-finite value is drawn at 0.
  if (n.nonlinearity == nullptr || n.nonlinearity_count < 2) return std::isfinite(value) ? value : 0.0;
  const NonlinearityEntry* t = n.nonlinearity;
  int count = n.nonlinearity_count;
  // Direction in degrees from the element's position to the entry's point, from atan2 of the y and
  // x offsets, so it lies between -180 and 180.
  auto direction = [&](int i) {
    return std::atan2(static_cast<double>(t[i].point.y - n.header.position.y),
                      static_cast<double>(t[i].point.x - n.header.position.x)) * 180.0 / std::numbers::pi;
  };
  if (!(value > t[0].value)) return direction(0);  // NaN rests on the first entry
  // At or above the last entry, every sweep is summed. The result is the angle a value just below
  // the last entry approaches, not the raw last direction, which can differ from it by 360.
  if (value >= t[count - 1].value) {
    // Accumulate the sweeps so the last direction is reached the same way.
    double angle = direction(0);
    for (int i = 0; i + 1 < count; ++i) {
      // Each step from one direction to the next is taken as rising within 0 to 360. From 170 to
      // -170 gives fmod(-340 + 720, 360) = 20, and from 0 to -10 gives 350, nearly all the way
      // round.
      double sweep = std::fmod(direction(i + 1) - direction(i) + 720.0, 360.0);
      angle += sweep;
    }
    return angle;
  }
  double angle = direction(0);
  for (int i = 0; i + 1 < count; ++i) {
    double sweep = std::fmod(direction(i + 1) - direction(i) + 720.0, 360.0);
    // Linear within the segment: with entries 0 at direction 0 and 100 at direction 90, value 25
    // gives 0 + 25 / 100 * 90 = 22.5 degrees.
    if (value < t[i + 1].value) return angle + (value - t[i].value) / (t[i + 1].value - t[i].value) * sweep;
    angle += sweep;
  }
  return angle;
}

// Where a failed needle rests (failure action 2), as a pilot would read a
// dead instrument: a needle with a scale table that leaves part of its dial
// unswept parks in the middle of that gap, off every value (the
// tachometer's gap between 110 % and 0, the radio altimeter's flag window
// between 1500 and 0); a table that sweeps nearly all the way round rests on
// its first entry. A needle without a table rests at `aux_word` degrees,
// which the fine altimeter sets to its zero mark (90) and every other
// needle leaves at 0, the direction its bitmap shows.
double RestAngle(const NeedleElement& n) {
  constexpr double kMinGap = 10.0;  // degrees
  // Without a table the rest angle is aux_word taken as degrees.
  if (n.nonlinearity == nullptr || n.nonlinearity_count < 2) return n.aux_word;
  const NonlinearityEntry* t = n.nonlinearity;
  const double first = NeedleAngle(n, t[0].value);
  // sweep is the total turn from the first entry to the last. A sweep of 300 leaves a gap of 60,
  // so the needle rests at first - 30, halfway into the gap. A sweep of 355, or more than 360,
  // leaves under kMinGap, so the needle rests on the first entry.
  const double sweep = NeedleAngle(n, t[n.nonlinearity_count - 1].value) - first;
  const double gap = 360.0 - sweep;
  return gap >= kMinGap ? first - gap / 2 : first;
}

void Gauge::DrawTree() {
  // Built in place: the items' storage is kept from frame to frame.
  Frame& frame = frame_;
  frame.gauge = name_;
  frame.width = width();
  frame.height = height();
  // Clearing keeps the vector's storage, so a steady frame reuses it.
  frame.items.clear();
  for (const auto& sp : elements_) {
    ElementState& s = *sp;
    ElementHeader* e = s.element;
    // A hidden element is skipped without touching last_drawn, so a later freeze still repeats
    // what was drawn before it was hidden.
    if (e->image_flags & HIDDEN_FLAG) continue;

    // Failure actions: 0 freezes the element as last drawn, 1 hides it, 2
    // rests it (a needle at RestAngle, a text blank, a sprite's window
    // empty).
    bool hide = false, freeze = false, rest = false;
    // Every active failure on the element applies. With actions 0 and 1 both active the element is
    // hidden, because hide is tested before freeze.
    if (e->failure_list != nullptr)
      for (int i = 0; i < MAX_FAILURES && e->failure_list[i].failure_key != 0; ++i) {
        if (!host_.FailureActive(e->failure_list[i].failure_key)) continue;
        switch (e->failure_list[i].failure_action) {
          case 0: freeze = true; break;
          case 1: hide = true; break;
          case 2: rest = true; break;
          default: break;
        }
      }
    if (hide) continue;
    // An element never drawn has no last item and is drawn normally despite the freeze.
    if (freeze && s.last_drawn) {
      frame.items.push_back(*s.last_drawn);
      continue;
    }

    DrawItem item;
    item.element = s.path;
    item.image_flags = e->image_flags;
    item.x = e->position.x;
    item.y = e->position.y;
    bool draw = true;
    switch (e->element_type) {
      case ELEMENT_STATIC_IMAGE:
        item.kind = DrawKind::StaticImage;
        item.bitmap = FindBitmap(e->resource_id);
        break;
      case ELEMENT_NEEDLE: {
        auto* n = reinterpret_cast<NeedleElement*>(e);
        item.kind = DrawKind::Needle;
        item.bitmap = FindBitmap(e->resource_id);
        item.offset_x = e->offset.x;
        item.offset_y = e->offset.y;
        // The needle's value comes from the last update_callback result that UpdateTree stored.
        item.angle = rest ? RestAngle(*n) : NeedleAngle(*n, s.value);
        break;
      }
      case ELEMENT_STRING: {
        auto* str = reinterpret_cast<StringElement*>(e);
        item.kind = DrawKind::String;
        item.width = str->text_width;
        item.height = str->text_height;
        item.text = rest ? "" : s.text;
        item.text_color = str->text_color;
        item.font_name = str->font_name;
        break;
      }
      case ELEMENT_ICON: {
        item.kind = DrawKind::Icon;
        // Drawn only when an update since install chose a valid image.
        draw = s.drawable && s.updated;
        item.bitmap = draw ? FindBitmap(e->resource_id + 3 * static_cast<int>(s.value)) : nullptr;
        break;
      }
      case ELEMENT_SPRITE: {
        auto* sp2 = reinterpret_cast<SpriteElement*>(e);
        item.kind = DrawKind::Sprite;
        // A failed sprite (action 2) shows its window empty, as a text
        // field shows blank.
        item.bitmap = rest ? nullptr : FindBitmap(e->resource_id);
        item.window = FindBitmap(e->resource_id + 3);
        item.centre_x = e->offset.x;
        item.centre_y = e->offset.y;
        // The sprite turns by its value times angle_factor, and a non-finite product draws at 0.
        double angle = rest ? 0.0 : s.value * sp2->angle_factor;
        item.sprite_angle = std::isfinite(angle) ? angle : 0.0;
        item.scale_x = sp2->scale_x;
        item.scale_y = sp2->scale_y;
        break;
      }
      default: draw = false;
    }
    // A resting sprite is kept although its bitmap is null, so its empty window still draws. Any
    // other item except a string needs a bitmap.
    const bool blank_sprite = item.kind == DrawKind::Sprite && rest;
    if (!draw || (item.kind != DrawKind::String && !blank_sprite && item.bitmap == nullptr)) continue;
    if (item.kind == DrawKind::Sprite) {
      if (item.window == nullptr) continue;
      // The items already in the frame are exactly those drawn before the sprite, that is, what
      // lies below it.
      item.window = EffectiveWindow(s, item, frame.items);
    }
    // Kept with any rest already applied, so a later freeze repeats the resting item.
    s.last_drawn = item;
    frame.items.push_back(std::move(item));
  }
}

// The sprite's second bitmap as laid over what is below it: where the second
// bitmap is pure black (transparent), the static images below show through,
// so a window of colour (1, 1, 1) may come from them (the indicator's bezel)
// as well as from the second bitmap itself (the fine altimeter's card
// window). The turning image is drawn onto exactly the (1, 1, 1) pixels of
// this bitmap. Recomputed only when what lies below changes.
const Bitmap* Gauge::EffectiveWindow(ElementState& state, const DrawItem& sprite, const std::vector<DrawItem>& below) {
  // The same images below as last time: the same window.
  size_t n = 0;
  // The cached window is reused only when the static images below match window_below entry for
  // entry (same bitmap, position and transparency flag) and in the same count.
  bool same = state.window != nullptr;
  for (const DrawItem& d : below)
    if (d.kind == DrawKind::StaticImage && d.bitmap != nullptr) {
      const ElementState::Below b{d.bitmap, d.x, d.y, d.image_flags & IMAGE_TRANSPARENT};
      same = same && n < state.window_below.size() && state.window_below[n] == b;
      ++n;
    }
  if (same && n == state.window_below.size()) return state.window;
  // Otherwise the list of images below is recorded afresh for the next frame's comparison.
  state.window_below.clear();
  for (const DrawItem& d : below)
    if (d.kind == DrawKind::StaticImage && d.bitmap != nullptr)
      state.window_below.push_back({d.bitmap, d.x, d.y, d.image_flags & IMAGE_TRANSPARENT});
  state.window = EffectiveWindowOf(sprite, below);
  return state.window;
}

const Bitmap* Gauge::EffectiveWindowOf(const DrawItem& sprite, const std::vector<DrawItem>& below) {
  const Rgb black{0, 0, 0}, window{1, 1, 1};
  std::vector<const DrawItem*> images;
  // Names the images below by resource id, position and transparency flag, in drawing order.
  std::string key;
  for (const DrawItem& d : below)
    if (d.kind == DrawKind::StaticImage && d.bitmap != nullptr) {
      images.push_back(&d);
      key += std::to_string(d.bitmap->resource_id) + "@" + std::to_string(d.x) + "," + std::to_string(d.y) + "/" +
             std::to_string(d.image_flags & IMAGE_TRANSPARENT) + ";";
    }
  // Cached per gauge by the sprite's path and the images below it; a hit returns the earlier
  // result without reading any pixels.
  auto& cached = effective_windows_[sprite.element + "|" + key];
  if (cached) return cached.get();
  // With a cache shared across hosts the same bitmaps are at the same
  // addresses, and the result can be shared too.
  std::string shared_key;
  // The shared key names bitmaps by address, which holds only because the shared cache hands the
  // same Bitmap object to every host.
  if (host_.bitmap_cache_) {
    shared_key = std::to_string(reinterpret_cast<uintptr_t>(sprite.window)) + ":" + std::to_string(sprite.x) + "," +
                 std::to_string(sprite.y);
    for (const DrawItem* d : images)
      shared_key += ";" + std::to_string(reinterpret_cast<uintptr_t>(d->bitmap)) + "@" + std::to_string(d->x) + "," +
                    std::to_string(d->y) + "/" + std::to_string(d->image_flags & IMAGE_TRANSPARENT);
    if ((cached = host_.bitmap_cache_->Derived(shared_key))) return cached.get();
  }

  const Bitmap& second = *sprite.window;
  // The result starts as a copy of the second bitmap; only its black pixels may change.
  auto result = std::make_shared<Bitmap>(second);
  int window_index = -1;
  // The last palette entry equal to (1, 1, 1) is used for window pixels. It stays -1 when there is
  // none, and an entry is added only when a pixel needs one.
  for (int i = 0; i < second.palette_size; ++i)
    if (second.palette[i] == window) window_index = i;
  for (int y = 0; y < second.height; ++y)
    for (int x = 0; x < second.width; ++x) {
      if (second.At(x, y) != black) continue;
      int px = sprite.x + x, py = sprite.y + y;
      // The topmost static image that is not transparent at this pixel.
      for (auto it = images.rbegin(); it != images.rend(); ++it) {
        const DrawItem& d = **it;
        int bx = px - d.x, by = py - d.y;
        if (bx < 0 || by < 0 || bx >= d.bitmap->width || by >= d.bitmap->height) continue;
        Rgb c = d.bitmap->At(bx, by);
        if (c == black && (d.image_flags & IMAGE_TRANSPARENT)) continue;
        if (c == window) {
          if (window_index < 0) {
            if (result->palette_size < 256) {
              window_index = result->palette_size++;
            } else {
              // A full colour table without (1, 1, 1): give up an unused entry.
              std::vector<bool> used(256, false);
              for (uint8_t p : second.pixels) used[p] = true;
              for (int i = 255; i >= 0 && window_index < 0; --i)
                if (!used[i]) window_index = i;
              // With every index in use, no window colour can be added and the pixel stays black.
              if (window_index < 0) break;
            }
            result->palette[window_index] = window;
          }
          result->pixels[static_cast<size_t>(y) * second.width + x] = static_cast<uint8_t>(window_index);
        }
        // The first image that is opaque at the pixel decides it; whatever its colour, lower
        // images are not consulted.
        break;
      }
    }
  cached = std::move(result);
  // Offered to the shared cache under the address-based key so that other hosts with the same
  // bitmaps can reuse it.
  if (host_.bitmap_cache_) host_.bitmap_cache_->KeepDerived(shared_key, cached);
  return cached.get();
}

std::string Gauge::CheckMouseList(MouseRect* list) const {
  // The list must open one outermost group at entry 0, nest areas and groups inside it, close each
  // group and end with MOUSE_END, within MAX_MOUSE_RECTS entries in the image. An empty string
  // means accepted: GROUP, AREA, CLOSE, END passes, while GROUP, CLOSE, GROUP fails at entry 2.
  if (list == nullptr) return "InstallMouseRects: the mouse list is 0";
  int open = 0;
  for (int i = 0;; ++i) {
    std::string at = "MouseRect[" + std::to_string(i) + "]";
    if (i >= MAX_MOUSE_RECTS || !image_->Contains(&list[i], sizeof(MouseRect)))
      return "mouse list: not terminated by a record of rect_type 0 (" + at + " lies outside)";
    const MouseRect& r = list[i];
    switch (r.rect_type) {
      case MOUSE_END:
        if (open != 0) return "mouse list: " + at + " ends the list with " + std::to_string(open) + " group(s) still open";
        if (i == 0) return "mouse list: empty (no outermost group)";
        return "";
      case MOUSE_GROUP:
        // A group may open only at entry 0 or inside an open group, which keeps a single outermost
        // group.
        if (i == 0 || open > 0) ++open;
        else return "mouse list: " + at + ".rect_type opens a second outermost group";
        break;
      case MOUSE_AREA:
        if (open == 0) return "mouse list: " + at + " is an area outside every group";
        break;
      case MOUSE_CLOSE:
        if (open == 0) return "mouse list: " + at + ".rect_type closes a group that is not open";
        --open;
        break;
      default:
        return "mouse list: " + at + ".rect_type " + std::to_string(r.rect_type) + " is not a known type";
    }
    if (i == 0 && r.rect_type != MOUSE_GROUP) return "mouse list: MouseRect[0] does not open the outermost group";
    // box[2] and box[3] are sizes; zero is allowed, negative is not.
    if (r.box[2] < 0 || r.box[3] < 0) return "mouse list: " + at + ".box has a negative size";
    if (r.mouse_function != nullptr && !image_->Contains(reinterpret_cast<const void*>(r.mouse_function), 1))
      return "mouse list: " + at + ".mouse_function does not point into the module";
  }
}

std::vector<MouseArea> Gauge::MouseAreas() const {
  std::vector<MouseArea> out;
  // Areas exist only for a list that is both installed and registered.
  if (!mouse_registered_ || mouse_installed_ == nullptr) return out;
  struct Group {
    int x, y, w, h;
  };
  std::vector<Group> stack;
  // The outermost frame is the whole gauge, sized by the root image.
  Group whole{0, 0, width(), height()};
  for (int i = 0; i < MAX_MOUSE_RECTS; ++i) {
    const MouseRect& r = mouse_installed_[i];
    if (r.rect_type == MOUSE_END) break;
    if (r.rect_type == MOUSE_CLOSE) {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    const Group& parent = stack.empty() ? whole : stack.back();
    // An all-zero box means the whole gauge for a group or a top-level area, but the enclosing
    // group for an area inside one. Any other box is offset from its parent: a box of (5, 5, 30,
    // 10) in a group at (10, 20) covers (15, 25), 30 by 10.
    bool zero = r.box[0] == 0 && r.box[1] == 0 && r.box[2] == 0 && r.box[3] == 0;
    Group g = zero ? whole : Group{parent.x + r.box[0], parent.y + r.box[1], r.box[2], r.box[3]};
    if (zero && !stack.empty() && r.rect_type == MOUSE_AREA) g = parent;
    MouseArea a;
    a.index = i;
    a.type = r.rect_type;
    a.x = g.x;
    a.y = g.y;
    a.width = g.w;
    a.height = g.h;
    // The number of groups open around this entry, which Click uses to find the groups that
    // enclose an area.
    a.depth = static_cast<int>(stack.size());
    a.cursor = r.cursor;
    a.help_id = r.help_id;
    a.mouse_flags = r.mouse_flags;
    // Only an area with a mouse_function whose flags include a left click or left repeat takes
    // clicks.
    a.clickable = r.rect_type == MOUSE_AREA && r.mouse_function != nullptr &&
                  (r.mouse_flags & (MOUSE_LEFT_CLICK | MOUSE_LEFT_REPEAT)) != 0;
    out.push_back(a);
    if (r.rect_type == MOUSE_GROUP) stack.push_back(g);
  }
  return out;
}

namespace {
bool Inside(const MouseArea& a, int x, int y) {
  // Inclusive of the first and last pixel, so an area of width or height 0 contains no point.
  return x >= a.x && x <= a.x + a.width - 1 && y >= a.y && y <= a.y + a.height - 1;
}
}  // namespace

ClickResult Gauge::Click(int x, int y) {
  ClickResult result;
  // Lets the services that mouse_function calls act on this gauge.
  CallScope scope(&host_, this);
  auto areas = MouseAreas();
  // The innermost groups that contain the point must contain the area too.
  std::vector<const MouseArea*> groups;
  for (const MouseArea& a : areas) {
    while (!groups.empty() && groups.size() > static_cast<size_t>(a.depth)) groups.pop_back();
    if (a.type == MOUSE_GROUP) {
      groups.push_back(&a);
      continue;
    }
    bool in_groups = std::all_of(groups.begin(), groups.end(), [&](const MouseArea* g) { return Inside(*g, x, y); });
    // The first area in list order that contains the point takes the click, even one that takes no
    // click; later areas are not tried.
    if (!in_groups || !Inside(a, x, y)) continue;
    result.hit = true;
    result.area = a.index;
    const MouseRect& r = mouse_installed_[a.index];
    if (!a.clickable) {
      host_.trace_.Add(name_ + ": click (" + std::to_string(x) + ", " + std::to_string(y) + ") on MouseRect[" +
                       std::to_string(a.index) + "], which takes no click");
      return result;
    }
    host_.trace_.Add(name_ + ": click (" + std::to_string(x) + ", " + std::to_string(y) + ") MouseRect[" +
                     std::to_string(a.index) + "].mouse_function");
    int32_t r32;
    {
      CallNote note(this, "click", nullptr, "mouse_function", a.index);
      DepthScope depth;
      // The point relative to the area, with x in the low 16 bits and y in the high 16. A click at
      // (25, 40) on an area at (20, 30) passes 5 | 10 << 16 = 0x000A0005.
      uint32_t where = static_cast<uint32_t>((x - a.x) & 0xFFFF) | (static_cast<uint32_t>((y - a.y) & 0xFFFF) << 16);
      r32 = r.mouse_function(where, MOUSE_LEFT_CLICK);
    }
    host_.trace_.Add(name_ + ":   -> " + std::to_string(r32));
    result.result = r32;
    return result;
  }
  host_.trace_.Add(name_ + ": click (" + std::to_string(x) + ", " + std::to_string(y) + ") on no area");
  return result;
}

HoverInfo Gauge::Hover(int x, int y) const {
  HoverInfo info;
  // Group nesting is not checked here, unlike in Click. The first containing area sets the cursor,
  // and the last containing entry with a help id, group or area, sets help_id.
  for (const MouseArea& a : MouseAreas()) {
    if (!Inside(a, x, y)) continue;
    if (a.type == MOUSE_AREA && info.cursor == -1) info.cursor = a.cursor;
    if (a.help_id != 0) info.help_id = a.help_id;
  }
  if (info.help_id != 0) info.help_text = PanelHost::HelpText(info.help_id);
  return info;
}

void Gauge::CallRoutine(const char* routine, void (*call)(Gauge&), bool needs_live_tree) {
  // Routines that need the tree are refused after kill_routine and before install_routine; query
  // and install themselves always run.
  if (needs_live_tree && killed_) {
    host_.ReportFault(this, std::string(routine) + " after kill_routine");
    return;
  }
  // The modules rely on install_routine running first (the root image's
  // `image` field, the bound variables).
  if (needs_live_tree && !install_called_) {
    host_.ReportFault(this, std::string(routine) + " before install_routine");
    return;
  }
  // Every service the routine calls acts on this gauge until the scope ends.
  CallScope scope(&host_, this);
  if (host_.trace_.enabled) host_.trace_.Add(name_ + ": " + routine);
  CallNote note(this, routine, nullptr, nullptr);
  DepthScope depth;
  call(*this);
}

// Each routine is passed as a captureless lambda, which converts to the plain function pointer
// CallRoutine takes; arguments travel through install_arg_.
void Gauge::Query() { CallRoutine("query_routine", [](Gauge& g) { g.header_->query_routine(); }, false); }
void Gauge::Install(uint32_t arg) {
  install_arg_ = arg;
  // Set before the call, so later routines are allowed once install has been attempted.
  install_called_ = true;
  CallRoutine(("install_routine(" + std::to_string(arg) + ")").c_str(),
              [](Gauge& g) { g.header_->install_routine(g.install_arg_); }, false);
}
void Gauge::Initialize() { CallRoutine("initialize_routine", [](Gauge& g) { g.header_->initialize_routine(); }, true); }
void Gauge::Update() { CallRoutine("update_routine", [](Gauge& g) { g.header_->update_routine(); }, true); }
void Gauge::Generate(uint32_t arg) {
  install_arg_ = arg;
  // 48 bytes is enough: "generate_routine(" takes 17 characters, at most 10 digits follow, then
  // ")" and the NUL, 29 in all.
  char routine[48];  // every frame: no string built
  std::snprintf(routine, sizeof routine, "generate_routine(%u)", static_cast<unsigned>(arg));
  CallRoutine(routine, [](Gauge& g) { g.header_->generate_routine(g.install_arg_); }, true);
}
void Gauge::Draw() { CallRoutine("draw_routine", [](Gauge& g) { g.header_->draw_routine(); }, true); }
void Gauge::Kill() { CallRoutine("kill_routine", [](Gauge& g) { g.header_->kill_routine(); }, true); }

void Gauge::Start() {
  // install_routine must come before initialize_routine, which CallRoutine refuses otherwise.
  Query();
  Install(0);
  Initialize();
}

void Gauge::Cycle() {
  // The per-frame order: update, then generate, then draw, each refused after kill_routine.
  Update();
  Generate(0);
  Draw();
}

// ------------------------------------------------------------ panel host

PanelHost::PanelHost() = default;

PanelHost::~PanelHost() {
  while (!gauges_.empty()) Unload(*gauges_.back());
}

Gauge& PanelHost::Load(const std::string& path) {
  // A second load of a module would hand the same library (the loader
  // shares it) a second service table: refuse it before it is touched.
  const std::string name = ModuleName(path);
  // Names come from file names, so two paths with the same base name are refused as one module.
  for (const auto& other : gauges_)
    if (other->name_ == name) throw LoadError(name + ": already loaded (from " + other->path_ + ")");
  const std::string problem = files::InputProblem(path, files::MODULE_LIMIT, "module");
  if (!problem.empty()) throw LoadError(files::Printable(path) + ": cannot load: " + problem);
  // With module_loader set, the Gauge it returns is kept as is: the shared-library check, Validate
  // and the table hookup below are not run here.
  if (module_loader) {
    gauges_.push_back(module_loader(*this, path));
    return *gauges_.back();
  }
  auto image = LoadModuleImage(path);
  // The same Linkage address means the loader handed back a library already in use under another
  // name.
  for (const auto& other : gauges_)
    if (other->image_ && other->image_->linkage() == image->linkage())
      throw LoadError(name + ": already loaded, as " + other->name_ + " (the same library)");
  std::unique_ptr<Gauge> g(new Gauge(*this, std::move(image), path));
  // A LoadError from Validate leaves the function before the table is handed over, and g is
  // destroyed on the way out.
  g->Validate();
  // The module reads the table's address from ImportTable at every call.
  g->image_->import_table()->entries[0].services = &Services::table;
  trace_.Add(g->name_ + ": loaded, gauge \"" + g->ModuleString(g->header_->gauge_name, 64) + "\", " +
             std::to_string(g->header_->size_mm) + " mm, " + std::to_string(g->elements_.size()) + " elements");
  gauges_.push_back(std::move(g));
  return *gauges_.back();
}

void PanelHost::Unload(Gauge& gauge) {
  // Withdraw what the module left registered, so that no one can reach its
  // storage after the library is gone.
  std::erase_if(named_vars_, [&](const NamedVar& nv) { return nv.gauge == gauge.name_; });
  trace_.Add(gauge.name_ + ": unloaded");
  // Erasing the owning pointer destroys the Gauge and its image.
  std::erase_if(gauges_, [&](const std::unique_ptr<Gauge>& g) { return g.get() == &gauge; });
}

std::vector<Gauge*> PanelHost::gauges() const {
  std::vector<Gauge*> out;
  for (const auto& g : gauges_) out.push_back(g.get());
  return out;
}

// Linear search by the name ModuleName gave; null when no gauge has it.
Gauge* PanelHost::FindGauge(const std::string& name) const {
  for (const auto& g : gauges_)
    if (g->name_ == name) return g.get();
  return nullptr;
}

double PanelHost::DefaultVar(int token) {
  // Tokens that were never set read as 0, except 75.
  switch (token) {
    case 75: return 1013.25;  // barometric setting, hPa
    default: return 0.0;
  }
}

void PanelHost::SetVar(int token, double value) {
  if (token == TOKEN_CLOCK) {
    // The clock is not stored. A base is chosen so that Var returns value now and then advances at
    // CLOCK_RATE per second of host time; if CLOCK_RATE were 1, setting 100 at time 10 gives base
    // 90, and after AdvanceTime(5) Var reads 105.
    clock_base_ = value - time_ * CLOCK_RATE;
    return;
  }
  vars_[token] = value;
}

double PanelHost::Var(int token) const {
  if (token == TOKEN_CLOCK) return clock_base_ + time_ * CLOCK_RATE;
  auto it = vars_.find(token);
  return it == vars_.end() ? DefaultVar(token) : it->second;
}

void PanelHost::AdvanceTime(double seconds) {
  // Non-finite steps are ignored, so time_ stays finite.
  if (std::isfinite(seconds)) time_ += seconds;
}

void PanelHost::SetFailure(int key, bool active) {
  // Only active keys are kept in the map; clearing removes the entry, so FailureActive tests
  // presence alone.
  if (active) failures_[key] = true;
  else failures_.erase(key);
}

bool PanelHost::FailureActive(int key) const { return failures_.count(key) != 0; }

std::vector<int> PanelHost::ActiveFailures() const {
  std::vector<int> out;
  for (const auto& [k, v] : failures_) out.push_back(k);
  return out;
}

// Returns a copy, so the caller's list does not change with later registrations.
std::vector<PanelHost::NamedVar> PanelHost::NamedVars() const { return named_vars_; }

std::optional<double> PanelHost::ReadNamedVar(const std::string& name) const {
  for (const auto& nv : named_vars_)
    if (nv.name == name) return *nv.address;
  return std::nullopt;
}

bool PanelHost::WriteNamedVar(const std::string& name, double value) {
  for (auto& nv : named_vars_)
    if (nv.name == name) {
      *nv.address = value;
      trace_.Add("panel: " + name + " <- " + FormatNumber(value));
      return true;
    }
  return false;
}

void PanelHost::ReportFault(const Gauge* gauge, std::string message) {
  // A null gauge marks a fault that belongs to no module.
  std::string who = gauge ? gauge->name_ : "host";
  trace_.Add(who + ": FAULT " + message);
  faults_.push_back({who, std::move(message)});
}

namespace {
// Splits the low count nibbles into digits, most significant first, and fails on any nibble above
// 9. 0x1234 with count 4 gives 1, 2, 3, 4, while 0x12A4 fails; higher nibbles are ignored, so
// callers bound value first.
bool BcdDigits(uint32_t value, int count, int* digits) {
  for (int i = 0; i < count; ++i) {
    digits[count - 1 - i] = static_cast<int>((value >> (4 * i)) & 0xF);
    if (digits[count - 1 - i] > 9) return false;
  }
  return true;
}
}  // namespace

// The host's side of the key events the instruments send.
void PanelHost::ApplyKeyEvent(KeyEvent& key) {
  switch (key.event) {
    case EVENT_BARO_RAISE:
    case EVENT_BARO_LOWER: {
      // Each event moves the barometric setting by BARO_STEP, starting from its default of 1013.25
      // if it was never set.
      double v = Var(TOKEN_BARO) + (key.event == EVENT_BARO_RAISE ? BARO_STEP : -BARO_STEP);
      SetVar(TOKEN_BARO, v);
      key.meaning = std::string("barometric setting ") + (key.event == EVENT_BARO_RAISE ? "raised" : "lowered") +
                    " to " + FormatNumber(v);
      return;
    }
    case EVENT_VOR1_SET:
    case EVENT_VOR2_SET: {
      int which = key.event == EVENT_VOR1_SET ? 1 : 2;
      int d[4];
      if (key.value > 0xFFFF || !BcdDigits(key.value, 4, d)) {
        key.meaning = "VOR " + std::to_string(which) + ": 0x" + Hex(key.value, 4) + " is not four BCD digits, ignored";
        return;
      }
      // VOR frequencies carry an implied leading 1: digits 1, 2, 3, 4 give 10000 + 1234 = 11234
      // hundredths, stored as 112.34 MHz and printed as 112.34.
      int hundredths = 10000 + d[0] * 1000 + d[1] * 100 + d[2] * 10 + d[3];
      (which == 1 ? receivers_.vor1_mhz : receivers_.vor2_mhz) = hundredths / 100.0;
      key.meaning = "VOR " + std::to_string(which) + " tuned to " + std::to_string(hundredths / 100) + "." +
                    std::to_string(hundredths % 100 / 10) + std::to_string(hundredths % 10);
      return;
    }
    case EVENT_ADF_SET: {
      int d[3];
      if (key.value > 0xFFF || !BcdDigits(key.value, 3, d)) {
        key.meaning = "ADF: 0x" + Hex(key.value, 3) + " is not three BCD digits, ignored";
        adf_pending_.reset();
        return;
      }
      // Held until the next ADF_SET_HIGH, which takes these hundreds, tens and units; any invalid
      // ADF event clears it.
      adf_pending_ = key.value;
      key.meaning = "ADF hundreds, tens, units " + std::to_string(d[0]) + std::to_string(d[1]) + std::to_string(d[2]);
      return;
    }
    case EVENT_ADF_SET_HIGH: {
      int kf[3];
      // The value holds thousands, a zero middle digit and tenths: 0x105 means thousands 1 and
      // tenths 5.
      if (key.value > 0xFFF || !BcdDigits(key.value, 3, kf) || kf[1] != 0) {
        key.meaning = "ADF: 0x" + Hex(key.value, 3) + " is not a thousands and a tenths digit, ignored";
        adf_pending_.reset();
        return;
      }
      // Without a pending ADF_SET, the current frequency's hundreds, tens and units are kept. At
      // 345.0 kHz, 0x102 gives (1 * 1000 + 345) * 10 + 2 = 13452 tenths, that is 1345.2 kHz.
      int tenths_now = static_cast<int>(std::lround(receivers_.adf_khz * 10));
      int htu = tenths_now / 10 % 1000;
      if (adf_pending_) {
        int d[3];
        BcdDigits(*adf_pending_, 3, d);
        htu = d[0] * 100 + d[1] * 10 + d[2];
      }
      int tenths = (kf[0] * 1000 + htu) * 10 + kf[2];
      receivers_.adf_khz = tenths / 10.0;
      adf_pending_.reset();
      key.meaning = "ADF tuned to " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
      return;
    }
    default:
      key.meaning = "event not handled by the host";
  }
}

std::string PanelHost::HelpText(int help_id) {
  // Unknown nonzero ids get a generic text with the number, and 0 gets empty text, which Hover
  // then leaves unset.
  switch (help_id) {
    case 0xA001: return "Altimeter";
    case 0xA020: return "Engine tachometer (percent RPM, left and right engine)";
    case 0xA426: return "Radio-magnetic indicator: heading card with VOR and ADF bearing pointers";
    default: return help_id == 0 ? "" : "Help " + std::to_string(help_id);
  }
}

}  // namespace host
