#include "workbench.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "files.h"
#include "instrument_profile.h"
#include "module_files.h"
#include "numbers.h"
#include "record_names.h"
#include "remote_gauge.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace workbench {

std::vector<std::string> DefaultModules() {
  std::vector<std::string> names;
  for (const host::RegisteredProfile& r : host::Profiles())
    if (!r.example) names.push_back(r.profile->module);
  return names;
}

std::vector<std::string> PanelModules(const std::string& module_dir, const std::string& suffix) {
  std::vector<std::string> names, others;
  std::error_code ec;
  for (const host::RegisteredProfile& r : host::Profiles())
    if (fs::is_regular_file(fs::path(module_dir) / (r.profile->module + suffix), ec))
      names.push_back(r.profile->module);
  for (const auto& e : fs::directory_iterator(module_dir, ec)) {
    const std::string file = e.path().filename().string();
    if (!e.is_regular_file(ec) || file.size() <= suffix.size() || !file.ends_with(suffix)) continue;
    const std::string name = host::ModuleName(file);
    if (std::find(names.begin(), names.end(), name) == names.end()) others.push_back(name);
  }
  std::sort(others.begin(), others.end());
  names.insert(names.end(), others.begin(), others.end());
  return names;
}

namespace {

const char* KindName(int type) {
  const gauge::ElementKindInfo* kind = gauge::FindElementKind(type);
  return kind ? kind->key : "unknown";
}

const char* CursorName(int cursor) {
  if (const char* name = gauge::CursorName(cursor)) return name;
  return cursor < 0 ? "" : "other";
}

// The cursors by number, as the page looks them up.
json Cursors() {
  json out = json::object();
  for (const gauge::CursorInfo& c : gauge::CURSORS) out[std::to_string(c.cursor)] = c.name;
  return out;
}

// A value JSON can carry: NaN and the infinities become null.
json Number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// A profile as the page reads it: each readout with how it turns the
// element's result into what it shows, each dial with its marks.
json ProfileJson(const host::InstrumentProfile& p) {
  json readouts = json::array();
  for (const host::Readout& r : p.readouts) {
    const char* kind = r.kind == host::ReadoutKind::Number  ? "number"
                       : r.kind == host::ReadoutKind::Text  ? "text"
                       : r.kind == host::ReadoutKind::Image ? "image"
                                                            : "shown";
    json j = {{"element", r.element}, {"what", r.what}, {"kind", kind},       {"unit", r.unit}, {"scale", r.scale},
              {"offset", r.offset},   {"wrap", r.wrap}, {"digits", r.digits}, {"row", r.row}};
    if (!r.labels.empty()) j["labels"] = r.labels;
    readouts.push_back(std::move(j));
  }
  json dials = json::array();
  for (const host::DialNeedle& d : p.dials)
    dials.push_back({{"element", d.element}, {"name", d.name}, {"marks", d.marks}, {"anchors", d.anchors}});
  return {{"module", p.module},   {"title", p.title}, {"panel_order", p.panel_order}, {"layout_width", p.layout_width},
          {"readouts", readouts}, {"dials", dials}};
}

std::string FormatFixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

void CheckValue(double value, const std::string& what) {
  if (!std::isfinite(value) || std::fabs(value) > Workbench::kMaxValue)
    throw RequestError(400, what + ": the value must be a finite number of magnitude at most 1e12");
}

}  // namespace

Workbench::Workbench(Options options) : options_(std::move(options)) {
  clock_.playing = options_.playing;
  if (options_.modules.empty()) options_.modules = PanelModules(options_.module_dir, options_.module_suffix);
  for (const std::string& name : options_.modules) {
    Module m;
    m.name = name;
    m.source = (fs::path(options_.module_dir) / (name + options_.module_suffix)).string();
    modules_.push_back(m);
  }
  if (options_.scenario_text.empty()) {
    options_.scenario_name = "flight.scn";
    options_.scenario_text = std::string(EmbeddedFile("flight.scn"));
  }
  // What can be checked without a panel, before anything is made.
  std::vector<host::ScenarioProblem> problems;
  scenario_ = host::Scenario::Parse(options_.scenario_text, options_.scenario_name, &problems);
  ScenarioPolicy::AddProblems(problems, policy_.CheckLimits(scenario_, true));
  ScenarioPolicy::AddProblems(problems, scenario_.CheckLines(), true);
  ScenarioPolicy::Refuse(scenario_.name, std::move(problems));
  duration_ = scenario_.Duration();
  watched_.layout = StampOf(options_.layout_path);  // as read before the start
  watched_.scenario = StampOf(options_.scenario_path);

  reaper_ = std::make_unique<host::remote::Reaper>([this](const std::string& gauge, const std::string& fault) {
    std::lock_guard lock(mutex_);
    AddFault(gauge, fault);
  });
  std::unique_lock drive(drive_mutex_);
  std::unique_lock lock(mutex_);
  Reset();
  // Its names, against the panel it runs on (the built-in flight names the
  // six instruments, of which a panel may have fewer).
  if (options_.scenario_text == EmbeddedFile("flight.scn")) return;
  try {
    ScenarioPolicy::Refuse(scenario_.name, CheckNames(scenario_));
  } catch (...) {  // no workbench: its modules, their processes and their copies go
    for (host::Gauge* g : host_->gauges())
      if (g->installed() && !g->killed()) g->Kill();
    host_.reset();
    lock.unlock();
    drive.unlock();
    reaper_.reset();
    throw;
  }
}

std::vector<host::ScenarioProblem> Workbench::CheckNames(const host::Scenario& s) const {
  return host::CheckScenarioNames(s, *host_);
}

Workbench::~Workbench() {
  Shutdown();
  {
    std::lock_guard drive(drive_mutex_);
    std::lock_guard lock(mutex_);
    if (host_)
      for (host::Gauge* g : host_->gauges())
        if (g->installed() && !g->killed()) g->Kill();
    host_.reset();
    prepared_.clear();
  }
  // The processes end (within their grace) before their copies go; the
  // reaper reports under the state lock, so it is not held here.
  reaper_.reset();
}

