// The workbench: the instrument modules in one emulated panel host, flown
// by a scenario or by hand, with everything they draw and send kept for a
// page to show.
//
// Threads: two locks. The state lock (mutex_) guards the host and what the
// page reads; the driving lock (drive_mutex_) is held, before the state
// lock, by whoever calls into modules or changes which are loaded (the
// simulation loop, the seeker, a click, a restart, a reload, a new
// scenario), so the modules are only ever called from one thread at a
// time, as the simulator calls them. A module in a process of its own
// (the default) is waited for with the state lock let go, so every request
// is answered meanwhile, and for at most kBusyAfterSeconds: a module still
// working after that is busy, its calls are skipped (the others cycle on
// at the rate) until its answer comes, and its process is ended at the
// answer deadline. An unloaded module's process is ended in the background
// (Quit, a grace, a kill), outside both locks; a restarted or rebuilt
// module's process is started outside them. Methods throw RequestError for
// a request that makes no sense (unknown gauge, value out of range);
// nothing a request does can stop the loop.
//
// Bounds: no request and no tick holds the host for long, and nothing grows
// with the life of the process. A scenario may only load modules from the
// module folder, and its cycles, rate and length are capped (the k* limits
// below); a seek runs on a thread of its own in slices, letting go of the
// host between them, and both locks go to whoever asked first, so a
// request waits for a slice, not for the seek; the trace, key events,
// faults, notes and plots are rings; the picture cache holds the page's
// zoom steps within a byte budget.
//
// The concerns it is made of, each with its state and its lock: the loop,
// the clock and the seeker (clock.h; the clock under the state lock), the
// picture cache (picture_cache.h: its own lock, a lock per canvas and the
// bitmaps lock), the calibration cache (calibration_cache.h: its own lock),
// the module copies (module_files.h: no lock), the scenario policy
// (scenario_policy.h), the plots (plots.h: its own lock), the layout and
// scenario files it watches (layout_file.h: its own lock), the display
// lists' image store (display_list.h) and the recording (recording.h,
// under the state lock).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "calibration_cache.h"
#include "clock.h"
#include "defaults.h"
#include "display_list.h"
#include "layout.h"
#include "layout_file.h"
#include "module_files.h"
#include "panel_host.h"
#include "picture_cache.h"
#include "plots.h"
#include "recording.h"
#include "remote_gauge.h"
#include "render.h"
#include "ring.h"
#include "scenario.h"
#include "scenario_policy.h"

namespace workbench {

// Files compiled into the program: the page (index.html, app.js,
// style.css) and the built-in flight (flight.scn).
std::string_view EmbeddedFile(std::string_view name, bool* found = nullptr);

// A rendered picture as file bytes in memory: PNG (small, slow to make) or
// an uncompressed 24-bit BMP (large, made at once; what the page polls).
std::string EncodePng(const host::render::Image& image);
std::string EncodeBmp(const host::render::Image& image);
// Bare pixels, 4 bytes each (red, green, blue, 255), rows top down: what a
// page's canvas takes without decoding anything.
std::string EncodeRgba(const host::render::Image& image);

class RequestError : public std::runtime_error {
 public:
  RequestError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

// A scenario refused when it loads, with every problem and its line (0:
// the scenario as a whole). what() lists them, "name.scn:LINE: ...", one
// a line.
class ScenarioRejected : public RequestError {
 public:
  ScenarioRejected(const std::string& message, std::vector<host::ScenarioProblem> problems)
      : RequestError(400, message), problems(std::move(problems)) {}
  std::vector<host::ScenarioProblem> problems;
};

// The shipped instruments with a profile, in the order the panel shows
// them (host/profile/instrument_profile.h).
std::vector<std::string> DefaultModules();
// The modules of a folder (files NAME + suffix) as the panel shows them:
// those with a profile in its order, then the others by name.
std::vector<std::string> PanelModules(const std::string& module_dir, const std::string& suffix);

struct Options {
  std::string module_dir = ".";
  std::vector<std::string> modules;  // empty: every module of the folder (PanelModules)
  std::string scenario_name;         // empty: the built-in flight
  std::string scenario_text;
  double tick_rate = kDefaultTickRate;  // panel cycles per second of wall time
  bool playing = true;
  bool watch_modules = true;  // reload a module whose file changes
  // The panel as a layout file lays it out (--layout): its modules are the
  // ones loaded, and the page places them over the background.
  std::optional<host::Layout> layout;
  std::optional<host::render::Image> layout_background;
  // The files the layout and the scenario were read from ("" when none):
  // watched, and the layout saved back (layout_file.h).
  std::string layout_path, scenario_path;
  // When set, each module runs in a process of its own started from this
  // program (gauge-module-host): a module that crashes, exits, throws or
  // hangs stops only its instrument, which shows the fault.
  std::string module_host;
  double answer_seconds = host::ANSWER_SECONDS;  // a module process silent this long hangs
  // The rest of the module processes' settings: their limits, and for the
  // shipped files (--gau: NAME.gau, each run by the Windows module host
  // under Wine) host::WineIsolation's launcher.
  host::IsolationOptions isolation;
  std::string module_suffix = ".so";
};

// How the page sees one simulation step of the loop: time only moves while
// playing, but the panel is cycled on every tick, so clicks and hand-set
// values show at once even when paused.
class Workbench {
 public:
  explicit Workbench(Options options);
  ~Workbench();
  Workbench(const Workbench&) = delete;
  Workbench& operator=(const Workbench&) = delete;

