#include "remote_gauge.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <utility>

#include "module_image.h"
#include "numbers.h"
#include "record_names.h"

namespace host {

using namespace remote;
using Clock = std::chrono::steady_clock;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // AddressSanitizer reserves terabytes of address space
#else
constexpr bool kSanitized = false;
#endif

// A process that closed its channel is ending: it gets this long to be gone.
constexpr double kEndingSeconds = 2;
constexpr const char* kSentUnasked = "sent more than it was asked for";

// The module's image as the panel holds it: only the records the process
// described, nothing of the module's own memory.
class MirrorImage final : public ModuleImage {
 public:
  gauge::Linkage* linkage() const override { return &linkage_; }
  gauge::ImportTable* import_table() const override { return &imports_; }
  std::optional<std::span<const uint8_t>> FindBitmap(int) const override { return std::nullopt; }
  bool Contains(const void*, size_t) const override { return false; }
  uintptr_t base() const override { return 0; }
  mutable gauge::Linkage linkage_{};
  mutable gauge::ImportTable imports_{};
};

Clock::duration Seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::clamp(s, 0.0, 1e7)));
}

// The panel's lock let go for a wait, and taken again after it.
class Unlocked {
 public:
  explicit Unlocked(FairMutex* m) : m_(m) {
    if (m_) m_->unlock();
  }
  ~Unlocked() {
    if (m_) m_->lock();
  }
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

 private:
  FairMutex* m_;
};

}  // namespace

IsolationOptions WineIsolation(const std::string& wine_run, const std::string& prefix, const std::string& exe) {
  IsolationOptions o;
  o.module_host = exe;
  o.launcher = {"/bin/bash", wine_run, "--exec", prefix};
  o.windows_paths = true;
  // The first start may make the Wine prefix (about a minute on two cores).
  o.start_seconds = 600;
  // A Windows process under the emulator takes longer to end.
  o.quit_seconds = 10;
  o.limits.address_space = false;
  o.limits.namespaces = false;
  o.limits.filter = false;
  // The first start makes the prefix (its largest files are about 27 MB).
  o.limits.file_size_mib = 256;
  return o;
}

void Isolate(PanelHost& panel, const IsolationOptions& options) {
  panel.module_loader = [options](PanelHost& p, const std::string& path) {
    return RemoteGauge::Launch(p, path, options);
  };
}

RemoteGauge::RemoteGauge(PanelHost& panel, const std::string& path, const IsolationOptions& options)
    : Gauge(panel, std::make_unique<MirrorImage>(), path), options_(options) {}

RemoteGauge::Launched RemoteGauge::Prepare(const std::string& path, const IsolationOptions& options) {
  std::string where = path;
  if (options.windows_paths) {
    std::error_code ec;
    std::string absolute = std::filesystem::absolute(where, ec).string();
    if (!ec) where = absolute;
    if (!where.empty() && where[0] == '/') where = "Z:" + where;  // Wine's drive for the Linux root
    std::replace(where.begin(), where.end(), '/', '\\');
  }
  const bool native = options.launcher.empty();
  ProcessLimits limits = options.limits;
  if (kSanitized || !native) limits.address_space = false;
  if (!native) limits.namespaces = limits.filter = false;
  std::vector<std::string> argv = options.launcher;
  argv.push_back(options.module_host);
  if (native) {
    for (const std::string& a :
         {std::string("--cpu-seconds"), FormatNumber(limits.cpu_seconds), std::string("--memory-mib"),
          std::to_string(limits.memory_mib), std::string("--file-size-mib"), std::to_string(limits.file_size_mib)})
      argv.push_back(a);
    if (limits.address_space) argv.push_back("--address-space-limited");
    if (!limits.filter) argv.push_back("--no-filter");
  }
  Launched l;
  l.path = path;
  try {
    l.process = ModuleProcess::Start(argv, limits, native);
  } catch (const std::runtime_error& e) {
    throw LoadError(path + ": cannot start the module host " + options.module_host + ": " + e.what());
  }
  ModuleProcess& p = *l.process;
  p.BeginCall();
  if (!p.Send(EncodeLoad(where))) {
    std::string how = p.End(kEndingSeconds);
    throw LoadError(path + ": the module process " + how + " before loading" + p.LastOutput());
  }
  Message m;
  ModuleProcess::Got got;
  try {
    got = p.Receive(m, Clock::now() + Seconds(options.start_seconds));
  } catch (const ProtocolError& e) {
    throw LoadError(path + ": the module process answered wrongly: " + e.what());
  }
  switch (got) {
    case ModuleProcess::Got::Nothing:
      throw LoadError(path + ": the module process did not load it within " + FormatNumber(options.start_seconds) +
                      " s" + p.LastOutput());
    case ModuleProcess::Got::Limit: {
      std::string cause = p.Cause();
      p.Kill();
      throw LoadError(path + ": the module process " + cause + " while loading it" + p.LastOutput());
    }
    case ModuleProcess::Got::Closed: {
      std::string how = p.End(kEndingSeconds);
      throw LoadError(path + ": the module process " + how + " while loading it" + p.LastOutput());
    }
    case ModuleProcess::Got::Message: break;
  }
  try {
    if (m.type == MessageType::Error) {
      std::string message = DecodeError(m.payload);
      p.End(kEndingSeconds);
      throw LoadError(message);
    }
    if (m.type != MessageType::Loaded) throw ProtocolError(std::string(MessageName(m.type)) + " instead of Loaded");
    l.loaded = DecodeLoaded(m.payload);
  } catch (const ProtocolError& e) {
    throw LoadError(path + ": the module process answered wrongly: " + e.what());
  }
  return l;
}