// ---------------------------------------------------------------- the loop

void Workbench::StartLoop() {
  loop_.Start([this](double wall_seconds) { Tick(wall_seconds); },
              [this](const std::string& error) {
                std::lock_guard host_lock(mutex_);
                Note("a simulation step failed: " + error);
              });
}

void Workbench::StopLoop() { loop_.Stop(); }

void Workbench::Shutdown() {
  StopLoop();
  {
    std::lock_guard lock(mutex_);
    seeker_.Stop();
    clock_.seeking = false;
  }
  cycle_cv_.notify_all();
  seeker_.Join();
}

void Workbench::Tick(double wall_seconds) {
  bool check_reloads = false;
  {
    std::lock_guard drive(drive_mutex_);
    std::lock_guard lock(mutex_);
    check_reloads = Step(wall_seconds);
  }
  // Outside the locks: a reloaded module's process starts meanwhile.
  if (check_reloads) {
    ReloadChanged();
    ReloadFiles();
  }
}

bool Workbench::Step(double wall_seconds) {
  if (clock_.seeking) return false;  // the seeker has the panel
  if (recording_.active()) recording_clock_.Tick(clock_.playing, wall_seconds);
  if (clock_.playing && wall_seconds > 0) RunTo(clock_.Advance(host_->time(), wall_seconds, duration_), false);
  CycleAll();
  Drain();
  // Freed memory back to the system now and then (pictures come and go).
  since_trim_ += wall_seconds;
  if (since_trim_ >= 30.0) {
    since_trim_ = 0;
    malloc_trim(0);
  }
  since_reload_check_ += wall_seconds;
  if (options_.watch_modules && since_reload_check_ >= 0.5) {
    since_reload_check_ = 0;
    return true;
  }
  return false;
}

void Workbench::CycleAll() {
  for (host::Gauge* g : host_->gauges()) {
    // A late answer applied, or a hang ended at its deadline; a module still
    // busy is left out of this cycle.
    if (auto* remote = dynamic_cast<host::RemoteGauge*>(g)) {
      remote->Poll();
      if (remote->busy()) continue;
    }
    if (g->installed() && !g->killed()) {
      g->Cycle();
      ++gauge_cycles_[g->name()];
    }
  }
  ++cycles_;
  plots_.Sample(*host_, run_);
  cycle_cv_.notify_all();
}

void Workbench::RunTo(double target, bool fast) {
  const bool traced = host_->trace().enabled;
  if (fast) host_->trace().enabled = false;
  if (runner_ && !runner_->done() && scenario_error_.empty()) {
    try {
      runner_->RunUntil(target);
    } catch (const host::ScenarioError& e) {
      scenario_error_ = e.what();
      Note(std::string("scenario stopped: ") + e.what());
    } catch (const std::exception& e) {  // LoadError, or anything a module's routine threw
      scenario_error_ = e.what();
      Note(std::string("scenario stopped: ") + e.what());
    } catch (...) {
      scenario_error_ = "a module's routine threw something that is not an exception";
      Note("scenario stopped: " + scenario_error_);
    }
  }
  // Past the end of the scenario (or after its error) time goes on freely;
  // ramps still in progress carry on. Fast runs cycle at the scenario rate
  // so that what depends on the clock between cycles behaves as in play.
  while (host_->time() < target) {
    const double rate =
        runner_ ? runner_->rate() : host::DEFAULT_RATE;  // the scenario's own, as its last `rate` set it
    double step = fast ? std::min(1.0 / rate, target - host_->time()) : target - host_->time();
    // What the sums of 1/rate leave short of the target (1e-16 s) is part
    // of this cycle, not a cycle of its own.
    if (target - host_->time() - step < 1e-9) step = target - host_->time();
    host_->AdvanceTime(step);
    if (runner_) runner_->ApplyRamps();
    if (fast) CycleAll();
  }
  host_->trace().enabled = traced;
  if (fast) host_->trace().Clear();
}

void Workbench::Drain() {
  host::Trace& trace = host_->trace();
  for (const std::string& line : trace.lines()) trace_.push_back(Capped(line));
  trace.Clear();

  const auto& events = host_->key_events();
  // The host keeps only its newest events and faults: skip any dropped
  // since the last drain.
  for (; events_seen_ < events.total(); ++events_seen_) {
    const host::KeyEvent* k = events.Numbered(events_seen_);
    if (k) events_.push_back({next_seq_++, k->time, k->gauge, k->meaning, k->event, k->value});
  }

  const auto& faults = host_->faults();
  for (; faults_seen_ < faults.total(); ++faults_seen_)
    if (const host::Fault* f = faults.Numbered(faults_seen_)) AddFault(f->gauge, f->message);
}

// A text kept in a log, cut to kMaxLogText bytes with the mark of how long
// it was, as the module processes' texts are.
std::string Workbench::Capped(const std::string& text) { return host::remote::CutText(text, kMaxLogText); }

void Workbench::AddFault(const std::string& gauge, const std::string& text) {
  faults_.push_back({next_seq_++, host_ ? host_->time() : 0.0, gauge, Capped(text)});
}

void Workbench::Note(const std::string& text) {
  notes_.push_back({next_seq_++, host_ ? host_->time() : 0.0, "", Capped(text)});
}

// ------------------------------------------------------ modules and resets

bool Workbench::StatFile(const Module& m, fs::file_time_type* mtime, std::uintmax_t* size) const {
  std::error_code ec;
  *mtime = fs::last_write_time(m.source, ec);
  if (ec) return false;
  *size = fs::file_size(m.source, ec);
  return !ec;
}

// The host loads a private copy: the build may rewrite the module file at
// any moment, and a library must not change under a running module. The
// copy is made from the file opened beneath the module folder
// (module_files.h), so a link in the folder cannot lead the load out of it.
std::string Workbench::CopyForLoading(const Module& m) {
  fs::path dir = copies_.NewFolder("load");
  fs::path copy = dir / fs::path(m.source).filename();
  CopyFromModuleFolder(options_.module_dir, copy.filename().string(), copy);
  return copy.string();
}

