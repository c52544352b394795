// Scenarios: what a panel builder (or a test) does to a panel, as plain text.
//
// One command per line; '#' starts a comment; words are separated by blanks;
// a word may be quoted ("a b") with \" and \\ inside. Numbers are decimal
// (nan, inf and -inf allowed for values) or 0x-hexadecimal. A variable is a
// token number or one of the host's variable names (see VariableInfo).
//
//   load NAME|PATH           load a module: NAME.so / NAME.gau from the
//                            module folder, or the file at PATH
//   unload NAME
//   start [NAME]             query, install, initialize (every module or one)
//   query|install [ARG]|initialize|update|generate [ARG]|draw|kill  [NAME]
//                            one routine of every module (or of NAME: give
//                            NAME last; install and generate take ARG first)
//   cycle [N]                N times update, generate, draw of every module
//                            (N at most MAX_CYCLES)
//   set VAR VALUE [over S]   set a simulation value, at once or as a ramp
//                            over S seconds of simulated time
//   advance S                S seconds of simulated time, no cycles
//   rate HZ                  cycles per second for `at` (default 18, from
//                            MIN_RATE to MAX_RATE)
//   at T                     run cycles at the rate until simulated time T
//                            (at most MAX_CYCLES of them)
//   click [NAME] X Y         a left click at pixel (X, Y) of the instrument
//   write NAME VALUE         write a named variable, as another instrument
//   fail KEY on|off          switch one of the host's failures
//   night on|off             night lighting
//   print TEXT               a note in the trace
//   expect text [G:]PATH "TEXT"     the string element's text
//   expect value [G:]PATH NUMBER    the element's last callback result
//   expect var VAR NUMBER           a simulation value
//   expect named NAME NUMBER        a named variable
//   expect event EVENT VALUE        the last key event sent
//   expect events N                 the number of key events so far
//   expect faults N                 the number of faults so far
//   expect receiver vor1|vor2|adf NUMBER
//
// [G:]PATH names an element: "root/0" when one module is loaded, or
// "ZT.KV-001:root/0". Numbers in `expect` compare exactly (nan equals nan).
//
// A file is UTF-8 text (a byte-order mark is skipped) of at most
// files::SCENARIO_LIMIT bytes; control bytes in it are shown escaped in
// messages and in the trace.
#pragma once

#include <functional>
#include <limits>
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

struct ScenarioCommand {
  int line = 0;
  std::vector<std::string> words;  // words[0] is the command
};

struct Scenario {
  std::string name;  // file name, for messages
  std::vector<ScenarioCommand> commands;

  // Parses and checks every command's shape (not yet its meaning against a
  // panel). Throws ScenarioError.
  static Scenario Parse(const std::string& text, const std::string& name);
  static Scenario Load(const std::string& path);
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
// A command that runs this long (wall time) reports its progress.
inline constexpr double PROGRESS_SECONDS = 2.0;

// When each command runs, in simulated seconds from the start (the time
// of the `at` or `advance` before it), and how long the whole scenario
// runs, ramps included. Reads the commands only; a word that is not a
// number counts as nothing.
std::vector<double> ScenarioTimes(const Scenario& s);
double ScenarioDuration(const Scenario& s);

// A mistake found before anything runs, with its line.
struct ScenarioProblem {
  int line = 0;
  std::string message;
};
// Checks every name in the scenario against the panel it will run on:
// variables, failure keys and switch words, the modules it names (loaded on
// `host` or by its own `load` lines), elements of modules already on the
// panel, named variables (when every module it names is on the panel, so
// that all of them are registered), receivers and `expect` kinds and
// numbers. Returns every problem found, in line order.
std::vector<ScenarioProblem> CheckScenarioNames(const Scenario& s, const PanelHost& host,
                                                const std::string& module_suffix = ".so");

// The outcome of one `expect` line, when the runner keeps going after a
// failed expectation (ScenarioOptions::keep_going).
struct ExpectResult {
  int line = 0;
  double time = 0;  // simulated time it was checked at
  bool passed = false;
  std::string command;  // the line as written, words joined
  std::string message;  // why it failed
};

struct ScenarioOptions {
  // Told how far a long `cycle` or `at` has got ("demo.scn:12: 40000 of
  // 194400 cycles, simulated time 2222 s"), every PROGRESS_SECONDS.
  std::function<void(const std::string&)> progress;
  // A failed `expect` is recorded in expectations() and the scenario goes
  // on, instead of stopping it with an error.
  bool keep_going = false;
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
class ScenarioRunner {
 public:
  ScenarioRunner(PanelHost& host, Scenario scenario, ScenarioOptions options = {});

  // Runs commands until the end or until simulated time `until`. Returns
  // true once every command has run. Throws ScenarioError.
  bool RunUntil(double until = std::numeric_limits<double>::infinity());
  bool done() const { return next_ >= scenario_.commands.size(); }
  const Scenario& scenario() const { return scenario_; }
  double rate() const { return rate_; }  // cycles per second for `at`, as set so far
  // Every `expect` checked so far (with keep_going), in the order run.
  const std::vector<ExpectResult>& expectations() const { return expectations_; }

  // Applies the ramps for the current simulated time.
  void ApplyRamps();

 private:
  class Progress;
  [[noreturn]] void Fail(const ScenarioCommand& c, const std::string& message) const;
  void Execute(const ScenarioCommand& c);
  std::vector<Gauge*> Targets(const ScenarioCommand& c, size_t name_at) const;
  Gauge& Single(const ScenarioCommand& c, const std::string& name) const;
  const ElementState& ElementRef(const ScenarioCommand& c, const std::string& ref) const;
  double Number(const ScenarioCommand& c, size_t at) const;
  void Advance(const ScenarioCommand& c, double seconds, bool cycles);

  struct Ramp {
    int token;
    double from, to, t0, t1;
  };

  PanelHost& host_;
  Scenario scenario_;
  ScenarioOptions options_;
  size_t next_ = 0;
  double rate_ = 18.0;
  std::vector<Ramp> ramps_;
  std::vector<ExpectResult> expectations_;
};

}  // namespace host
