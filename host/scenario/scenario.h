// Scenarios: what a panel builder (or a test) does to a panel, as plain text.
//
// One command per line; '#' starts a comment; words are separated by blanks;
// a word may be quoted ("a b") with \" and \\ inside. Numbers are decimal
// (nan, inf and -inf allowed for values) or 0x-hexadecimal. A variable is a
// token number or one of the host's variable names (see VariableInfo).
//
// The commands, their arguments and what each does are one table in
// scenario.cpp (ScenarioCommands() lists it; the tools' --help prints it):
// load, unload, start, query, install, initialize, update, generate, draw,
// kill, cycle, set, advance, rate, at, click, write, fail, night, print and
// expect (text, value, var, named, event, events, faults, receiver, hidden).
// `set` takes a value in the host's own unit or in one of the variable's
// units (host_facts.h): "set altitude 500 m", "set engine_left 95 %".
//
// [G:]PATH names an element: "root/0" when one module is loaded, or
// "ZT.KV-001:root/0". Numbers in `expect` compare exactly (nan equals nan).
//
// A file is UTF-8 text (a byte-order mark is skipped) of at most
// files::SCENARIO_LIMIT bytes; control bytes in it are shown escaped in
// messages and in the trace.
#pragma once

#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "panel_host.h"

namespace host {

// An error in a scenario, with its file and line: "flight.scn:12: ...".
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An `expect` line that found something else: the scenario ran, its check
// failed (the tools' exit status 1, where any other error is 2).
class ExpectationFailed : public ScenarioError {
 public:
  using ScenarioError::ScenarioError;
};

struct ScenarioCommand {
  int line = 0;
  std::vector<std::string> words;  // words[0] is the command
  // Set when a tool built the command from one of its options (e.g.
  // "--set altitude=1000"): its messages name the option instead of a
  // file and line, it is not echoed to the trace (the tools' traces show
  // what the modules did), and `load` takes its word as a path as given.
  std::string option = {};
};

// How a command moves the simulated clock.
enum class ScenarioClock {
  None,     // runs at the time it is given
  To,       // `at T`: to time T (never back)
  By,       // `advance S`: S seconds on
  RampEnd,  // `set ... over S`: a ramp that ends S seconds from now
};

// One command of the table: its name, the shape of its arguments, one line
// of help, how it moves the clock, and the stricter limit a scenario from
// the workbench's page keeps ("" for none), in words.
struct ScenarioCommandInfo {
  const char* name;
  const char* usage;  // e.g. "set VAR VALUE [over SECONDS]"
  const char* help;
  ScenarioClock clock = ScenarioClock::None;
  // Part of bringing a module up (load, start, query, install,
  // initialize): a panel that already runs the module has done it.
  bool startup = false;
  bool loads = false;  // brings a module onto the panel (its ModuleWord names it)
  const char* page_limit = "";
};
const std::vector<ScenarioCommandInfo>& ScenarioCommands();
// The table's entry for a command word; null for none.
const ScenarioCommandInfo* FindScenarioCommand(const std::string& name);
// The table as the tools' --help shows it, one command a line (or two).
std::string ScenarioCommandHelp();
// A tool's --help text with the settings it names filled in from where
// they are kept, so that no help text restates a number: {MAX_CYCLES},
// {MIN_RATE}, {MAX_RATE}, {MAX_FAILURE_KEY}, {ANSWER_SECONDS}, and the
// module processes' default limits {MEMORY_MIB}, {CPU_SECONDS},
// {OUTPUT_KIB}, {FILE_SIZE_MIB}.
std::string FillToolHelp(std::string text);

// The word of a line that names a module (`load`: its NAME|PATH), if it
// names one.
std::optional<size_t> ModuleWord(const ScenarioCommand& c);
// Where a line that acts on every module unless it names one would take
// the name (`click X Y` -> 1, `draw` -> 1, `generate 5` -> 2); nullopt for
// a command that takes no name, or a line that names one already.
std::optional<size_t> NameSlot(const ScenarioCommand& c);
// The word of a line that names an element ([G:]PATH), if it names one.
std::optional<size_t> ElementWord(const ScenarioCommand& c);

// A mistake found before anything runs, with its line (0: the file as a
// whole).
struct ScenarioProblem {
  int line = 0;
  std::string message;
};

struct Scenario {
  std::string name;  // file name, for messages
  std::vector<ScenarioCommand> commands;