// The scenario's `load` lines, each turned into a load of a private copy
// made now from the file the kernel opens: a module of the folder by name
// or by a path whose folder is the module folder (the user's own scenario,
// named on the command line, may name any file). A file that cannot be
// copied is named in a note; its load then fails with the scenario.
host::Scenario Workbench::WithCopies(host::Scenario s) {
  for (host::ScenarioCommand& c : s.commands) {
    if (c.words[0] != "load" || c.words.size() < 2) continue;
    const std::string word = c.words[1];
    const bool named = word.find('/') == std::string::npos && word.find('\\') == std::string::npos;
    const fs::path dir = copies_.NewFolder("load");
    const std::string file = named ? word + options_.module_suffix : fs::path(word).filename().string();
    const fs::path copy = dir / (file.empty() ? "module" + options_.module_suffix : file);
    c.words[1] = copy.string();
    try {
      if (named) {
        CopyFromModuleFolder(options_.module_dir, file, copy);
      } else if (scenario_from_user_) {
        CopyOpenedFile(word, copy);
      } else if (auto inside = NameInModuleFolder(options_.module_dir, word)) {
        CopyFromModuleFolder(options_.module_dir, *inside, copy);
      } else {
        throw ModuleFileError("'" + word + "' is not in the module folder");
      }
    } catch (const std::exception& e) {
      Note("load " + word + ": " + e.what());
    }
  }
  return s;
}

std::string Workbench::CopyModule(Module& m) {
  fs::file_time_type mtime;
  std::uintmax_t size = 0;
  if (!StatFile(m, &mtime, &size)) {
    m.error = "no module file " + m.source;
    return "";
  }
  m.mtime = mtime;
  m.size = size;
  try {
    return CopyForLoading(m);
  } catch (const std::exception& e) {
    m.error = e.what();
    return "";
  }
}

void Workbench::LoadModule(Module& m) {
  const std::string copy = CopyModule(m);
  if (!copy.empty()) LoadCopy(m, copy);
  ++panel_version_;
}

void Workbench::LoadCopy(Module& m, const std::string& copy) { m.error = LoadAndStart(m.name, copy); }

// Whatever a module's start-up throws (a module in C++ may) is its fault:
// it goes off the panel with the reason, and the workbench goes on.
std::string Workbench::LoadAndStart(const std::string& name, const std::string& path) {
  std::string error, thrown;
  try {
    host::Gauge& g = host_->Load(path);
    try {
      g.Start();
    } catch (const std::exception& e) {
      thrown = e.what();
    } catch (...) {
      thrown = "something that is not an exception";
    }
    if (!thrown.empty()) {
      error = "its start-up threw: " + thrown;
      try {
        auto bitmaps = pictures_.HoldBitmaps();
        host_->Unload(g);
      } catch (...) {
      }
    }
  } catch (const std::exception& e) {  // LoadError, or anything else its loading threw
    error = e.what();
  } catch (...) {
    error = "its loading threw something that is not an exception";
  }
  if (!thrown.empty()) AddFault(name, error);
  return error;
}

host::IsolationOptions Workbench::Isolation() {
  host::IsolationOptions isolation = options_.isolation;
  isolation.module_host = options_.module_host;
  isolation.answer_seconds = options_.answer_seconds;
  // The panel goes on without a module that takes longer: it is busy.
  isolation.busy_after_seconds = kBusyAfterSeconds;
  isolation.panel_lock = &mutex_;
  isolation.reaper = reaper_.get();
  return isolation;
}

void Workbench::UnloadModule(const std::string& name, const std::string& why, bool keep_file) {
  host::Gauge* g = host_->FindGauge(name);
  if (!g) return;
  fs::path copy = g->path();
  // A module busy in a call skips it; its process is ended all the same.
  try {
    if (g->installed() && !g->killed()) g->Kill();
  } catch (...) {
    AddFault(name, "its kill routine threw before the " + why);
  }
  {
    // No module is called while the bitmaps are held: a call lets go of
    // the state lock, and a picture being drawn holds it while it waits.
    auto bitmaps = pictures_.HoldBitmaps();
    host_->Unload(*g);
    ForgetPictures();
  }
  gauge_cycles_.erase(name);
  if (keep_file) return;
  std::error_code ec;
  fs::remove_all(copy.parent_path(), ec);
}

void Workbench::ForgetPictures() {
  images_.ForgetBitmaps();
  pictures_.Forget();
}

void Workbench::Reset() {
  if (host_) {
    for (host::Gauge* g : host_->gauges()) {
      try {
        if (g->installed() && !g->killed()) g->Kill();
      } catch (...) {  // it goes anyway, with the whole host
      }
    }
    auto bitmaps = pictures_.HoldBitmaps();
    host_.reset();
    ForgetPictures();
  }
  prepared_.clear();
  copies_.Clear();  // the old copies go

  host_ = std::make_unique<host::PanelHost>();
  if (isolated()) {
    // A module process started outside the locks is taken as it is.
    host_->module_loader = [this, isolation = Isolation()](host::PanelHost& panel, const std::string& path) {
      auto it = prepared_.find(path);
      if (it == prepared_.end()) return host::RemoteGauge::Launch(panel, path, isolation);
      Prepared prepared = std::move(it->second);
      prepared_.erase(it);
      if (!prepared.launched) throw host::LoadError(prepared.error);
      return host::RemoteGauge::Attach(panel, std::move(*prepared.launched), isolation);
    };
  }
  host_->trace().enabled = trace_enabled_;
  host_->SetNight(night_);
  for (auto [key, on] : failures_) host_->SetFailure(key, on);
  events_seen_ = faults_seen_ = 0;
  events_.clear();
  faults_.clear();
  gauge_cycles_.clear();
  ++run_;
  ++panel_version_;
  for (Module& m : modules_) LoadModule(m);

  host::ScenarioOptions so;
  so.module_dir = options_.module_dir;
  so.module_suffix = options_.module_suffix;
  so.record_expectations = true;                        // failed expectations are shown, the flight goes on
  so.cycled = [this] { plots_.Sample(*host_, run_); };  // the scenario's own cycles are plotted too
  runner_ =
      std::make_unique<host::ScenarioRunner>(*host_, WithCopies(ScenarioPolicy::Adapt(scenario_, Preloaded())), so);
  scenario_error_.clear();
  Drain();
  trace_.push_back("--- workbench: panel started, scenario " + scenario_.name + " ---");
  // What the scenario sets at time 0 shows at once, paused or not.
  RunTo(host_->time(), false);
  Drain();
}