  // The simulation loop on a thread of its own.
  void StartLoop();
  void StopLoop();
  // One step of the loop, `wall_seconds` after the previous one.
  void Tick(double wall_seconds);

  nlohmann::json Info();   // gauges, mouse areas, variables, switches
  nlohmann::json State();  // everything that changes
  std::vector<std::string> GaugeNames();
  uint64_t cycles();  // panel cycles run so far  // the instruments loaded, in panel order
  nlohmann::json TraceSince(uint64_t since, size_t max_lines);
  // Bytes of pictures kept for the frame requests (at most
  // kPictureCacheBytesPerGauge for each instrument).
  size_t PictureCacheBytes() { return pictures_.Bytes(); }
  // The zoom step a requested scale is drawn at; throws RequestError (400)
  // outside kMinScale..kMaxScale.
  static double ScaleStep(double scale) { return PictureCache::ScaleStep(scale); }
  using Format = PictureCache::Format;
  // The instrument's last frame as a picture. Instruments are drawn in
  // parallel, each by a renderer of its own, outside the host's lock; a
  // frame that has not changed is not drawn again (picture_cache.h).
  // `version` (when given) receives a number that changes whenever the
  // picture does; a caller that already has that version gets "" back.
  std::string FramePicture(const std::string& gauge, double scale, bool overlay, Format format = Format::Png,
                           uint64_t have = 0, uint64_t* version = nullptr, std::pair<int, int>* size = nullptr);

  nlohmann::json Click(const std::string& gauge, int x, int y);
  // Loads the instrument's module afresh (a new process when isolated),
  // whether it is one of the panel's or one a scenario loaded.
  void Restart(const std::string& gauge);
  nlohmann::json Hover(const std::string& gauge, int x, int y);
  // The moving part (needle, icon, sprite, text) drawn at a pixel:
  // {"path", "kind"}, or a null path over the dial.
  nlohmann::json Pick(const std::string& gauge, int x, int y);
  // A simulation value in one of its units (host_facts.h: ToRaw; "" or
  // "raw": the host's own).
  void SetVariable(int token, double value, const std::string& unit = "");
  void WriteNamed(const std::string& name, double value);
  void SetFailure(int key, bool active);
  void SetNight(bool night);
  void SetTraceEnabled(bool enabled);
  // Recording what the user does (clicks, values, named variables,
  // failures, night) as a scenario; see recording.h.
  void SetRecording(bool on);
  std::string RecordingText();
  // Stops recording, loads the recording as the scenario kRecordingName
  // with the failure and night switches off (the recording sets its own)
  // and plays it from its start; 409 when nothing was recorded.
  void Replay();
  static constexpr const char* kRecordingName = "recording.scn";
  // The scenario's `expect` lines with the time each is due, and the
  // results of those checked so far in this run.
  nlohmann::json Expectations();

  void SetPlaying(bool playing);
  void SetSpeed(double speed);
  // Starts running (or replaying) to `time` on the seeker thread and
  // returns at once; State()["seek"] shows the progress. A seek replaces the
  // one running; loading a scenario ends it.
  void Seek(double time);
  bool seeking();
  // A scenario's text; throws ScenarioRejected (400) with every problem
  // of it and its line: lines that do not parse, wrong words, what lies
  // beyond the limits below, names that do not fit the panel.
  void LoadScenario(const std::string& name, const std::string& text);
  void LoadBuiltinScenario();

  // Reloads every module whose file changed since it was loaded; returns
  // how many. The loop calls it twice a second when watching.
  int CheckReloads();

  // The layout: size, background and each loaded instrument's place and
  // scale on the panel; {"layout": null} without one. Throws
  // host::LayoutError when an instrument cannot be placed.
  nlohmann::json LayoutInfo();
  // The layout's background as PNG bytes ("" without one).
  std::string LayoutBackgroundPng();
  // Writes the instruments' new places into the layout file (only that
  // file, only their numbers) and takes the layout in use. Throws
  // RequestError: 409 without a layout file, 400 (with the file and line,
  // nothing written) for a layout the reader or the panel refuses.
  void SaveLayout(const std::vector<LayoutMove>& moves);