  // Parses and checks every command's shape (not yet its meaning against a
  // panel). Throws ScenarioError at the first line that is wrong; with
  // `problems`, goes on instead: every wrong line is left out and listed
  // there, in line order.
  static Scenario Parse(const std::string& text, const std::string& name,
                        std::vector<ScenarioProblem>* problems = nullptr);
  static Scenario Load(const std::string& path);

  // Appends a command a tool builds from one of its options; throws
  // ScenarioError (naming the option) when its shape is wrong.
  void Add(std::vector<std::string> words, std::string option);

  // Everything that can be checked without a panel (numbers and their
  // ranges, variable names, on|off, what an `expect` compares, receivers),
  // for every command: one message per problem, "flight.scn:12: ...",
  // in line order; empty when there are none. Parse does not run these
  // checks (a run stops at a bad command when it gets there, after the
  // commands before it); a caller that wants every problem before
  // anything runs calls this.
  std::vector<std::string> Check() const;
  // The same, each problem with its line and without the "file:line: ".
  std::vector<ScenarioProblem> CheckLines() const;

  // The simulated seconds the scenario spans: its latest `at`, the sum of
  // its `advance`s, and the end of its last ramp (`set ... over S`).
  double Duration() const;
};

// A simulation value the host knows by name, with its unit.
// A token number or a known name; nullopt if neither.
std::optional<int> ParseVariable(const std::string& word);
std::optional<double> ParseNumber(const std::string& word);

// Bounds on one command's work, far beyond what a scenario needs (a 3-hour
// flight at 18 cycles a second is 194,400 cycles), so that a mistyped count
// gets an error instead of hours of running.
inline constexpr long long MAX_CYCLES = 10000000;
inline constexpr double MIN_RATE = 0.1;
inline constexpr double MAX_RATE = 1000;
// The rate `at` cycles at until a `rate` line sets another.
inline constexpr double DEFAULT_RATE = 18;
// The host keeps failure keys from 1 to MAX_FAILURE_KEY.
inline constexpr int MAX_FAILURE_KEY = 1000;

// What a scenario from the workbench's page may ask, stricter than the
// above: it runs inside a live panel that must go on answering, so that no
// scenario holds the host for long or floods its logs. The entries that
// have such a limit name it (ScenarioCommandInfo::page_limit).
inline constexpr double PAGE_MAX_TIME = 36000;             // `at`, `advance`, ramps end by then: ten hours
inline constexpr int PAGE_MAX_RATE = 100;                  // `rate`: whole cycles per second, 1 to 100
inline constexpr long PAGE_MAX_CYCLES_PER_COMMAND = 1000;  // `cycle N`
inline constexpr long PAGE_MAX_CYCLES = 10000;             // all `cycle` commands together
inline constexpr size_t PAGE_MAX_COMMANDS = 50000;

// What in the scenario lies beyond the page's limits, in line order (0:
// the scenario as a whole). `who` names the program in the messages.
std::vector<ScenarioProblem> CheckPageLimits(const Scenario& s, const std::string& who = "the workbench");
// A run that takes this long (wall time), in one command or in many,
// reports its progress.
inline constexpr double PROGRESS_SECONDS = 2.0;

// When each command runs, in simulated seconds from the start (the time
// of the `at` or `advance` before it). Reads the commands only; a word that
// is not a number counts as nothing.
std::vector<double> ScenarioTimes(const Scenario& s);

// Checks every name in the scenario against the panel it will run on:
// variables and their units, failure keys and switch words, the modules it
// names (loaded on `host` or by its own `load` lines), elements of modules
// already on the panel, named variables and failures switched on (when
// every module it names is on the panel, so that all of them are
// registered and their failure lists known), receivers and `expect` kinds
// and numbers. Returns every problem found, in line order.
std::vector<ScenarioProblem> CheckScenarioNames(const Scenario& s, const PanelHost& host);

// What became of one `expect` line, when the runner records them.
struct ExpectationResult {
  int line = 0;
  std::string command;  // the line's words, as written
  bool passed = false;
  std::string message;  // why it failed, "flight.scn:12: ..."; empty if passed
  double time = 0;      // the simulated time it was checked at
};

struct ScenarioOptions {
  // Told how far a long run has got, every progress_seconds of wall time:
  // within a long `cycle` or `at` ("demo.scn:12: 40000 of 194400 cycles,
  // simulated time 2222 s"), or between many short commands
  // ("ramps.scn:20480: 20416 of 100000 commands, simulated time 0 s").
  std::function<void(const std::string&)> progress;
  double progress_seconds = PROGRESS_SECONDS;
  // Record each `expect` as passed or failed (expectations()) and run on,
  // instead of stopping at the first that fails: for a panel someone
  // watches rather than a test.
  bool record_expectations = false;
  // With record_expectations: told of each `expect` as it is checked.
  std::function<void(const ExpectationResult&)> checked;
  // Told after each panel cycle the runner runs (`at`, `cycle`), for what
  // watches every cycle (the workbench's plots).
  std::function<void()> cycled;
  std::string module_dir = ".";
  std::string module_suffix =
#if defined(_WIN32)
      ".gau";
#else
      ".so";
#endif
};

// Runs a scenario against a panel host. Resumable: RunUntil stops when the
// simulated time reaches the given time, in the middle of an `at` if need be.
// Every command is one entry of the command table; this class holds what
// the commands share (the rate, the ramps, the expectations).
class ScenarioRunner {
 public:
  ScenarioRunner(PanelHost& host, Scenario scenario, ScenarioOptions options = {});