int Workbench::CheckReloads() { return ReloadChanged() + ReloadFiles(); }

int Workbench::ReloadChanged() {
  std::vector<std::string> changed;
  {
    std::lock_guard lock(mutex_);
    const auto now = fs::file_time_type::clock::now();
    for (Module& m : modules_) {
      fs::file_time_type mtime;
      std::uintmax_t size = 0;
      if (!StatFile(m, &mtime, &size)) continue;
      if (mtime == m.mtime && size == m.size) continue;
      // Let a file that is being written settle before loading it.
      if (now - mtime < std::chrono::milliseconds(300)) continue;
      changed.push_back(m.name);
    }
  }
  if (!changed.empty()) Reload(changed, "reload");
  return static_cast<int>(changed.size());
}

void Workbench::Reload(const std::vector<std::string>& names, const std::string& why) {
  // Off the panel and copied, with the locks held.
  std::vector<std::pair<std::string, std::string>> copies;  // name, copy
  uint64_t run;
  {
    std::lock_guard drive(drive_mutex_);
    std::lock_guard lock(mutex_);
    for (const std::string& name : names) {
      auto m = std::find_if(modules_.begin(), modules_.end(), [&](const Module& x) { return x.name == name; });
      if (m != modules_.end()) {  // a fresh copy of its file in the module folder
        UnloadModule(name, why);
        ++panel_version_;
        copies.emplace_back(name, CopyModule(*m));
      } else if (host::Gauge* g = host_->FindGauge(name)) {  // one a scenario loaded: from where it loaded it
        const std::string path = g->path();
        UnloadModule(name, why, true);
        ++panel_version_;
        copies.emplace_back(name, path);
      }
    }
    run = run_;
  }
  // Their processes started and their modules loaded without any lock: the
  // panel runs on meanwhile.
  std::map<std::string, Prepared> prepared;
  if (isolated()) {
    const host::IsolationOptions isolation = [&] {
      std::lock_guard lock(mutex_);
      return Isolation();
    }();
    for (const auto& [name, copy] : copies) {
      if (copy.empty()) continue;
      Prepared& p = prepared[copy];
      try {
        p.launched = host::RemoteGauge::Prepare(copy, isolation);
      } catch (const host::LoadError& e) {
        p.error = e.what();
      }
    }
  }
  std::lock_guard drive(drive_mutex_);
  std::lock_guard lock(mutex_);
  // A new scenario meanwhile loaded the panel afresh: these are not wanted.
  if (run != run_) return;
  for (auto& [copy, p] : prepared) prepared_[copy] = std::move(p);
  for (const auto& [name, copy] : copies) {
    if (host_->FindGauge(name)) continue;
    const std::string& wanted = name;  // a lambda may not capture a structured binding in every compiler
    auto m = std::find_if(modules_.begin(), modules_.end(), [&](const Module& x) { return x.name == wanted; });
    if (m == modules_.end()) {
      const std::string error = LoadAndStart(name, copy);
      ++panel_version_;
      Note(error.empty() ? "restarted " + name : "restarting " + name + " failed: " + error);
      continue;
    }
    if (!copy.empty()) LoadCopy(*m, copy);
    ++panel_version_;
    if (why == "reload") {
      ++m->reloads;
      Note(m->error.empty() ? "reloaded " + name + " (its file changed)"
                            : "reloading " + name + " failed: " + m->error);
    } else {
      Note(m->error.empty() ? "restarted " + name : "restarting " + name + " failed: " + m->error);
    }
  }
  prepared_.clear();
  Drain();
}

std::set<std::string> Workbench::Preloaded() const {
  std::set<std::string> preloaded;
  for (const Module& m : modules_)
    if (m.error.empty()) preloaded.insert(m.name);
  return preloaded;
}

// A module of the panel's list is loaded again from its file in the module
// folder (a fresh copy); one that a scenario loaded, from wherever the
// scenario loaded it.
void Workbench::Restart(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    if (std::none_of(modules_.begin(), modules_.end(), [&](const Module& x) { return x.name == name; }) &&
        !host_->FindGauge(name))
      throw RequestError(404, "no instrument '" + name + "' on the panel");
  }
  Reload({name}, "restart");
}

host::Gauge& Workbench::GaugeOrThrow(const std::string& name) const {
  host::Gauge* g = host_->FindGauge(name);
  if (!g) throw RequestError(404, "no instrument '" + name + "' on the panel");
  return *g;
}

// ------------------------------------------------------------- reading