  // The calibration view of one instrument, kept until its module's file
  // changes (calibration_cache.h).
  std::shared_ptr<const CalibrationCache::View> Calibration(const std::string& gauge);

  // What every instrument draws at the latest cycle, for a page that draws
  // the panel itself (display_list.h); names its images on the way.
  PanelList DisplayList();
  // A listed image's PNG bytes; null for a name not (or no longer) known.
  std::shared_ptr<const std::string> ListedImage(const std::string& name);
  // Waits until a cycle after `after` has run, or `timeout` has passed or the
  // workbench shuts down; returns the cycles run.
  uint64_t WaitForCycle(uint64_t after, std::chrono::milliseconds timeout);
  // The values the page charts, sampled after every cycle (plots.h).
  Plots& plots() { return plots_; }
  // How long a module process may take to answer a call.
  double answer_seconds() const { return options_.answer_seconds; }

  // Ends the loop and the seeker (a seek stops between two slices); what
  // the process does before it ends on a signal.
  void Shutdown();

  // The longest pause between two recorded actions that a replay waits
  // for; a longer one (the user went away) is replayed as this long.
  static constexpr double kMaxPausedGap = 5.0;
  static constexpr double kMinSpeed = 0.1;
  static constexpr double kMaxSpeed = 32.0;
  // The page's zoom steps and the pictures' budget (picture_cache.h).
  static constexpr const auto& kZoomSteps = PictureCache::kZoomSteps;
  static constexpr double kMinScale = PictureCache::kMinScale;
  static constexpr double kMaxScale = PictureCache::kMaxScale;
  static constexpr size_t kPictureCacheBytesPerGauge = PictureCache::kBytesPerGauge;
  static constexpr double kMaxSeek = 36000.0;  // ten hours of simulated time
  static constexpr double kMaxValue = 1e12;    // magnitude of a value a request may set
  // What a scenario may ask of the workbench (refused when loaded).
  // (host/scenario/scenario.h: the page's limits, PAGE_MAX_*, each an attribute of
  // the command table's entries.)
  static_assert(host::PAGE_MAX_TIME <= kMaxSeek, "a scenario's span is one a seek can reach");
  // Texts a page sends that the workbench keeps: a scenario's name (shown
  // in every state) and, cut to this length, each line of the trace, note
  // and fault (the scenario's `print` lines and error messages among them).
  static constexpr size_t kMaxScenarioName = 255;
  static constexpr size_t kMaxLogText = 1000;
  // The rings the page reads (the oldest entry goes first; the trace's
  // cap is kTraceKeep, defaults.h).
  static constexpr size_t kEventsKeep = 1000;
  static constexpr size_t kFaultsKeep = 500;
  static constexpr size_t kNotesKeep = 100;
  static constexpr size_t kEventsShown = 200;
  static constexpr size_t kFaultsShown = 100;
  // A seek holds the host for at most about this long at a time.
  static constexpr std::chrono::milliseconds kSeekSlice{20};
  // How long a call waits for a module process before the module counts as
  // busy and the panel goes on without it (a call takes well under a
  // millisecond; this is the longest the others stand still when one hangs).
  static constexpr double kBusyAfterSeconds = 0.2;

 private:
  struct Module {
    std::string name;    // file stem, the host's gauge name
    std::string source;  // the module file in the module folder
    std::filesystem::file_time_type mtime{};
    std::uintmax_t size = 0;
    std::string error;  // why it is not loaded
    int reloads = 0;
  };
  struct Logged {
    uint64_t seq;
    double time;
    std::string gauge;
    std::string text;
    uint32_t event = 0;
    uint32_t value = 0;
  };