std::unique_ptr<Gauge> RemoteGauge::Attach(PanelHost& panel, Launched launched, const IsolationOptions& options) {
  std::unique_ptr<RemoteGauge> g(new RemoteGauge(panel, launched.path, options));
  // Refused as the in-process host refuses it (its process is killed).
  if (panel.FindGauge(g->name()) != nullptr) throw LoadError(g->name() + ": a module of this name is already loaded");
  g->process_ = std::move(launched.process);
  try {
    g->Build(launched.loaded);
  } catch (const ProtocolError& e) {
    throw LoadError(g->path() + ": the module process answered wrongly: " + e.what());
  }
  return g;
}

std::unique_ptr<Gauge> RemoteGauge::Launch(PanelHost& panel, const std::string& path, const IsolationOptions& options) {
  // Refused before a process is started, as the in-process host refuses it.
  const std::string name = ModuleName(path);
  if (panel.FindGauge(name) != nullptr) throw LoadError(name + ": a module of this name is already loaded");
  Launched launched;
  {
    Unlocked unlocked(options.panel_lock);
    launched = Prepare(path, options);
  }
  return Attach(panel, std::move(launched), options);
}

void RemoteGauge::Build(Loaded& l) {
  // The tree, as records holding what the process told of each element.
  gauge_name_ = l.gauge_name;
  header_copy_.header_version = gauge::HEADER_VERSION;
  header_copy_.gauge_name = gauge_name_.c_str();
  header_copy_.size_mm = l.size_mm;
  header_copy_.element_list = &root_pointer_;
  auto* image = static_cast<MirrorImage*>(image_.get());
  image->linkage_.module_id = gauge::MODULE_ID;
  image->linkage_.gauge_headers[0] = &header_copy_;
  image->imports_.entries[0].import_id = gauge::IMPORT_ID;
  header_ = &header_copy_;
  std::map<std::string, ElementState*> by_path;
  for (const ElementInfo& info : l.elements) {
    size_t words = (gauge::ElementRecordSize(info.type) + 7) / 8;
    records_.push_back(std::make_unique<uint64_t[]>(words));
    auto* e = reinterpret_cast<gauge::ElementHeader*>(records_.back().get());
    e->element_type = info.type;
    e->resource_id = info.resource_id;
    e->position = {info.x, info.y};
    e->offset = {info.offset_x, info.offset_y};
    e->image_flags = info.image_flags;
    e->gauge_header = &header_copy_;
    if (info.type == gauge::ELEMENT_STRING) reinterpret_cast<gauge::StringElement*>(e)->char_count = info.count;
    if (info.type == gauge::ELEMENT_ICON) reinterpret_cast<gauge::IconElement*>(e)->image_count = info.count;
    if (!info.failures.empty()) {
      // The element's failure list, ended as in the module: what the panel
      // names the failures by (the process applies them when it draws).
      auto& list = failure_lists_.emplace_back(std::make_unique<gauge::FailureRecord[]>(info.failures.size() + 1));
      for (size_t i = 0; i < info.failures.size(); ++i) list[i] = {info.failures[i].first, info.failures[i].second, 0};
      e->failure_list = list.get();
    }
    auto state = std::make_unique<ElementState>();
    state->path = info.path;
    state->element = e;
    size_t slash = info.path.rfind('/');
    if (slash != std::string::npos) {
      auto parent = by_path.find(info.path.substr(0, slash));
      if (parent != by_path.end()) parent->second->children.push_back(state.get());
    }
    by_path[info.path] = state.get();
    by_element_[e] = state.get();
    elements_.push_back(std::move(state));
  }
  root_ = elements_.front()->element;
  root_pointer_ = root_;
  Apply(l.effects);
}