  // Runs commands until the end or until simulated time `until`. Returns
  // true once every command has run. Throws ScenarioError (an `expect`
  // that fails: ExpectationFailed, unless the options record them).
  bool RunUntil(double until = std::numeric_limits<double>::infinity());
  // The commands of the current simulated time (all of them up to the
  // first `at` or `advance` that lies ahead): a panel's state at time 0.
  bool RunNow() { return RunUntil(host_.time()); }
  // Runs on for `seconds` of simulated time from now.
  bool Step(double seconds) { return RunUntil(host_.time() + seconds); }
  bool done() const { return next_ >= scenario_.commands.size(); }
  const Scenario& scenario() const { return scenario_; }
  double rate() const { return rate_; }  // cycles per second for `at`, as set so far
  // The simulated seconds the whole scenario spans (Scenario::Duration).
  double duration() const { return duration_; }
  // With ScenarioOptions::record_expectations: every `expect` run so far,
  // in order, passed or not.
  const std::vector<ExpectationResult>& expectations() const { return expectations_; }

  // Applies the ramps for the current simulated time.
  void ApplyRamps();

  // Where the Windows modules run (ScenarioOptions::module_suffix ".gau"),
  // a native twin's path (NAME.so) stands for NAME.gau beside it or in the
  // module folder; nothing for other paths. Throws ScenarioError naming
  // what is missing when there is no such file.
  static std::optional<std::string> WindowsTwin(const std::string& path, const ScenarioOptions& options);

 private:
  friend struct CommandTable;
  class Progress;
  // True (and the clock restarted) when progress_seconds have passed since
  // the last report, or since RunUntil began.
  bool ProgressDue() const;
  [[noreturn]] void Fail(const ScenarioCommand& c, const std::string& message) const;
  [[noreturn]] void Expected(const ScenarioCommand& c, const std::string& message) const;
  void Expect(const ScenarioCommand& c);
  void Compare(const ScenarioCommand& c);
  bool Execute(const ScenarioCommand& c, double until);
  bool AdvanceBy(const ScenarioCommand& c, double until);
  bool RunTo(const ScenarioCommand& c, double until);
  std::vector<Gauge*> Targets(const ScenarioCommand& c, size_t name_at) const;
  Gauge& Single(const ScenarioCommand& c, const std::string& name) const;
  const ElementState& ElementRef(const ScenarioCommand& c, const std::string& ref) const;
  double Number(const ScenarioCommand& c, size_t at) const;
  void Advance(const ScenarioCommand& c, double seconds, bool cycles);
  // A tool's --fail KEY: refused unless a loaded module lists KEY.
  void CheckFailureListed(const ScenarioCommand& c, int key) const;

  struct Ramp {
    int token;
    double from, to, t0, t1;
  };

  PanelHost& host_;
  Scenario scenario_;
  ScenarioOptions options_;
  size_t next_ = 0;
  double rate_ = DEFAULT_RATE;
  double duration_ = 0;
  std::optional<double> advance_left_;                         // of an `advance` stopped part-way
  std::map<int, Ramp> ramps_;                                  // by token: one ramp per variable
  mutable std::chrono::steady_clock::time_point progress_at_;  // of the last progress report
  std::vector<ExpectationResult> expectations_;
  std::vector<const ScenarioCommand*> unchecked_failures_;  // --fail before any module was loaded
};

}  // namespace host
