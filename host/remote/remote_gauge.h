// A module run in a process of its own (gauge-module-host), behind the same
// Gauge the panel drives in-process: the panel's state goes to the process
// with each call and what the module did comes back (trace, faults, key
// events, named variables, element results, mouse areas, the frame).
//
// When the process dies by a signal, exits, throws out of the module or
// does not answer within the deadline, the panel gets one fault naming the
// module, the routine and callback it was in and the signal or exit status;
// the gauge then stands still (its last frame stays) and every other module
// goes on. Restart it by unloading and loading it again.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "panel_host.h"
#include "protocol.h"

namespace host {

struct IsolationOptions {
  std::string module_host;     // the gauge-module-host program
  double answer_seconds = 20;  // a call not answered by then is a hang
  double start_seconds = 60;   // for starting the process and loading
  // Run the module host through this program and its arguments (the
  // Windows module host: scripts/wine-run.sh --exec PREFIX), and hand it
  // module paths as Windows paths (Z:\...).
  std::vector<std::string> launcher;
  bool windows_paths = false;
};

// The Windows module host under Wine, for the shipped .gau files: the
// settings of `wine_run` (scripts/wine-run.sh) and its prefix. Starting a
// Windows process there costs seconds, so the start deadline is long.
IsolationOptions WineIsolation(const std::string& wine_run, const std::string& prefix, const std::string& exe);

// Makes `panel` load every module in a process of its own from now on.
void Isolate(PanelHost& panel, const IsolationOptions& options);

class RemoteGauge final : public Gauge {
 public:
  // Starts the module process and loads `path` there. Throws LoadError.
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
  ClickResult Click(int x, int y) override;
  std::vector<MouseArea> MouseAreas() const override { return mouse_areas_; }

  bool running() const { return pid_ > 0; }
  // What ended the module's process ("" while it runs).
  const std::string& ended() const { return ended_; }
  void set_answer_seconds(double s) { options_.answer_seconds = s; }

 private:
  RemoteGauge(PanelHost& panel, const std::string& path, const IsolationOptions& options);
  void Spawn();
  void LoadRemote();
  ClickResult Call(remote::Op op, uint32_t arg = 0, int x = 0, int y = 0);
  void Apply(remote::Effects& effects);
  void SyncNamedVars(const std::vector<remote::NamedValue>& now);
  // Ends the process after a failure in `doing` and reports it.
  void Fail(const std::string& doing, const std::string& what, bool says_where = false);
  std::string Where() const;
  std::string Reap(double seconds);  // how the process ended

  IsolationOptions options_;
  pid_t pid_ = -1;
  int fd_ = -1;
  char* where_ = nullptr;  // shared page the process keeps its place in
  std::string ended_;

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