  int ReloadChanged();
  // The layout and scenario files read again when they changed; returns
  // how many were taken in use (layout_file.cpp).
  int ReloadFiles();
  nlohmann::json FilesState();  // why a changed file was not taken (with mutex_ held)
  nlohmann::json PlaceLayout(const host::Layout& layout, std::optional<host::PanelSize> background);
  // Throws host::LayoutError when the layout would change the running
  // instruments or cannot place one of them.
  void CheckLayout(const host::Layout& layout, const std::optional<host::render::Image>& background);
  void TakeLayout(host::Layout layout, std::optional<host::render::Image> background, const FileStamp& stamp);
  bool Step(double wall_seconds);  // Tick's work with the locks held; true: time to check for reloads
  // Unloads, starts afresh (the process outside the locks) and starts the
  // modules; `why` names the occasion in notes and faults. Takes the locks.
  void Reload(const std::vector<std::string>& names, const std::string& why);
  void Reset();  // fresh host, modules loaded and started, scenario from the top
  void LoadModule(Module& m);
  // A private copy of the module's file ("" and m.error when there is none).
  std::string CopyModule(Module& m);
  void LoadCopy(Module& m, const std::string& copy);
  // Off the panel, its process ended; its file (a private copy) removed
  // unless `keep_file`.
  void UnloadModule(const std::string& name, const std::string& why, bool keep_file = false);
  bool isolated() const { return !options_.module_host.empty(); }
  host::IsolationOptions Isolation();
  // Loads and starts the module file; "" or why it is not on the panel.
  std::string LoadAndStart(const std::string& name, const std::string& path);
  void RunTo(double target, bool fast);
  bool SeekSlice();  // one slice of the seek, taking the locks; false: the seeker ends
  // Every name in the scenario against the panel (with mutex_ held).
  std::vector<host::ScenarioProblem> CheckNames(const host::Scenario& s) const;
  void AddFault(const std::string& gauge, const std::string& text);
  void CycleAll();
  void Drain();  // host's trace, key events and faults into the logs
  void Note(const std::string& text);
  void Record(const std::vector<std::string>& words);  // with mutex_ held
  host::Gauge& GaugeOrThrow(const std::string& name) const;
  std::set<std::string> Preloaded() const;      // the panel's modules that loaded (with mutex_ held)
  host::Scenario WithCopies(host::Scenario s);  // with mutex_ held
  static std::string Capped(const std::string& text);
  bool StatFile(const Module& m, std::filesystem::file_time_type* mtime, std::uintmax_t* size) const;
  std::string CopyForLoading(const Module& m);

  Options options_;
  // The private copies of the module files (module_files.h); declared
  // early, so they go after the host and the reaper.
  ModuleCopies copies_;
  ScenarioPolicy policy_{options_.module_dir, options_.module_suffix};  // the checks and adaptation
  // Both handed over in the order asked for: see fair_mutex.h.
  host::FairMutex drive_mutex_;  // before mutex_: see the top
  host::FairMutex mutex_;
  // Ends unloaded modules' processes; its reports become faults.
  std::unique_ptr<host::remote::Reaper> reaper_;
  // Module processes started outside the locks, by copy path, for the
  // panel's module loader to take (or why they could not be), under mutex_.
  struct Prepared {
    std::optional<host::RemoteGauge::Launched> launched;
    std::string error;
  };
  std::map<std::string, Prepared> prepared_;
  std::unique_ptr<host::PanelHost> host_;
  std::vector<Module> modules_;

  host::Scenario scenario_;
  bool scenario_from_user_ = true;  // named on the command line (or built in)
  std::unique_ptr<host::ScenarioRunner> runner_;
  double duration_ = 0.0;
  std::string scenario_error_;

  Clock clock_;  // playing, speed and the seek in progress (clock.h)
  bool night_ = false;
  std::map<int, bool> failures_;
  bool trace_enabled_ = true;
  Recording recording_;
  RecordingClock recording_clock_{kMaxPausedGap};
  uint64_t run_ = 0;            // counts resets
  uint64_t panel_version_ = 0;  // counts loads and unloads
  uint64_t cycles_ = 0;
  std::map<std::string, uint64_t> gauge_cycles_;  // the loop's cycles each instrument took part in

  uint64_t events_seen_ = 0, faults_seen_ = 0;
  uint64_t next_seq_ = 1;
  host::Ring<Logged> events_{kEventsKeep};
  host::Ring<Logged> faults_{kFaultsKeep};
  host::Ring<Logged> notes_{kNotesKeep};
  host::Ring<std::string> trace_{kTraceKeep};  // line n (from 1) is Numbered(n - 1)
  Plots plots_;                                // sampled in CycleAll

  // The pictures of the frame requests; its bitmaps lock is held
  // exclusively while modules are unloaded.
  PictureCache pictures_;
  void ForgetPictures();  // with mutex_ held and the bitmaps held exclusively

  // The display lists' images, and the wake-up of those who wait for a cycle.
  ImageStore images_;
  std::condition_variable_any cycle_cv_;

  CalibrationCache calibrations_;
  std::string background_png_;  // under watched_.mutex, made when first asked for
  WatchedFiles watched_;

  TickLoop loop_{options_.tick_rate};
  double since_reload_check_ = 0.0;
  double since_trim_ = 0.0;
  // The seek in progress runs on a thread of its own (clock.h).
  Seeker seeker_{mutex_, clock_};
};

}  // namespace workbench
