// A loaded module: its routines as the host calls them, and the addresses
// of its records as the trace names them.
#include "gauge.h"

#include <cctype>
#include <cstdio>
#include <string_view>

#include "call_context.h"
#include "module_image.h"
#include "numbers.h"
#include "panel_shared.h"
#include "record_names.h"

namespace host {

using namespace gauge;

// Splits at the last '/' or '\\'; with neither, npos + 1 wraps to 0 and the whole path is kept.
std::string ModuleName(const std::string& path) {
  std::string file = path.substr(path.find_last_of("/\\") + 1);
  for (const std::string_view extension : {".so", ".gau"}) {
    // A name that is only the extension keeps it: ".gau" stays ".gau", while "dir/a.So" becomes
    // "a".
    if (file.size() <= extension.size()) continue;
    const size_t at = file.size() - extension.size();
    bool same = true;
    for (size_t i = 0; i < extension.size(); ++i)
      same = same && std::tolower(static_cast<unsigned char>(file[at + i])) == extension[i];
    if (same) return file.substr(0, at);
  }
  return file;
}

// Stops at the first zero key or after MAX_FAILURES records, the same bound the draw pass uses.
std::vector<std::pair<int, int>> FailureEntries(const ElementHeader& element) {
  std::vector<std::pair<int, int>> out;
  if (const FailureRecord* f = element.failure_list)
    for (int i = 0; i < Gauge::MAX_FAILURES && f[i].failure_key != 0; ++i)
      out.emplace_back(f[i].failure_key, f[i].failure_action);
  return out;
}

// name_ can be built from path_ because path_ is declared first and so is initialised first.
Gauge::Gauge(PanelShared& host, std::unique_ptr<ModuleImage> image, std::string path)
    : host_(host), image_(std::move(image)), path_(std::move(path)), name_(ModuleName(path_)) {}

Gauge::~Gauge() = default;

// The constructor is protected, hence plain new; if Validate throws LoadError, the unique_ptr
// frees the half-built Gauge.
std::unique_ptr<Gauge> Gauge::Open(PanelShared& host, std::unique_ptr<ModuleImage> image, std::string path) {
  std::unique_ptr<Gauge> g(new Gauge(host, std::move(image), std::move(path)));
  g->Validate();
  return g;
}

gauge::Linkage& Gauge::linkage() const { return *image_->linkage(); }
gauge::ImportTable& Gauge::import_table() const { return *image_->import_table(); }

// 0 until install has loaded the root element's bitmap.
int Gauge::width() const {
  const Bitmap* b = FindBitmap(root_->resource_id);
  return b ? b->width : 0;
}
int Gauge::height() const {
  const Bitmap* b = FindBitmap(root_->resource_id);
  return b ? b->height : 0;
}

void Gauge::Fault(std::string message) const { host_.ReportFault(name_, std::move(message)); }

// Each byte is checked to lie in the module before it is read; running off the module or finding
// no NUL within max characters gives "".
std::string Gauge::ModuleString(const char* text, size_t max) const {
  std::string out;
  for (size_t i = 0; i < max; ++i) {
    if (!image_->Contains(text + i, 1)) return "";
    if (text[i] == '\0') return out;
    out += text[i];
  }
  return "";
}

// Tried in order: module records, an address inside an element record as path plus byte offset
// (eight bytes into root/0 is "root/0+8"), bound variables, bitmaps, named variables, then an
// offset from the module base.
std::string Gauge::Describe(const void* p) const {
  if (p == nullptr) return "null";
  if (p == header_) return "header";
  if (p == mouse_.offered() && p != nullptr) return "mouse_list";
  for (const auto& s : elements_) {
    auto* e = reinterpret_cast<const char*>(s->element);
    if (p == e) return s->path;
    auto* c = static_cast<const char*>(p);
    if (c > e && c < e + ElementRecordSize(s->element->element_type)) return s->path + "+" + std::to_string(c - e);
  }
  if (const int* token = bound_vars_.Find(static_cast<const ModuleVar*>(p)))
    return "var(token " + std::to_string(*token) + ")";
  for (const auto& [id, bitmap] : bitmaps_) {
    auto* b = reinterpret_cast<const char*>(bitmap.get());
    if (p == b) return "image " + std::to_string(id);
    if (p == b + 4) return "image " + std::to_string(id) + "+4";
  }
  if (const NamedVar* nv = host_.named_vars().At(p)) return "named " + nv->name;
  if (image_->Contains(p, 1)) return "module+0x" + Hex(reinterpret_cast<uintptr_t>(p) - image_->base(), 1);
  return "foreign address";
}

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

const Bitmap* Gauge::FindBitmap(int resource_id) const {
  auto it = bitmaps_.find(resource_id);
  return it == bitmaps_.end() ? nullptr : it->second.get();
}

// A killed tree is reported before a missing install.
void Gauge::CallRoutine(const char* routine, void (*call)(Gauge&), bool needs_live_tree) {
  if (needs_live_tree && killed_) {
    Fault(std::string(routine) + " after kill_routine");
    return;
  }
  // The modules rely on install_routine running first (the root image's
  // `image` field, the bound variables).
  if (needs_live_tree && !install_called_) {
    Fault(std::string(routine) + " before install_routine");
    return;
  }
  // The routine's name is traced before DepthScope, so the services it calls indent one level
  // deeper; on return, destruction runs in reverse, telling the hook of the exit before the
  // previous call state is restored.
  CallScope scope(&host_, this);
  if (host_.trace().enabled) host_.trace().Add(name_ + ": " + routine);
  CallNote note(this, routine, nullptr, nullptr);
  DepthScope depth;
  call(*this);
}

void Gauge::Query() {
  CallRoutine(
      "query_routine", [](Gauge& g) { g.header_->query_routine(); }, false);
}
// install_called_ is set before the call, so install_routine itself and any later routines see it
// set.
void Gauge::Install(uint32_t arg) {
  install_arg_ = arg;
  install_called_ = true;
  // The callback is a plain function pointer that captures nothing, so the argument travels
  // through install_arg_; the temporary name string lives until CallRoutine returns.
  CallRoutine(("install_routine(" + std::to_string(arg) + ")").c_str(),
              [](Gauge& g) { g.header_->install_routine(g.install_arg_); }, false);
}
void Gauge::Initialize() {
  CallRoutine(
      "initialize_routine", [](Gauge& g) { g.header_->initialize_routine(); }, true);
}
void Gauge::Update() {
  CallRoutine(
      "update_routine", [](Gauge& g) { g.header_->update_routine(); }, true);
}
// Reuses install_arg_ to pass the argument to the captureless callback.
void Gauge::Generate(uint32_t arg) {
  install_arg_ = arg;
  char routine[48];  // every frame: no string built
  std::snprintf(routine, sizeof routine, "generate_routine(%u)", static_cast<unsigned>(arg));
  CallRoutine(
      routine, [](Gauge& g) { g.header_->generate_routine(g.install_arg_); }, true);
}
void Gauge::Draw() {
  CallRoutine(
      "draw_routine", [](Gauge& g) { g.header_->draw_routine(); }, true);
}
void Gauge::Kill() {
  CallRoutine(
      "kill_routine", [](Gauge& g) { g.header_->kill_routine(); }, true);
}

void Gauge::Start() {
  Query();
  Install(0);
  Initialize();
}

void Gauge::Cycle() {
  Update();
  Generate(0);
  Draw();
}

// Every gauge begins first, so modules run in other processes work at the same time; results are
// then taken in list order, and an in-process gauge's FinishCycle returns false, so it runs Cycle
// in turn.
void CycleAll(const std::vector<Gauge*>& gauges) {
  for (Gauge* g : gauges) g->BeginCycle();
  size_t i = 0;
  try {
    for (; i < gauges.size(); ++i)
      if (!gauges[i]->FinishCycle()) gauges[i]->Cycle();
  } catch (...) {
    // A routine threw in-process: those still out are taken in first, so
    // that none is left with an answer it was never asked for.
    for (++i; i < gauges.size(); ++i) gauges[i]->FinishCycle();
    // The gauge that threw is skipped (++i), and every later one is still finished before the
    // exception goes on.
    throw;
  }
}

}  // namespace host