ClickResult RemoteGauge::Click(int x, int y) { return Call(Op::Click, 0, x, y); }

ClickResult RemoteGauge::Call(Op op, uint32_t arg, int x, int y) {
  if (!process_) return {};  // reported once when it ended
  if (pending_) {
    Finish(Clock::now());
    // Still on its last call: this one is skipped.
    if (pending_ || !process_) return {};
  }
  // One answer for each call: a process that sent more (its module can
  // write on the channel) would have its next answer taken for the next
  // call's, and waits in its own writes once the channel is full.
  if (process_->Unasked()) {
    Fail(OpName(op), kSentUnasked);
    return {};
  }
  if (std::string how = Send(op, arg, x, y); !how.empty()) {
    Fail(OpName(op), how);
    return {};
  }
  return Finish(Until());
}

std::string RemoteGauge::Send(Op op, uint32_t arg, int x, int y) {
  remote::Call c;
  c.op = op;
  c.arg = arg;
  c.x = x;
  c.y = y;
  PanelState& s = c.state;
  s.tracing = host_.trace().enabled;
  const SimValues::State& sim = host_.sim().state();
  for (auto [token, value] : sim.vars) s.vars.emplace_back(token, value);
  s.time = sim.time;
  s.clock_base = sim.clock_base;
  for (int key : sim.failures) s.failures.push_back(key);
  s.night = sim.night;
  const KeyEvents::State& radios = host_.key_event_state().state();
  s.receivers = radios.receivers;
  s.adf_pending = radios.adf_pending.has_value();
  s.adf_digits = radios.adf_pending.value_or(0);
  for (const auto& [name, value] : named_) {
    auto sent = named_sent_.find(name);
    bool same =
        sent != named_sent_.end() && (sent->second == *value || (std::isnan(sent->second) && std::isnan(*value)));
    if (!same) s.named_writes.emplace_back(name, *value);
  }
  process_->BeginCall();
  if (!process_->Send(EncodeCall(c))) {
    Unlocked unlocked(options_.panel_lock);
    return process_->End(kEndingSeconds);
  }
  const auto now = Clock::now();
  pending_ = Pending{op, now, now + Seconds(options_.answer_seconds)};
  return "";
}

Clock::time_point RemoteGauge::Until() const {
  return options_.busy_after_seconds > 0 ? pending_->sent + Seconds(options_.busy_after_seconds) : pending_->deadline;
}

void RemoteGauge::BeginCycle() {
  // A module that is gone, still busy or has sent what it was not asked
  // for is left to Cycle(), in its turn: its fault comes where it would.
  if (!process_ || pending_ || process_->Unasked()) return;
  begun_ = true;
  send_failed_ = Send(Op::Cycle, 0, 0, 0);
}

bool RemoteGauge::FinishCycle() {
  if (!begun_) return false;
  begun_ = false;
  if (!send_failed_.empty()) {
    Fail(OpName(Op::Cycle), std::exchange(send_failed_, std::string()));
    return true;
  }
  // The time the panel spent taking in the answers of the modules before
  // this one is not counted against it: its deadline and its wait count
  // from now at the earliest, as in a cycle of one module after another.
  const auto now = Clock::now();
  pending_->deadline = std::max(pending_->deadline, now + Seconds(options_.answer_seconds));
  Finish(options_.busy_after_seconds > 0 ? now + Seconds(options_.busy_after_seconds) : pending_->deadline);
  return true;
}

