#include "remote_gauge.h"

#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "channel.h"
#include "module_image.h"
#include "numbers.h"
#include "record_names.h"

extern char** environ;

namespace host {

using namespace remote;

namespace {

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

int Millis(double seconds) {
  if (!(seconds > 0)) return 0;
  return static_cast<int>(std::min(seconds * 1000.0, 1e9));
}

}  // namespace

IsolationOptions WineIsolation(const std::string& wine_run, const std::string& prefix, const std::string& exe) {
  IsolationOptions o;
  o.module_host = exe;
  o.launcher = {"/bin/bash", wine_run, "--exec", prefix};
  o.windows_paths = true;
  // The first start may make the Wine prefix (about a minute on two cores).
  o.start_seconds = 600;
  return o;
}

void Isolate(PanelHost& panel, const IsolationOptions& options) {
  panel.module_loader = [options](PanelHost& p, const std::string& path) {
    return RemoteGauge::Launch(p, path, options);
  };
}

RemoteGauge::RemoteGauge(PanelHost& panel, const std::string& path, const IsolationOptions& options)
    : Gauge(panel, std::make_unique<MirrorImage>(), path), options_(options) {}

std::unique_ptr<Gauge> RemoteGauge::Launch(PanelHost& panel, const std::string& path, const IsolationOptions& options) {
  std::unique_ptr<RemoteGauge> g(new RemoteGauge(panel, path, options));
  // Refused before a process is started, as the in-process host refuses it.
  if (panel.FindGauge(g->name()) != nullptr) throw LoadError(g->name() + ": a module of this name is already loaded");
  g->Spawn();
  g->LoadRemote();
  return g;
}

void RemoteGauge::Spawn() {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    throw LoadError(path() + ": cannot make a channel to a module process: " + std::strerror(errno));
  int page = memfd_create("gauge-module-where", MFD_CLOEXEC);
  if (page >= 0 && ftruncate(page, 4096) == 0) {
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, page, 0);
    if (p != MAP_FAILED) where_ = static_cast<char*>(p);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
  posix_spawn_file_actions_adddup2(&actions, sv[1], 1);
  std::vector<std::string> args = options_.launcher;
  args.push_back(options_.module_host);
  // The shared page is a Linux file descriptor: no use to a Windows program.
  if (!options_.launcher.empty() && where_ != nullptr) {
    munmap(where_, 4096);
    where_ = nullptr;
  }
  if (where_ != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, page, 3);
    args.push_back("--where-fd");
    args.push_back("3");
  }
  // Nothing else of the panel's (a server's listening socket, open files)
  // reaches the module's process.
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int err = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(sv[1]);
  if (page >= 0) close(page);
  if (err != 0) {
    close(sv[0]);
    throw LoadError(path() + ": cannot start the module host " + options_.module_host + ": " + std::strerror(err));
  }
  pid_ = pid;
  fd_ = sv[0];
}

std::string RemoteGauge::Where() const {
  if (where_ == nullptr) return "";
  return std::string(where_, strnlen(where_, 4096));
}

std::string RemoteGauge::Reap(double seconds) {
  if (pid_ <= 0) return "";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Millis(seconds));
  int status = 0;
  pid_t r;
  for (;;) {
    r = waitpid(pid_, &status, WNOHANG);
    if (r != 0 || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::string how;
  if (r == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    how = "did not end and was killed";
  } else if (r < 0) {
    how = "ended (status unknown)";
  } else if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* name = sigabbrev_np(sig);
    how = "killed by signal " + std::to_string(sig) + (name ? " (SIG" + std::string(name) + ")" : "");
  } else if (WIFEXITED(status)) {
    how = "exited with status " + std::to_string(WEXITSTATUS(status));
  }
  pid_ = -1;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  return how;
}

void RemoteGauge::Fail(const std::string& doing, const std::string& what, bool says_where) {
  std::string where = Where();
  if (where.empty()) where = doing;
  std::string message = "module process " + what + (says_where ? "" : " in " + where);
  ended_ = message;
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    Reap(options_.answer_seconds);
  }
  installed_ = false;
  mouse_.Mirror(false);
  mouse_areas_.clear();
  // Nobody can reach the module's variables any more.
  host_.named_vars().UnregisterAll(name());
  host_.ReportFault(this, message);
}