json Workbench::Info() {
  std::lock_guard lock(mutex_);
  json gauges = json::array();
  auto describe = [&](const std::string& name, const Module* m) {
    json j = {{"name", name}};
    host::Gauge* g = host_->FindGauge(name);
    if (g) {
      j["title"] = g->header().gauge_name ? std::string(g->header().gauge_name) : name;
      j["width"] = g->width();
      j["height"] = g->height();
      j["size_mm"] = g->header().size_mm;
      json areas = json::array();
      for (const host::MouseArea& a : g->MouseAreas()) {
        if (a.type != gauge::MOUSE_AREA && a.type != gauge::MOUSE_GROUP) continue;
        areas.push_back({{"index", a.index},
                         {"type", a.type == gauge::MOUSE_AREA ? "area" : "group"},
                         {"x", a.x},
                         {"y", a.y},
                         {"width", a.width},
                         {"height", a.height},
                         {"cursor", a.cursor},
                         {"cursor_kind", CursorName(a.cursor)},
                         {"help_id", a.help_id},
                         {"help_text", host::PanelHost::HelpText(a.help_id)},
                         {"clickable", a.clickable}});
      }
      j["areas"] = areas;
      // Which failures act on which elements, from the module's own lists.
      json failures = json::array();
      for (const host::ElementState* e : g->Elements())
        for (const auto& [key, action] : host::FailureEntries(*e->element))
          failures.push_back({{"element", e->path}, {"key", key}, {"action", action}});
      j["failures"] = failures;
    }
    if (const host::InstrumentProfile* p = host::FindProfile(name)) j["profile"] = ProfileJson(*p);
    j["loaded"] = g != nullptr;
    j["error"] = m ? m->error : "";
    gauges.push_back(j);
  };
  std::set<std::string> listed;
  for (const Module& m : modules_) {
    describe(m.name, &m);
    listed.insert(m.name);
  }
  for (host::Gauge* g : host_->gauges())
    if (!listed.count(g->name())) describe(g->name(), nullptr);

  json vars = json::array();
  auto forms = [](const std::vector<host::UnitForm>& list) {
    json out = json::array();
    for (const host::UnitForm& f : list) out.push_back({{"unit", f.unit}, {"per_raw", f.per_raw}});
    return out;
  };
  for (const host::VariableInfo& v : host::KnownVariables())
    vars.push_back({{"token", v.token},
                    {"name", v.name},
                    {"label", v.label},
                    {"unit", v.unit},
                    {"forms", forms(v.forms)},
                    {"metric_forms", forms(v.metric_forms.empty() ? v.forms : v.metric_forms)}});
  json named = json::array(), named_units = json::object();
  for (const auto& nv : host_->NamedVars()) {
    named.push_back(nv.name);
    // As the profile of the module that registers it gives its unit.
    if (const host::InstrumentProfile* p = host::FindProfile(nv.gauge))
      for (const host::NamedUnit& u : p->named)
        if (nv.name == u.name) named_units[nv.name] = u.unit;
  }
  // The failures the loaded modules list: the catalogue's name and what
  // each does to the instruments on the panel.
  const std::vector<int> failure_keys = host_->FailureKeys();
  json failure_names = json::object(), failure_effects = json::object();
  for (int key : failure_keys) {
    failure_names[std::to_string(key)] = host::FailureName(key);
    failure_effects[std::to_string(key)] = host::FailureEffects(*host_, key);
  }

  return {{"gauges", gauges},
          {"variables", vars},
          {"named", named},
          {"named_units", named_units},
          {"failure_keys", failure_keys},
          {"failure_names", failure_names},
          {"failure_effects", failure_effects},
          {"cursors", Cursors()},
          {"module_dir", options_.module_dir},
          {"panel_version", panel_version_},
          {"limits", {{"speed", {kMinSpeed, kMaxSpeed}}, {"scale", {kMinScale, kMaxScale}}, {"seek", {0, kMaxSeek}}}}};
}

json Workbench::State() {
  std::lock_guard lock(mutex_);
  json gauges = json::array();
  std::set<std::string> listed;
  auto describe = [&](const std::string& name, const Module* m) {
    json j = {{"name", name}};
    host::Gauge* g = host_->FindGauge(name);
    if (!g) {
      j["status"] = "not loaded";
    } else {
      j["status"] = g->killed() ? "killed" : !g->installed() ? "loaded" : "running";
      if (auto* remote = dynamic_cast<host::RemoteGauge*>(g); remote && !remote->running()) {
        j["status"] = "stopped";
        j["fault"] = remote->ended();
      } else if (remote && remote->busy()) {
        j["status"] = "busy";
        j["fault"] = remote->BusyText();
      }
      auto cycled = gauge_cycles_.find(name);
      j["cycles"] = cycled == gauge_cycles_.end() ? 0 : cycled->second;
      json elements = json::array();
      for (const host::ElementState* e : g->Elements()) {
        json el = {{"path", e->path}, {"kind", KindName(e->element->element_type)}};
        if (e->updated) el["value"] = Number(e->value);
        if (e->element->element_type == gauge::ELEMENT_STRING) el["text"] = e->text;
        if (e->element->image_flags & gauge::HIDDEN_FLAG) el["hidden"] = true;
        elements.push_back(el);
      }
      j["elements"] = elements;
      // What the face shows, as its profile reads it.
      if (const host::InstrumentProfile* p = host::FindProfile(name)) {
        const std::vector<host::ReadoutState> states = host::ReadoutStates(*p, *g, *host_);
        json readouts = json::array();
        for (const host::ReadoutState& r : states) {
          json one = {{"element", r.readout->element}, {"what", r.readout->what}, {"text", r.text}};
          if (r.value) one["value"] = Number(*r.value);
          if (r.failure) one["failure"] = r.failure;
          readouts.push_back(std::move(one));
        }
        j["readouts"] = readouts;
        j["readout"] = host::ReadoutText(states);
      }
    }
    j["error"] = m ? m->error : "";
    j["reloads"] = m ? m->reloads : 0;
    gauges.push_back(j);
  };
  for (const Module& m : modules_) {
    describe(m.name, &m);
    listed.insert(m.name);
  }
  for (host::Gauge* g : host_->gauges())
    if (!listed.count(g->name())) describe(g->name(), nullptr);

  json vars = json::object();
  for (const host::VariableInfo& v : host::KnownVariables())
    vars[std::to_string(v.token)] = Number(host_->Var(v.token));
  json named = json::array();
  for (const auto& nv : host_->NamedVars()) {
    auto value = host_->ReadNamedVar(nv.name);
    json entry = {{"name", nv.name}, {"gauge", nv.gauge}, {"value", value ? Number(*value) : json(nullptr)}};
    if (const auto* f = host::FindFrequencyVariable(nv.name)) {
      entry["unit"] = f->unit;
      entry["min"] = f->min;
      entry["max"] = f->max;
    }
    named.push_back(std::move(entry));
  }
  const host::Receivers& r = host_->receivers();
  json failures = json::object();
  // As the host has them: the keys the modules list, the user's switches
  // and the scenario's.
  std::set<int> keys;
  for (int key : host_->FailureKeys()) keys.insert(key);
  for (auto [key, on] : failures_) keys.insert(key);
  for (int key : host_->ActiveFailures()) keys.insert(key);
  for (int key : keys) failures[std::to_string(key)] = host_->FailureActive(key);

  auto logged = [](const host::Ring<Logged>& list, size_t keep, bool with_event) {
    json out = json::array();
    size_t from = list.size() > keep ? list.size() - keep : 0;
    for (size_t i = from; i < list.size(); ++i) {
      const Logged& l = list[i];
      json j = {{"seq", l.seq}, {"time", l.time}, {"gauge", l.gauge}, {"text", l.text}};
      if (with_event) {
        j["event"] = l.event;
        j["value"] = l.value;
        j["event_hex"] = "0x" + host::Hex(l.event, 1);
        j["value_hex"] = "0x" + host::Hex(l.value, 1);
      }
      out.push_back(j);
    }
    return out;
  };

  return {
      {"time", host_->time()},
      {"playing", clock_.playing},
      {"speed", clock_.speed},
      {"night", host_->night()},
      {"trace_enabled", trace_enabled_},
      {"run", run_},
      {"panel_version", panel_version_},
      {"files", FilesState()},
      {"cycles", cycles_},
      {"scenario",
       {{"name", scenario_.name},
        {"duration", duration_},
        {"done", runner_ ? runner_->done() : true},
        {"rate", runner_ ? runner_->rate() : host::DEFAULT_RATE},
        {"expect_checked", runner_ ? runner_->expectations().size() : 0},
        {"expect_failed", runner_ ? std::count_if(runner_->expectations().begin(), runner_->expectations().end(),
                                                  [](const host::ExpectationResult& r) { return !r.passed; })
                                  : 0},
        {"error", scenario_error_}}},
      {"gauges", gauges},
      {"vars", vars},
      {"metric_units", host_->Var(host::TOKEN_UNITS) == host::METRIC_UNITS},  // which forms apply
      {"named", named},
      {"receivers", {{"vor1", r.vor1_mhz}, {"vor2", r.vor2_mhz}, {"adf", r.adf_khz}}},
      {"failures", failures},
      {"events", logged(events_, kEventsShown, true)},
      {"event_count", events_seen_},
      {"faults", logged(faults_, kFaultsShown, false)},
      {"seek",
       {{"active", clock_.seeking}, {"target", clock_.seek_target}, {"progress", clock_.SeekProgress(host_->time())}}},
      {"notes", logged(notes_, 20, false)},
      {"recording", {{"active", recording_.active()}, {"actions", recording_.actions()}}},
      {"trace_seq", trace_.total()}};
}