ClickResult RemoteGauge::Finish(Clock::time_point until) {
  const std::string doing = OpName(pending_->op);
  const auto deadline = pending_->deadline;
  Message m;
  ModuleProcess::Got got;
  try {
    Unlocked unlocked(until > Clock::now() ? options_.panel_lock : nullptr);
    got = process_->Receive(m, std::min(until, deadline));
  } catch (const ProtocolError& e) {
    pending_.reset();
    Fail(doing, std::string("answered wrongly (") + e.what() + ")");
    return {};
  }
  switch (got) {
    case ModuleProcess::Got::Nothing:
      if (Clock::now() >= deadline) {
        pending_.reset();
        Fail(doing, "did not answer within " + FormatNumber(options_.answer_seconds) + " s (an endless loop?)");
      }
      return {};
    case ModuleProcess::Got::Limit:
      pending_.reset();
      Fail(doing, process_->Cause());
      return {};
    case ModuleProcess::Got::Closed: {
      pending_.reset();
      std::string how;
      {
        Unlocked unlocked(options_.panel_lock);
        how = process_->End(kEndingSeconds);
      }
      Fail(doing, how);
      return {};
    }
    case ModuleProcess::Got::Message: pending_.reset(); break;
  }
  try {
    if (m.type == MessageType::Error) {
      std::string message = DecodeError(m.payload);
      Fail(doing, "ended: " + message, message.find(" in ") != std::string::npos);
      return {};
    }
    if (m.type != MessageType::Result) throw ProtocolError(std::string(MessageName(m.type)) + " instead of Result");
    Effects e = DecodeResult(m.payload);
    if (e.elements.size() != elements_.size())
      throw ProtocolError("Result: " + std::to_string(e.elements.size()) + " element results for " +
                          std::to_string(elements_.size()) + " elements");
    Apply(e);
    // More after it already: told at once (what came first was applied, as
    // there is no telling which of them the module host sent).
    if (process_->Unasked()) {
      Fail(doing, kSentUnasked);
      return {};
    }
    return e.click;
  } catch (const ProtocolError& e) {
    Fail(doing, std::string("answered wrongly (") + e.what() + ")");
    return {};
  }
}

void RemoteGauge::Poll() {
  if (process_ && pending_) Finish(Clock::now());
}

std::string RemoteGauge::BusyText() const {
  if (!busy()) return "";
  const double seconds = std::chrono::duration<double>(Clock::now() - pending_->sent).count();
  std::string where = process_->Place();
  if (where.empty()) where = OpName(pending_->op);
  return "busy in " + where + " for " + FormatNumber(std::floor(seconds)) + " s (ended after " +
         FormatNumber(options_.answer_seconds) + " s)";
}

void RemoteGauge::Fail(const std::string& doing, const std::string& what, bool says_where) {
  std::string where = process_ ? process_->Place() : "";
  if (where.empty()) where = doing;
  std::string output;
  if (process_) {
    process_->Kill();
    {
      Unlocked unlocked(options_.panel_lock);
      process_->End(kEndingSeconds);
    }
    output = process_->LastOutput();
    process_.reset();
  }
  std::string message = kProcessFault + what + (says_where ? "" : " in " + where) + output;
  ended_ = message;
  installed_ = false;
  mouse_.Mirror(false);
  mouse_areas_.clear();
  // Nobody can reach the module's variables any more.
  host_.named_vars().UnregisterAll(name());
  named_.clear();
  named_sent_.clear();
  host_.ReportFault(name(), message);
}

void RemoteGauge::SyncNamedVars(const std::vector<NamedValue>& now) {
  NamedVars& vars = host_.named_vars();
  vars.UnregisterIf(name(), [&](const NamedVar& nv) {
    for (const auto& n : now)
      if (n.name == nv.name) return false;
    named_.erase(nv.name);
    named_sent_.erase(nv.name);
    return true;
  });
  for (const auto& n : now) {
    // A name another module has: refused, as the host refuses it in-process
    // (the module's process knows only its own names).
    if (!named_.count(n.name)) {
      if (const NamedVar* other = vars.Find(n.name)) {
        if (refused_.insert(n.name).second)
          host_.ReportFault(name(), "RegisterNamedVar: " + n.name + " is already registered by " + other->gauge);
        continue;
      }
    }
    auto& slot = named_[n.name];
    if (!slot) {
      slot = std::make_unique<double>();
      vars.Register({n.name, name(), n.type, slot.get()});
    }
    *slot = n.value;
    named_sent_[n.name] = n.value;
  }
}