void RemoteGauge::LoadRemote() {
  std::string where = path();
  if (options_.windows_paths) {
    std::error_code ec;
    std::string absolute = std::filesystem::absolute(where, ec).string();
    if (!ec) where = absolute;
    if (!where.empty() && where[0] == '/') where = "Z:" + where;  // Wine's drive for the Linux root
    std::replace(where.begin(), where.end(), '/', '\\');
  }
  if (!WriteMessage(fd_, EncodeLoad(where))) {
    std::string how = Reap(options_.start_seconds);
    throw LoadError(path() + ": the module process " + how + " before loading");
  }
  Message m;
  ReadStatus s;
  try {
    s = ReadMessage(fd_, Millis(options_.start_seconds), m);
  } catch (const ProtocolError& e) {
    Reap(0);
    throw LoadError(path() + ": the module process answered wrongly: " + e.what());
  }
  if (s == ReadStatus::TimedOut) {
    Reap(0);
    throw LoadError(path() + ": the module process did not load it within " + FormatNumber(options_.start_seconds) +
                    " s");
  }
  if (s == ReadStatus::Closed) {
    std::string how = Reap(options_.start_seconds);
    throw LoadError(path() + ": the module process " + how + " while loading it");
  }
  Loaded l;
  try {
    if (m.type == MessageType::Error) {
      std::string message = DecodeError(m.payload);
      Reap(options_.start_seconds);
      throw LoadError(message);
    }
    if (m.type != MessageType::Loaded) throw ProtocolError(std::string(MessageName(m.type)) + " instead of Loaded");
    l = DecodeLoaded(m.payload);
  } catch (const ProtocolError& e) {
    Reap(0);
    throw LoadError(path() + ": the module process answered wrongly: " + e.what());
  }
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
  try {
    Apply(l.effects);
  } catch (const ProtocolError& e) {
    Reap(0);
    throw LoadError(path() + ": the module process answered wrongly: " + e.what());
  }
}

ClickResult RemoteGauge::Click(int x, int y) { return Call(Op::Click, 0, x, y); }

ClickResult RemoteGauge::Call(Op op, uint32_t arg, int x, int y) {
  if (pid_ <= 0) return {};  // reported once when it ended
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
  std::string doing = OpName(op);
  if (!WriteMessage(fd_, EncodeCall(c))) {
    Fail(doing, Reap(options_.answer_seconds));
    return {};
  }
  Message m;
  ReadStatus status;
  try {
    status = ReadMessage(fd_, Millis(options_.answer_seconds), m);
  } catch (const ProtocolError& e) {
    Fail(doing, std::string("answered wrongly (") + e.what() + ")");
    return {};
  }
  if (status == ReadStatus::TimedOut) {
    Fail(doing, "did not answer within " + FormatNumber(options_.answer_seconds) + " s (an endless loop?)");
    return {};
  }
  if (status == ReadStatus::Closed) {
    Fail(doing, Reap(options_.answer_seconds));
    return {};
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
    return e.click;
  } catch (const ProtocolError& e) {
    Fail(doing, std::string("answered wrongly (") + e.what() + ")");
    return {};
  }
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
          host_.ReportFault(this, "RegisterNamedVar: " + n.name + " is already registered by " + other->gauge);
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
  for (auto& f : e.faults) host_.KeepFault(this, std::move(f));
  for (auto [event, value] : e.key_events) host_.SendKeyEvent(name(), event, value);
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
  if (pid_ > 0) {
    WriteMessage(fd_, EncodeQuit());
    if (where_ != nullptr) std::strcpy(where_, "unload");
    std::string how = Reap(options_.answer_seconds);
    // A module whose process does not end cleanly (heap corruption found at
    // unload) still gets its report.
    if (how != "exited with status 0") host_.ReportFault(this, "module process " + how + " in " + Where());
  }
  if (where_ != nullptr) munmap(where_, 4096);
}

}  // namespace host