json Workbench::Expectations() {
  std::lock_guard lock(mutex_);
  const std::vector<double> times = host::ScenarioTimes(scenario_);
  json lines = json::array();
  for (size_t i = 0; i < scenario_.commands.size(); ++i) {
    const auto& c = scenario_.commands[i];
    if (c.words[0] != "expect") continue;
    std::string text;
    for (const std::string& w : c.words) text += (text.empty() ? "" : " ") + Recording::Quote(w);
    lines.push_back({{"line", c.line}, {"time", times[i]}, {"command", text}});
  }
  json results = json::array();
  if (runner_)
    for (const host::ExpectationResult& r : runner_->expectations())
      results.push_back({{"line", r.line}, {"time", r.time}, {"passed", r.passed}, {"message", r.message}});
  return {
      {"run", run_}, {"scenario", scenario_.name}, {"duration", duration_}, {"expect", lines}, {"results", results}};
}

uint64_t Workbench::cycles() {
  std::lock_guard lock(mutex_);
  return cycles_;
}

std::vector<std::string> Workbench::GaugeNames() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const Module& m : modules_)
    if (host_->FindGauge(m.name)) names.push_back(m.name);
  for (host::Gauge* g : host_->gauges())
    if (std::find(names.begin(), names.end(), g->name()) == names.end()) names.push_back(g->name());
  return names;
}

json Workbench::TraceSince(uint64_t since, size_t max_lines) {
  std::lock_guard lock(mutex_);
  json lines = json::array();
  // Line n (from 1) is the ring's entry n - 1; keep the newest when more
  // than asked for have come.
  uint64_t from = std::max<uint64_t>(since, trace_.dropped());
  if (trace_.total() - std::min(from, trace_.total()) > max_lines) from = trace_.total() - max_lines;
  const uint64_t first = from + 1;
  for (uint64_t n = from; n < trace_.total(); ++n) lines.push_back(*trace_.Numbered(n));
  return {{"first", first}, {"next", trace_.total()}, {"lines", lines}, {"enabled", trace_enabled_}};
}

std::string Workbench::FramePicture(const std::string& name, double asked_scale, bool overlay, Format format,
                                    uint64_t have, uint64_t* version, std::pair<int, int>* size) {
  PictureCache::Order order;
  order.gauge = name;
  order.overlay = overlay;
  order.format = format;
  const double scale = ScaleStep(asked_scale);
  {
    std::lock_guard lock(mutex_);
    host::Gauge& g = GaugeOrThrow(name);
    order.frame = g.frame();
    if (order.frame.width <= 0) {  // not drawn yet
      order.frame.gauge = name;
      order.frame.width = std::max(1, g.width());
      order.frame.height = std::max(1, g.height());
    }
    if (overlay) order.areas = g.MouseAreas();
    pictures_.Take(order, scale, host_->night());
  }
  return pictures_.Draw(std::move(order), have, version, size);
}

// ------------------------------------------------------------- acting