void RemoteGauge::Apply(Effects& e) {
  for (auto& line : e.trace) host_.trace().Add(std::move(line));
  // Already in the trace lines.
  for (auto& f : e.faults) host_.KeepFault(name(), std::move(f));
  for (auto [event, value] : e.key_events) host_.SendKeyEvent(name(), event, value);
  // Told after what was kept of the answer, for every answer that was cut:
  // a panel that shows only its newest faults shows this one.
  auto dropped = [&](size_t n, const char* what, size_t cap) {
    if (n > 0)
      host_.ReportFault(name(), "more than " + std::to_string(cap) + " " + what +
                                    " in one answer of its process: the panel keeps that many, the rest were dropped");
  };
  dropped(e.dropped.trace, "trace lines", kMaxTraceLinesPerAnswer);
  dropped(e.dropped.faults, "faults", kMaxFaultsPerAnswer);
  dropped(e.dropped.key_events, "key events", kMaxKeyEventsPerAnswer);
  dropped(e.dropped.named_vars, "named variables", kMaxNamedVarsPerAnswer);
  SyncNamedVars(e.named_vars);
  installed_ = e.installed;
  killed_ = e.killed;
  mouse_.Mirror(e.mouse_registered);
  for (size_t i = 0; i < e.elements.size() && i < elements_.size(); ++i) {
    ElementState& s = *elements_[i];
    s.updated = e.elements[i].updated;
    s.value = e.elements[i].value;
    s.text = std::move(e.elements[i].text);
    s.drawable = e.elements[i].drawable;
    s.element->image_flags = e.elements[i].image_flags;
  }
  mouse_areas_ = std::move(e.mouse_areas);
  for (auto& b : e.bitmaps) {
    if (by_ref_.count(b.ref)) continue;
    // A module has a few dozen bitmaps and windows: a process that sends
    // more is not a module host (the cap keeps the panel's memory bounded).
    bitmap_bytes_ += b.bitmap.pixels.size();
    if (by_ref_.size() >= kMaxBitmaps || bitmap_bytes_ > kMaxBitmapBytes)
      throw ProtocolError("Result: more bitmaps than a module has (" + std::to_string(by_ref_.size()) + ", " +
                          std::to_string(bitmap_bytes_ >> 20) + " MiB)");
    auto bitmap = std::make_unique<Bitmap>(std::move(b.bitmap));
    if (b.resource && !bitmaps_.count(bitmap->resource_id)) {
      by_ref_[b.ref] = bitmap.get();
      bitmaps_[bitmap->resource_id] = std::move(bitmap);
    } else {
      by_ref_[b.ref] = bitmap.get();
      windows_[b.ref] = std::move(bitmap);
    }
  }
  Frame f;
  f.gauge = name();
  f.width = e.frame_width;
  f.height = e.frame_height;
  for (auto& wi : e.frame) {
    DrawItem d = std::move(wi.item);
    auto find = [&](uint32_t ref) -> const Bitmap* {
      auto it = by_ref_.find(ref);
      return it == by_ref_.end() ? nullptr : it->second;
    };
    d.bitmap = find(wi.bitmap_ref);
    d.window = find(wi.window_ref);
    // An item whose bitmap never came is left out, as the host leaves out
    // an element without its bitmap.
    if (d.kind != DrawKind::String && d.bitmap == nullptr) continue;
    if (d.kind == DrawKind::Sprite && d.window == nullptr) continue;
    f.items.push_back(std::move(d));
  }
  frame_ = std::move(f);
}

RemoteGauge::~RemoteGauge() {
  if (!process_) return;
  process_->Send(EncodeQuit());
  // Not over the place of a call still out: that says more.
  if (!pending_) process_->SetPlace("unload");
  if (options_.reaper != nullptr) {
    options_.reaper->End(std::move(process_), name(), options_.quit_seconds);
    return;
  }
  const std::string where = process_->Place();
  const std::string how = process_->End(options_.quit_seconds);
  const std::string output = process_->LastOutput();
  process_.reset();
  // A module whose process does not end cleanly (heap corruption found at
  // unload, a crash or a loop in its clean-up) still gets its report.
  if (how != ModuleProcess::kExitedCleanly) host_.ReportFault(name(), kProcessFault + how + " in " + where + output);
}

}  // namespace host
