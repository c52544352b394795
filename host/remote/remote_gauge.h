// A module run in a process of its own (gauge-module-host), behind the same
// Gauge the panel drives in-process: the panel's state goes to the process
// with each call and what the module did comes back (trace, faults, key
// events, named variables, element results, mouse areas, the frame).
//
// The process is confined and watched (module_process.h, confinement.h).
// When it dies by a signal, exits, throws out of the module, goes past one
// of its limits or does not answer within the deadline, the panel gets one
// fault naming the module, the routine and callback it was in, what ended
// it and the last lines it printed; the gauge then stands still (its last
// frame stays), its named variables are withdrawn, and every other module
// goes on. Restart it by unloading and loading it again.
//
// A panel that must not wait for a slow module (the workbench) sets
// busy_after_seconds: a call then waits that long at most, and a module
// still working after it is busy: its calls are skipped until its answer
// comes (and is applied then) or the deadline ends it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fair_mutex.h"
#include "module_process.h"
#include "panel_host.h"
#include "protocol.h"
#include "tool_defaults.h"

namespace host {

struct IsolationOptions {
  std::string module_host;                 // the gauge-module-host program
  double answer_seconds = ANSWER_SECONDS;  // a call not answered by then is a hang
  double start_seconds = 60;               // for starting the process and loading
  // How long a call waits for its answer before its caller goes on without
  // it (0: up to answer_seconds, for tools that run a scenario in order).
  double busy_after_seconds = 0;
  double quit_seconds = 2;  // after Quit, before an unloaded module's process is killed
  remote::ProcessLimits limits;
  // Run the module host through this program and its arguments (the
  // Windows module host: scripts/wine-run.sh --exec PREFIX), and hand it
  // module paths as Windows paths (Z:\...).
  std::vector<std::string> launcher;
  bool windows_paths = false;
  // The lock the panel's callers hold around every call into a module (the
  // workbench's): let go while a call waits for the module's process, taken
  // again before anything of the answer is applied. Null: none.
  FairMutex* panel_lock = nullptr;
  // Ends the processes of unloaded modules in the background (Quit, the
  // grace, a kill) and reports an unclean end. Null: an unload waits for
  // the end and reports it to the panel.
  remote::Reaper* reaper = nullptr;
};

// The Windows module host under Wine, for the shipped .gau files: the
// settings of `wine_run` (scripts/wine-run.sh) and its prefix. Starting a
// Windows process there costs seconds, so the start deadline is long; Wine
// with its emulator reserves a large address space and needs more than the
// native module host may do, so only resident memory, file size and core
// files are limited (no namespaces, no filter).
IsolationOptions WineIsolation(const std::string& wine_run, const std::string& prefix, const std::string& exe);

// Makes `panel` load every module in a process of its own from now on.
void Isolate(PanelHost& panel, const IsolationOptions& options);

// Whether a fault is one of a module's process: it crashed, exited, hung,
// went past a limit or did not end cleanly.
inline bool IsProcessFault(const std::string& message) { return message.rfind(remote::kProcessFault, 0) == 0; }

class RemoteGauge final : public Gauge {
 public:
  // A module process started and its module loaded, not yet on a panel:
  // made without any lock (Prepare), put on the panel later (Attach).
  struct Launched {
    std::string path;
    std::unique_ptr<remote::ModuleProcess> process;
    remote::Loaded loaded;
  };
  // Starts the module process and loads `path` there. Throws LoadError.
  static Launched Prepare(const std::string& path, const IsolationOptions& options);
  static std::unique_ptr<Gauge> Attach(PanelHost& panel, Launched launched, const IsolationOptions& options);
  // Both, as the panel's module loader.
  static std::unique_ptr<Gauge> Launch(PanelHost& panel, const std::string& path, const IsolationOptions& options);
  ~RemoteGauge() override;