json Workbench::Click(const std::string& name, int x, int y) {
  std::lock_guard drive(drive_mutex_);
  std::lock_guard lock(mutex_);
  host::Gauge& g = GaugeOrThrow(name);
  if (x < 0 || y < 0 || x >= g.width() || y >= g.height())
    throw RequestError(400, "the point (" + std::to_string(x) + ", " + std::to_string(y) + ") lies outside " + name +
                                " (" + std::to_string(g.width()) + " x " + std::to_string(g.height()) + ")");
  if (!g.installed() || g.killed()) throw RequestError(409, name + " is not running");
  if (auto* remote = dynamic_cast<host::RemoteGauge*>(&g); remote && remote->busy())
    throw RequestError(409, name + " is " + remote->BusyText());
  host::ClickResult r = g.Click(x, y);
  Record({"click", name, std::to_string(x), std::to_string(y)});
  Drain();
  return {{"hit", r.hit}, {"area", r.area}, {"result", r.result}};
}

// The moving part drawn at a pixel of the instrument, the topmost first:
// a needle where its bitmap is opaque (turned as drawn), an icon, a
// sprite's area or a text's box. Static images are the dial: not a part.
json Workbench::Pick(const std::string& name, int x, int y) {
  std::lock_guard lock(mutex_);
  host::Gauge& g = GaugeOrThrow(name);
  const host::Frame& frame = g.frame();
  for (auto it = frame.items.rbegin(); it != frame.items.rend(); ++it) {
    const host::DrawItem& d = *it;
    const host::Bitmap* b = d.bitmap;
    bool hit = false;
    switch (d.kind) {
      case host::DrawKind::StaticImage: break;
      case host::DrawKind::Needle: {
        if (!b) break;
        // Into the bitmap's own frame: turned back by the needle's angle.
        const double a = -d.angle * M_PI / 180.0, dx = x + 0.5 - d.x, dy = y + 0.5 - d.y;
        const double bx = dx * std::cos(a) - dy * std::sin(a) + d.offset_x,
                     by = dx * std::sin(a) + dy * std::cos(a) + d.offset_y;
        if (bx < 0 || by < 0 || bx >= b->width || by >= b->height) break;
        const size_t i =
            static_cast<size_t>(static_cast<int>(by)) * static_cast<size_t>(b->width) + static_cast<size_t>(bx);
        if (i >= b->pixels.size()) break;
        const host::Rgb& c = b->palette[b->pixels[i]];
        hit = !(d.image_flags & 1) || c.r || c.g || c.b;
        break;
      }
      case host::DrawKind::Icon: hit = b && x >= d.x && y >= d.y && x < d.x + b->width && y < d.y + b->height; break;
      case host::DrawKind::Sprite:
        hit = d.window && x >= d.x && y >= d.y && x < d.x + d.window->width && y < d.y + d.window->height;
        break;
      case host::DrawKind::String: hit = x >= d.x && y >= d.y && x < d.x + d.width && y < d.y + d.height; break;
    }
    if (hit)
      return {{"path", d.element},
              {"kind", d.kind == host::DrawKind::Needle   ? "needle"
                       : d.kind == host::DrawKind::Icon   ? "icon"
                       : d.kind == host::DrawKind::Sprite ? "sprite"
                                                          : "string"}};
  }
  return {{"path", nullptr}};
}

json Workbench::Hover(const std::string& name, int x, int y) {
  std::lock_guard lock(mutex_);
  host::Gauge& g = GaugeOrThrow(name);
  if (x < 0 || y < 0 || x >= g.width() || y >= g.height()) throw RequestError(400, "the point lies outside " + name);
  host::HoverInfo h = g.Hover(x, y);
  return {
      {"cursor", h.cursor}, {"cursor_kind", CursorName(h.cursor)}, {"help_id", h.help_id}, {"help_text", h.help_text}};
}

void Workbench::SetVariable(int token, double value, const std::string& unit) {
  const host::VariableInfo* v = host::FindVariable(token);
  if (!v) throw RequestError(400, "no simulation value with token " + std::to_string(token));
  CheckValue(value, v->name);
  std::lock_guard lock(mutex_);
  const double units = host_->Var(host::TOKEN_UNITS);
  const auto raw = host::ToRaw(*v, value, unit.empty() ? "raw" : unit, units);
  if (!raw)
    throw RequestError(400,
                       std::string(v->name) + " is not given in '" + unit + "' (" + host::UnitsOf(*v, units) + ")");
  CheckValue(*raw, v->name);
  host_->SetVar(token, *raw);
  // As the user typed it, in the unit chosen: the replay converts it as
  // this did, and the file says 500 m, not 1640.4199475065616.
  if (unit.empty() || unit == "raw")
    Record({"set", v->name, host::FormatNumber(value)});
  else
    Record({"set", v->name, host::FormatNumber(value), unit});
}

void Workbench::WriteNamed(const std::string& name, double value) {
  CheckValue(value, name);
  // A frequency the receiver cannot take would go out as digits it
  // ignores: the user is told here, at the field, not later in the log.
  if (const auto* f = host::FindFrequencyVariable(name); f && !(value >= f->min && value <= f->max))
    throw RequestError(400, name + ": " + host::FormatNumber(value) + " " + f->unit + " is outside " +
                                FormatFixed(f->min, f->decimals) + " to " + FormatFixed(f->max, f->decimals) + " " +
                                f->unit + ", what the receiver can be tuned to");
  std::lock_guard lock(mutex_);
  if (!host_->WriteNamedVar(name, value)) throw RequestError(404, "no named variable '" + name + "' is registered");
  Record({"write", name, host::FormatNumber(value)});
}

void Workbench::SetFailure(int key, bool active) {
  std::lock_guard lock(mutex_);
  // Only a failure some instrument on the panel responds to; switching one
  // off is always allowed (its instrument may have gone since).
  const std::vector<int> keys = host_->FailureKeys();
  if (std::find(keys.begin(), keys.end(), key) == keys.end() && !(failures_.count(key) && !active)) {
    std::string known;
    for (int k : keys) known += (known.empty() ? "" : ", ") + std::to_string(k);
    throw RequestError(400,
                       "failure key " + std::to_string(key) + ": no instrument on the panel lists it" +
                           (known.empty() ? std::string(" (none lists a failure)") : " (they list " + known + ")"));
  }
  failures_[key] = active;
  host_->SetFailure(key, active);
  Record({"fail", std::to_string(key), active ? "on" : "off"});
}