  void Query() override { Call(remote::Op::Query); }
  void Install(uint32_t arg = 0) override { Call(remote::Op::Install, arg); }
  void Initialize() override { Call(remote::Op::Initialize); }
  void Update() override { Call(remote::Op::Update); }
  void Generate(uint32_t arg = 0) override { Call(remote::Op::Generate, arg); }
  void Draw() override { Call(remote::Op::Draw); }
  void Kill() override { Call(remote::Op::Kill); }
  void Start() override { Call(remote::Op::Start); }
  void Cycle() override { Call(remote::Op::Cycle); }
  void BeginCycle() override;
  bool FinishCycle() override;
  ClickResult Click(int x, int y) override;
  std::vector<MouseArea> MouseAreas() const override { return mouse_areas_; }

  bool running() const { return process_ != nullptr; }
  pid_t pid() const { return process_ ? process_->pid() : -1; }
  // Its process is the first of a PID namespace of its own.
  bool namespaced() const { return process_ && process_->namespaced(); }
  // What ended the module's process ("" while it runs).
  const std::string& ended() const { return ended_; }
  void set_answer_seconds(double s) { options_.answer_seconds = s; }

  // Working on a call whose answer has not come (only with
  // busy_after_seconds): where, and for how long.
  bool busy() const { return pending_.has_value() && process_ != nullptr; }
  std::string BusyText() const;
  // Applies a late answer that has come, or ends the process at the
  // deadline or past a limit; what a panel that skips busy modules calls
  // now and then.
  void Poll();

 private:
  RemoteGauge(PanelHost& panel, const std::string& path, const IsolationOptions& options);
  void Build(remote::Loaded& loaded);
  ClickResult Call(remote::Op op, uint32_t arg = 0, int x = 0, int y = 0);
  // Sends a call with the panel's state: "" when it is out (pending_), else
  // how the process ended.
  std::string Send(remote::Op op, uint32_t arg, int x, int y);
  // How long the caller waits for the answer to the call out.
  std::chrono::steady_clock::time_point Until() const;
  // Waits for the answer to the call out until `until`: applies it, or
  // leaves it out (busy), or ends the process.
  ClickResult Finish(std::chrono::steady_clock::time_point until);
  void Apply(remote::Effects& effects);
  void SyncNamedVars(const std::vector<remote::NamedValue>& now);
  // Ends the process after a failure in `doing` and reports it.
  void Fail(const std::string& doing, const std::string& what, bool says_where = false);

  IsolationOptions options_;
  std::unique_ptr<remote::ModuleProcess> process_;
  std::string ended_;
  struct Pending {
    remote::Op op;
    std::chrono::steady_clock::time_point sent, deadline;
  };
  std::optional<Pending> pending_;
  // A cycle begun with the others (BeginCycle), and how its process ended
  // if it could not be sent ("": it is out).
  bool begun_ = false;
  std::string send_failed_;

  // The records the panel sees, rebuilt from what the process told.
  gauge::Linkage linkage_{};
  gauge::ImportTable imports_{};
  gauge::GaugeHeader header_copy_{};
  std::string gauge_name_;
  gauge::ElementHeader* root_pointer_ = nullptr;
  std::vector<std::unique_ptr<uint64_t[]>> records_;
  std::vector<std::unique_ptr<gauge::FailureRecord[]>> failure_lists_;
  std::vector<MouseArea> mouse_areas_;
  std::map<uint32_t, const Bitmap*> by_ref_;
  std::map<uint32_t, std::unique_ptr<Bitmap>> windows_;
  // Named variables: the panel reads and writes these; writes go to the
  // process with the next call.
  std::map<std::string, std::unique_ptr<double>> named_;
  std::map<std::string, double> named_sent_;
  std::set<std::string> refused_;  // names another module had first
  static constexpr size_t kMaxBitmaps = 4096;
  static constexpr size_t kMaxBitmapBytes = 256u << 20;
  size_t bitmap_bytes_ = 0;
};

}  // namespace host