void Workbench::SetNight(bool night) {
  std::lock_guard lock(mutex_);
  night_ = night;
  host_->SetNight(night);
  Record({"night", night ? "on" : "off"});
}

void Workbench::SetTraceEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  trace_enabled_ = enabled;
  host_->trace().enabled = enabled;
}

void Workbench::SetPlaying(bool playing) {
  std::lock_guard drive(drive_mutex_);
  std::lock_guard lock(mutex_);
  // Play at the end of the flight flies it again from the start.
  if (playing && !clock_.playing && !clock_.seeking && duration_ > 0 && host_->time() >= duration_ - 1e-9) Reset();
  clock_.playing = playing;
}

// ------------------------------------------------------------- recording

void Workbench::SetRecording(bool on) {
  std::lock_guard lock(mutex_);
  if (!on) {
    recording_.Stop();
    return;
  }
  if (recording_.active()) return;
  std::vector<std::string> header;
  for (host::Gauge* g : host_->gauges()) header.push_back("load " + Recording::Quote(g->name()));
  header.push_back("start");
  for (const host::VariableInfo& v : host::KnownVariables())
    if (v.token != 1)  // the clock is the host's own
      header.push_back(std::string("set ") + v.name + " " +
                       Recording::Rounded(host_->Var(v.token), Recording::kReadoutDecimals));
  for (const auto& nv : host_->NamedVars())
    if (auto value = host_->ReadNamedVar(nv.name)) {
      // A frequency as its receiver's readout shows it.
      const auto* f = host::FindFrequencyVariable(nv.name);
      header.push_back("write " + Recording::Quote(nv.name) + " " +
                       Recording::Rounded(*value, f ? f->decimals : Recording::kReadoutDecimals));
    }
  for (auto [key, on] : failures_)
    if (on) header.push_back("fail " + std::to_string(key) + " on");
  if (night_) header.push_back("night on");
  recording_clock_.Restart();
  recording_.Start(host_->time(), std::move(header));
  Note("recording started");
}

std::string Workbench::RecordingText() {
  std::lock_guard lock(mutex_);
  return recording_.Text();
}

// The recording, stopped, loaded as the scenario and played from its
// start: its clicks and key events come again without a Play. It begins
// with the failures and lighting it was made with, so the switches the
// user left since are let go: they would outlast the load.
void Workbench::Replay() {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    recording_.Stop();
    text = recording_.Text();
    if (text.empty()) throw RequestError(409, "nothing was recorded to replay");
    failures_.clear();
    night_ = false;
  }
  LoadScenario(kRecordingName, text);
  SetPlaying(true);
}

void Workbench::Record(const std::vector<std::string>& words) {
  if (!recording_.active()) return;
  recording_.Add(recording_clock_.Act(host_->time()), words);
}

void Workbench::SetSpeed(double speed) {
  if (!(speed >= kMinSpeed && speed <= kMaxSpeed)) throw RequestError(400, "speed must lie between 0.1 and 32");
  std::lock_guard lock(mutex_);
  clock_.speed = speed;
}

void Workbench::Seek(double time) {
  if (!(time >= 0 && time <= kMaxSeek)) throw RequestError(400, "time must lie between 0 and 36000 seconds");
  {
    std::lock_guard drive(drive_mutex_);
    std::lock_guard lock(mutex_);
    if (seeker_.quitting()) throw RequestError(503, "the workbench is stopping");
    if (time < host_->time() - 1e-9) Reset();
    clock_.seek_from = host_->time();
    clock_.seek_target = time;
    clock_.seeking = true;
    seeker_.Start([this] { return SeekSlice(); });
  }
  seeker_.Wake();
}

bool Workbench::seeking() {
  std::lock_guard lock(mutex_);
  return clock_.seeking;
}

// Runs the seek in slices of whole seconds of simulated time (on the grid
// of whole seconds, so that a scenario's whole rate keeps its cadence),
// letting go of the host after about kSeekSlice so that requests and the
// page's state are answered meanwhile.
bool Workbench::SeekSlice() {
  using clock = std::chrono::steady_clock;
  // A slice drives the modules: the driving lock first.
  std::lock_guard drive(drive_mutex_);
  std::lock_guard lock(mutex_);
  if (seeker_.quitting()) return false;
  const auto until = clock::now() + kSeekSlice;
  while (clock_.seeking && clock::now() < until) {
    const double now = host_->time();
    if (now >= clock_.seek_target - 1e-9) {
      CycleAll();
      Drain();
      clock_.seeking = false;
      break;
    }
    RunTo(std::min(clock_.seek_target, std::floor(now + 1e-9) + 1.0), true);
    Drain();
  }
  return true;
}

void Workbench::LoadScenario(const std::string& name, const std::string& text) {
  if (name.size() > kMaxScenarioName)
    throw RequestError(400, "the scenario's name is " + std::to_string(name.size()) +
                                " bytes long; the workbench keeps names of at most " +
                                std::to_string(kMaxScenarioName));
  // Every problem at once, each with its line: those of its lines, of its
  // commands' words, of the workbench's limits and of its names.
  std::vector<host::ScenarioProblem> problems;
  host::Scenario s = host::Scenario::Parse(text, name.empty() ? "uploaded.scn" : name, &problems);
  ScenarioPolicy::AddProblems(problems, policy_.CheckLimits(s));
  std::lock_guard drive(drive_mutex_);
  std::lock_guard lock(mutex_);
  if (text != EmbeddedFile("flight.scn")) ScenarioPolicy::AddProblems(problems, CheckNames(s));
  ScenarioPolicy::AddProblems(problems, s.CheckLines(), true);
  ScenarioPolicy::Refuse(s.name, std::move(problems));
  clock_.seeking = false;
  scenario_ = std::move(s);
  scenario_from_user_ = false;
  duration_ = scenario_.Duration();
  Reset();
  Note("scenario " + scenario_.name + " loaded");
}

void Workbench::LoadBuiltinScenario() { LoadScenario("flight.scn", std::string(EmbeddedFile("flight.scn"))); }

}  // namespace workbench
