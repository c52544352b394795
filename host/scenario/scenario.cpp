/*
 * Parses scenario text into commands, checks them before they run, and runs them against a
 * PanelHost. Each command is one CommandTable entry holding its shape, a check that needs no
 * panel, its run function, how it moves the clock, which word names a module, a names check and a
 * page limit. Parsing, the checks, Duration, ScenarioTimes, the help text and ScenarioRunner all
 * look commands up in that table. RunUntil executes commands in order from next_; `advance` and
 * `at` can stop at `until` and resume at the next call. Ramps are stored per token and re-applied
 * each time the runner moves the simulated time.
 */
#include "scenario.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "files.h"
#include "numbers.h"
#include "tool_defaults.h"

namespace host {

namespace {

// Splits on blanks, tabs and carriage returns; outside quotes, '#' ends the line. Inside quotes,
// blanks and '#' are kept, and a backslash takes the next character literally, which gives \" and
// \\. A quote inside an unquoted word stays part of that word, but text right after a closing
// quote starts a new word. An unclosed quote throws, with `where` at the head of the message.
std::vector<std::string> Split(const std::string& line, const std::string& where) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') break;
    std::string word;
    if (c == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d == '\\' && i < line.size()) d = line[i++];
        word += d;
      }
      if (!closed) throw ScenarioError(where + ": unterminated quoted text");
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#')
        word += line[i++];
    }
    words.push_back(std::move(word));
  }
  return words;
}

// The checks a command's words must pass, shared by Scenario::Check (before
// anything runs) and the commands themselves (when they run): each gives
// the problem in words, or nothing.
using Problem = std::optional<std::string>;

Problem NotANumber(const std::string& word) {
  if (ParseNumber(word)) return std::nullopt;
  return "'" + word + "' is not a number";
}

// Exponents are accepted, so "1e3" counts as 1000; "2.5" and "-1" are refused.
Problem BadCount(const std::string& word) {
  if (auto p = NotANumber(word)) return p;
  const double n = *ParseNumber(word);
  if (n >= 0 && n <= MAX_CYCLES && n == std::floor(n)) return std::nullopt;
  return "the count must be a whole number from 0 to " + std::to_string(MAX_CYCLES);
}

Problem BadRate(const std::string& word) {
  if (auto p = NotANumber(word)) return p;
  const double hz = *ParseNumber(word);
  if (hz >= MIN_RATE && hz <= MAX_RATE) return std::nullopt;
  return "the rate must lie between " + FormatNumber(MIN_RATE) + " and " + FormatNumber(MAX_RATE) +
         " cycles per second";
}

Problem NotAVariable(const std::string& word) {
  if (ParseVariable(word)) return std::nullopt;
  return "'" + word + "' is not a variable (a token number or a known name)";
}

Problem NotOnOff(const std::string& word) {
  if (word == "on" || word == "off") return std::nullopt;
  return "expected on or off, not '" + word + "'";
}

Problem BadFailureKey(const std::string& word) {
  if (auto p = NotANumber(word)) return p;
  const double key = *ParseNumber(word);
  // The key must be whole and lie between 1 and MAX_FAILURE_KEY.
  if (key >= 1 && key <= MAX_FAILURE_KEY && key == std::floor(key)) return std::nullopt;
  return "a failure key is a whole number from 1 to " + std::to_string(MAX_FAILURE_KEY);
}

Problem BadPixel(const std::string& x, const std::string& y) {
  if (auto p = NotANumber(x)) return p;
  if (auto p = NotANumber(y)) return p;
  const double px = *ParseNumber(x), py = *ParseNumber(y);
  // Negative coordinates pass; only fractions and magnitudes above 100000 are refused.
  if (px == std::floor(px) && py == std::floor(py) && std::fabs(px) <= 100000 && std::fabs(py) <= 100000)
    return std::nullopt;
  return std::string("a click needs whole pixel coordinates");
}

Problem BadTime(const std::string& word, bool relative) {
  if (auto p = NotANumber(word)) return p;
  const double t = *ParseNumber(word);
  // `advance` passes relative = true and `at` passes false. Both refuse negative times, but with
  // different messages, and non-finite values are refused before either.
  if (!std::isfinite(t)) return std::string("the time must be a finite number");
  if (relative && t < 0) return std::string("time cannot go backwards");
  // Simulated time starts at 0: an earlier `at` lies before any panel's now.
  if (t < 0) return std::string("the time must be 0 or later: simulated time starts at 0");
  return std::nullopt;
}

Problem BadArgument(const std::string& word) {
  // Dereferences ParseNumber without checking it. Both callers, CheckArgument and
  // RoutineWithArgument, call this only after ParseNumber has succeeded on the same word.
  const double a = *ParseNumber(word);
  if (a >= 0 && a <= 4294967295.0 && a == std::floor(a)) return std::nullopt;
  return std::string("the argument must be a 32-bit unsigned number");
}

Problem BadReceiver(const std::string& word) {
  if (word == "vor1" || word == "vor2" || word == "adf") return std::nullopt;
  return "no receiver '" + word + "'";
}

// A `set` line's parts: set VAR VALUE [UNIT] [over SECONDS], the unit also
// written onto the value ("500m", "95%").
struct SetWords {
  std::string variable, value, unit, seconds;
  bool ramp = false;
};

constexpr const char* kSetUsage = "expected 'set VAR VALUE [UNIT] [over SECONDS]'";

// Requires at least three words, which the shape check ensures. A fourth word is the unit unless
// it is "over", and an "over" must be followed by exactly one more word. So "set ALT 500 m over
// 10" gives unit "m" and seconds "10", while "set ALT 500 over" is refused.
Problem ReadSet(const std::vector<std::string>& w, SetWords& out) {
  out = {};
  out.variable = w[1];
  out.value = w[2];
  size_t at = 3;
  if (w.size() > at && w[at] != "over") out.unit = w[at++];
  if (w.size() > at) {
    if (w[at] != "over" || w.size() != at + 2) return std::string(kSetUsage);
    out.ramp = true;
    out.seconds = w[at + 1];
  }
  // A unit written onto the number (or after a blank in an option's value).
  if (!ParseNumber(out.value)) {
    double v = 0;
    const char* begin = out.value.data() + (out.value.starts_with('+') ? 1 : 0);
    const auto r = std::from_chars(begin, out.value.data() + out.value.size(), v);
    if (r.ec == std::errc() && r.ptr != begin) {
      std::string unit = out.value.substr(static_cast<size_t>(r.ptr - out.value.data()));
      if (unit.starts_with(' ')) unit.erase(0, 1);
      if (!unit.empty() && unit.find(' ') == std::string::npos) {
        if (!out.unit.empty()) return "two units for one value: '" + out.value + "' and '" + out.unit + "'";
        out.unit = unit;
        out.value.resize(static_cast<size_t>(r.ptr - out.value.data()));
      }
    }
  }
  return std::nullopt;
}

// The unit is one the variable is given in (in either of the host's
// altitude units: which applies is known only when the line runs).
Problem BadUnit(const std::string& variable, const std::string& unit) {
  // An empty unit or "raw" needs no lookup. Otherwise the variable may be given by name or by
  // token, and the unit passes if it converts in either units setting (0 or METRIC_UNITS), because
  // the setting in force is known only when the line runs.
  if (unit.empty() || unit == "raw") return std::nullopt;
  const VariableInfo* v = FindVariable(variable);
  if (!v) {
    if (auto token = ParseVariable(variable)) v = FindVariable(*token);
  }
  if (!v) return "'" + variable + "' is given raw only: the host knows no units for it";
  if (ToRaw(*v, 1, unit, 0) || ToRaw(*v, 1, unit, METRIC_UNITS)) return std::nullopt;
  return "'" + unit + "' is not a unit of " + v->name + " (" + UnitsOf(*v, 0) +
         (v->metric_forms.empty() ? "" : "; with units 2: " + UnitsOf(*v, METRIC_UNITS)) + ")";
}

Problem BadSet(const ScenarioCommand& c) {
  SetWords s;
  // The checks run in a fixed order: the line's layout, the variable, the number, the unit, and
  // the ramp time last. Only the first problem is returned.
  if (auto p = ReadSet(c.words, s)) return p;
  if (auto p = NotAVariable(s.variable)) return p;
  if (auto p = NotANumber(s.value)) return p;
  if (auto p = BadUnit(s.variable, s.unit)) return p;
  if (!s.ramp) return std::nullopt;
  if (auto p = NotANumber(s.seconds)) return p;
  const double seconds = *ParseNumber(s.seconds);
  // A ramp of 0 seconds passes, and the run then sets the value at once. Negative, nan and
  // infinite durations are refused.
  if (!(seconds >= 0) || !std::isfinite(seconds))
    return std::string("the ramp time must be a finite number of seconds");
  return std::nullopt;
}

// What each `expect` compares: its argument count and usage, and whether
// its first argument names an element ([G:]PATH).
struct Expectation {
  const char* what;
  // The count includes "expect" and the kind, so 4 means two arguments and 3 means one.
  size_t words;  // with "expect" and the kind
  const char* usage;
  bool element = false;
};
// The order of this table sets the order of the kinds in messages and of the usage lines in the
// help.
constexpr Expectation kExpectations[] = {
    {"text", 4, "expect text [G:]PATH \"TEXT\"", true},
    {"value", 4, "expect value [G:]PATH NUMBER", true},
    {"var", 4, "expect var VAR NUMBER"},
    {"named", 4, "expect named NAME NUMBER"},
    {"event", 4, "expect event EVENT VALUE"},
    {"events", 3, "expect events N"},
    {"faults", 3, "expect faults N"},
    {"receiver", 4, "expect receiver vor1|vor2|adf NUMBER"},
    {"hidden", 4, "expect hidden [G:]PATH yes|no", true},
};

const Expectation* FindExpectation(const std::string& what) {
  for (const Expectation& e : kExpectations)
    if (what == e.what) return &e;
  return nullptr;
}

std::string ExpectationKinds() {
  std::string kinds;
  for (const Expectation& e : kExpectations) kinds += std::string(kinds.empty() ? "" : ", ") + e.what;
  return kinds;
}

// The words of an `expect` line: a kind it knows and as many words as that
// kind takes. Where the words say what was meant, the message says what is
// wrong with them rather than repeating the usage.
Problem BadExpectShape(const std::vector<std::string>& w) {
  // A bare "expect" gets the list of kinds.
  if (w.size() < 2) return "expect what? (" + ExpectationKinds() + ")";
  const Expectation* e = FindExpectation(w[1]);
  if (!e) return "cannot expect '" + w[1] + "' (" + ExpectationKinds() + ")";
  if (w.size() == e->words) return std::nullopt;
  // "expect value Qx.Morvane.Rpm root/0 14895": a module and a path as two
  // words, where an element of a named module is one.
  const bool path_next = w.size() > 3 && (w[3] == "root" || w[3].rfind("root/", 0) == 0);
  if (e->element && w.size() == e->words + 1 && w[2].find(':') == std::string::npos && path_next)
    return "'" + w[2] + " " + w[3] + "': an element of a named module is one word, MODULE:PATH ('" + w[2] + ":" + w[3] +
           "'); the ':' is missing";
  // These counts leave out "expect" and the kind. "expect events" with no count gives "takes 1
  // word, not 0".
  const size_t want = e->words - 2, given = w.size() - 2;
  return "'expect " + w[1] + "' takes " + std::to_string(want) + (want == 1 ? " word" : " words") + ", not " +
         std::to_string(given) + ": " + e->usage;
}

// By the time the checks below run, BadExpectShape has ensured the line has exactly the words its
// kind takes, so w[3] exists for the four-word kinds. The text of "text" can be anything, "hidden"
// takes yes or no, and every other kind must end in a number.
Problem BadExpectation(const ScenarioCommand& c) {
  const auto& w = c.words;
  if (auto p = BadExpectShape(w)) return p;
  const std::string& what = w[1];
  if (what == "var")
    if (auto p = NotAVariable(w[2])) return p;
  if (what == "receiver")
    if (auto p = BadReceiver(w[2])) return p;
  if (what == "event")
    if (auto p = NotANumber(w[2])) return p;
  if (what == "hidden") {
    if (w[3] != "yes" && w[3] != "no") return "expected yes or no, not '" + w[3] + "'";
  } else if (what != "text") {
    if (auto p = NotANumber(w.back())) return p;
  }
  return std::nullopt;
}

}  // namespace

// The hex form needs at least one digit after "0x", takes no sign and goes through uint64, so
// "0x1F" gives 31. The decimal form accepts exponents, "nan", "inf" and "-inf". One leading '+' is
// skipped because from_chars refuses it. Any trailing characters make the whole word fail.
std::optional<double> ParseNumber(const std::string& word) {
  if (word.empty()) return std::nullopt;
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    uint64_t v = 0;
    auto r = std::from_chars(word.data() + 2, word.data() + word.size(), v, 16);
    if (r.ec != std::errc() || r.ptr != word.data() + word.size()) return std::nullopt;
    return static_cast<double>(v);
  }
  const char* begin = word.data();
  if (*begin == '+') ++begin;
  double v = 0;
  auto r = std::from_chars(begin, word.data() + word.size(), v);
  if (r.ec != std::errc() || r.ptr != word.data() + word.size()) return std::nullopt;
  return v;
}

// Known names are looked up first; otherwise the word must be a whole number from 1 to 100000.
std::optional<int> ParseVariable(const std::string& word) {
  if (const VariableInfo* v = FindVariable(word)) return v->token;
  auto n = ParseNumber(word);
  if (!n || !(*n >= 1 && *n <= 100000) || *n != std::floor(*n)) return std::nullopt;
  return static_cast<int>(*n);
}

// Reports how far a long command has got, every progress_seconds of wall
// time, when the caller asked for it. The time since the last report is the
// runner's: a run of many short commands reports between them (RunUntil),
// and a long command within itself.
class ScenarioRunner::Progress {
 public:
  // Holds references to the runner and the command. Each Progress is created on the stack inside
  // one command's run and does not outlive it.
  Progress(const ScenarioRunner& runner, const ScenarioCommand& c, long long total)
      : runner_(runner), command_(c), total_(total) {}
  void Step(long long done) {
    // Checks the wall clock only on every 256th cycle (done & 255 == 0), so most cycles pay
    // nothing for progress reporting.
    if (!runner_.options_.progress || (done & 255) != 0 || !runner_.ProgressDue()) return;
    // A command added from an option has no line number, so the option text stands in its place.
    const std::string where = command_.option.empty() ? runner_.scenario_.name + ":" + std::to_string(command_.line)
                                                      : runner_.scenario_.name + " " + command_.option;
    runner_.options_.progress(where + ": " + std::to_string(done) + " of " + std::to_string(total_) +
                              " cycles, simulated time " + FormatNumber(runner_.host_.time()) + " s");
  }

 private:
  const ScenarioRunner& runner_;
  const ScenarioCommand& command_;
  long long total_;
};

// Shared by RunUntil's reports between commands and Progress's reports within a command, so the
// interval always counts from whichever report came last. It is const but moves progress_at_ on
// each report.
bool ScenarioRunner::ProgressDue() const {
  const auto now = std::chrono::steady_clock::now();
  if (now - progress_at_ < std::chrono::duration<double>(options_.progress_seconds)) return false;
  progress_at_ = now;
  return true;
}

namespace {

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// A native twin (NAME.so) named where the Windows modules run (the module
// suffix is .gau): the module NAME.gau beside it, or else in the module
// folder, since the Windows host cannot load a Linux library. Nothing for
// any other path; ScenarioError when there is no such twin.
std::optional<std::string> ScenarioRunner::WindowsTwin(const std::string& path, const ScenarioOptions& options) {
  namespace fs = std::filesystem;
  // Applies only when the module suffix is ".gau" and the path ends in ".so". For example,
  // "out/VAZO.so" is looked for as "out/VAZO.gau" first and then as "VAZO.gau" in the module
  // folder.
  if (options.module_suffix != ".gau" || !EndsWith(path, ".so")) return std::nullopt;
  const fs::path so(path);
  const std::string twin = so.stem().string() + ".gau";
  // The error_code overload makes an unreadable folder count as not found instead of throwing.
  std::error_code ec;
  for (const fs::path& dir : {so.parent_path(), fs::path(options.module_dir)})
    if (fs::is_regular_file(dir / twin, ec)) return (dir / twin).string();
  throw ScenarioError(files::Printable(path + ": a native module; the Windows modules run here, and there is no " +
                                       twin + " beside it or in " + options.module_dir +
                                       " (the native build makes them in build/native/win32/modules)"));
}

// What the page's scenarios have used of their budget so far, and the
// program the messages name.
struct PageBudget {
  std::string who;
  long cycles = 0;  // run by `cycle` lines
  // Keeps the over-budget message to the first line that crosses the total, rather than repeating
  // it on every later `cycle` line.
  bool cycles_told = false;
};

// The panel a scenario will run on, as the names check sees it: the
// modules on it and those the scenario loads, its named variables and the
// failures its modules list. Each check adds the problem it finds.
class PanelNames {
 public:
  PanelNames(const Scenario& s, const PanelHost& host);

  std::vector<ScenarioProblem> problems;

  // Every message is passed through files::Printable, so bytes from the scenario reach the output
  // escaped.
  void Problem(const ScenarioCommand& c, const std::string& message) {
    problems.push_back({c.line, files::Printable(message)});
  }
  void Module(const ScenarioCommand& c, const std::string& name) {
    if (!modules_.count(name)) Problem(c, "no module '" + name + "' is on the panel or loaded by the scenario");
  }
  std::optional<double> Number(const ScenarioCommand& c, size_t i) {
    auto v = ParseNumber(c.words[i]);
    if (!v) Problem(c, "'" + c.words[i] + "' is not a number");
    return v;
  }
  void Variable(const ScenarioCommand& c, const std::string& word) {
    if (!ParseVariable(word))
      Problem(c, "'" + word + "' is not a variable (a token number or one of " + variables_ + ")");
  }
  void NamedVar(const ScenarioCommand& c, const std::string& name) {
    // Registrations are known only when every module the scenario loads is already on the panel.
    // Otherwise the name is not checked, because a module loaded later may register it.
    if (!all_on_panel_ || named_.count(name)) return;
    std::string list;
    for (const std::string& n : named_) list += (list.empty() ? "" : ", ") + n;
    Problem(c, "no named variable '" + name + "' is registered" + (list.empty() ? "" : " (registered: " + list + ")"));
  }
  void OnOff(const ScenarioCommand& c, const std::string& word) {
    if (word != "on" && word != "off") Problem(c, "expected on or off, not '" + word + "'");
  }
  void Element(const ScenarioCommand& c, const std::string& ref) {
    // Splits at the last ':', so the path part can hold no ':'. With no module given, the single
    // module the scenario loads is taken first, and otherwise the single module on the panel.
    size_t colon = ref.rfind(':');
    std::string gauge = colon == std::string::npos ? "" : ref.substr(0, colon);
    std::string path = colon == std::string::npos ? ref : ref.substr(colon + 1);
    if (gauge.empty()) {
      if (loaded_.size() == 1)
        gauge = *loaded_.begin();
      else if (modules_.size() == 1)
        gauge = *modules_.begin();
      else
        return Problem(c, "'" + ref + "': several modules are loaded: name one (MODULE:" + path + ")");
    }
    // The element is looked up only when the module is already on the host. Elements of modules
    // the scenario loads later are not checked here.
    if (!modules_.count(gauge)) return Module(c, gauge);
    if (const Gauge* g = host_.FindGauge(gauge); g && !g->Element(path))
      Problem(c, "no element '" + path + "' in " + gauge);
  }
  // A failure switched on must be one a module of the panel lists, known
  // when every module the scenario names is on it.
  void FailureListed(const ScenarioCommand& c, double key) {
    // The caller passes only whole keys from 1 to MAX_FAILURE_KEY, so the cast to int is exact.
    // The key goes unchecked unless every module the scenario names is already on the panel.
    if (!all_on_panel_ || failure_keys_.count(static_cast<int>(key))) return;
    Problem(c,
            "no module on the panel lists failure " + c.words[1] +
                (failure_keys_.empty() ? std::string(" (none lists a failure)") : " (they list " + listed_keys_ + ")"));
  }

 private:
  const PanelHost& host_;
  std::set<std::string> modules_, loaded_, named_;
  bool all_on_panel_ = true;
  std::set<int> failure_keys_;
  std::string listed_keys_, variables_;
};

namespace {

Problem PageCycles(const ScenarioCommand& c, PageBudget& budget) {
  // A `cycle` with no count counts as 1, and a count that is not a number is left to the check
  // every tool runs.
  const auto n = c.words.size() > 1 ? ParseNumber(c.words[1]) : std::optional<double>(1);
  if (!n) return std::nullopt;
  if (*n > PAGE_MAX_CYCLES_PER_COMMAND)
    return "'cycle " + c.words[1] + "': " + budget.who + " runs at most " +
           std::to_string(PAGE_MAX_CYCLES_PER_COMMAND) + " cycles in one command";
  // Counts accumulate across every `cycle` line in the scenario. For example, if PAGE_MAX_CYCLES
  // were 1000, three lines of 400 would be reported at the third line only.
  if (*n > 0) budget.cycles += static_cast<long>(*n);
  if (budget.cycles <= PAGE_MAX_CYCLES || budget.cycles_told) return std::nullopt;
  budget.cycles_told = true;
  return budget.who + " runs at most " + std::to_string(PAGE_MAX_CYCLES) +
         " cycles by 'cycle' commands in one scenario (use 'at' to run the panel over time)";
}

Problem PageRate(const ScenarioCommand& c, PageBudget& budget) {
  const auto n = ParseNumber(c.words[1]);
  // A rate that is not a number is skipped here. Otherwise the rate must be whole and lie from 1
  // to PAGE_MAX_RATE, which is stricter than BadRate's range.
  if (!n || (*n >= 1 && *n <= PAGE_MAX_RATE && *n == std::floor(*n))) return std::nullopt;
  return "'rate " + c.words[1] + "': " + budget.who + " runs whole rates from 1 to " + std::to_string(PAGE_MAX_RATE) +
         " cycles per second";
}

Problem PageTime(const ScenarioCommand& c, PageBudget& budget) {
  const auto n = ParseNumber(c.words[1]);
  // Compares the magnitude against PAGE_MAX_TIME, so an `advance` and an absolute `at` are both
  // held to the same bound.
  if (!n || std::fabs(*n) <= PAGE_MAX_TIME) return std::nullopt;
  return "'" + c.words[0] + " " + c.words[1] + "': " + budget.who + " flies at most " + FormatNumber(PAGE_MAX_TIME) +
         " seconds of simulated time";
}

// The names check of a line whose first argument, when given, is a number.
void NumberFirst(PanelNames& p, const ScenarioCommand& c) {
  // Number records the problem itself; the value it returns is not needed here.
  if (c.words.size() > 1) p.Number(c, 1);
}

// Once BadExpectShape passes, FindExpectation cannot return null, and the line has the words its
// kind takes.
void ExpectNames(PanelNames& p, const ScenarioCommand& c) {
  const auto& w = c.words;
  if (auto problem = BadExpectShape(w)) return p.Problem(c, *problem);
  const std::string& what = w[1];
  if (FindExpectation(what)->element) p.Element(c, w[2]);
  if (what == "hidden") {
    if (w[3] != "yes" && w[3] != "no") p.Problem(c, "expected yes or no, not '" + w[3] + "'");
  } else if (what == "var") {
    p.Variable(c, w[2]);
  } else if (what == "named") {
    p.NamedVar(c, w[2]);
  } else if (what == "event") {
    p.Number(c, 2);
  } else if (what == "receiver") {
    if (auto problem = BadReceiver(w[2])) p.Problem(c, *problem + " (vor1, vor2, adf)");
  }
  // For every kind except text and hidden, the last word is the number compared against.
  if (what != "text" && what != "hidden") p.Number(c, w.size() - 1);
}

}  // namespace

// The command table: every scenario command with its arguments, its usage,
// one line of help, the checks that need no panel, what it does, and what
// the tools ask of it beyond running it: how it moves the clock, which of
// its words name a module, what its names must be on a panel, and the
// page's stricter limit. A new command is one entry here.
struct CommandTable {
  // Runs the command; false when it stopped at `until` and goes on at the
  // next call (only the commands that take simulated time do).
  using Run = bool (*)(ScenarioRunner& r, const ScenarioCommand& c, double until);
  using Check = Problem (*)(const ScenarioCommand& c);
  using Shape = Problem (*)(const std::vector<std::string>& words);
  using Names = void (*)(PanelNames& panel, const ScenarioCommand& c);
  using Page = Problem (*)(const ScenarioCommand& c, PageBudget& budget);
  // Which of a line's words names a module.
  enum class Naming {
    None,
    Path,           // load NAME|PATH: the module it brings
    First,          // unload NAME
    Optional,       // start [NAME]: every module unless named
    AfterArgument,  // install [ARG] [NAME]
    BeforePixel,    // click [NAME] X Y
  };
  struct Entry {
    const char* name;
    // Counts the words after the command name; BadShape checks against this pair unless `shape` is
    // set.
    size_t min_args;
    size_t max_args;
    const char* usage;
    const char* help;
    Check check;  // nullptr: nothing to check before the run
    Run run;
    bool traced = true;  // echoed to the trace as "> COMMAND ..."
    // The words a line of this command must have, when min_args and
    // max_args cannot say it (nullptr: they do).
    Shape shape = nullptr;
    // Read by Clock, which works out times without running anything.
    ScenarioClock clock = ScenarioClock::None;
    Naming naming = Naming::None;
    // Copied into ScenarioCommandInfo, together with whether the command loads a module.
    bool startup = false;
    Names names = nullptr;  // nullptr: it names nothing a panel knows
    Page page = nullptr;    // nullptr: the page keeps the limits above
    // An empty string gives the command no line in the help's list of page limits.
    const char* page_limit = "";

    // Each builder returns a changed copy, so that the table's entries can be written as a chain
    // on one expression.
    Entry Moves(ScenarioClock c) const {
      Entry e = *this;
      e.clock = c;
      return e;
    }
    Entry Named(Naming n, bool starts_up = false) const {
      Entry e = *this;
      e.naming = n;
      e.startup = starts_up;
      return e;
    }
    Entry Checked(Names n) const {
      Entry e = *this;
      e.names = n;
      return e;
    }
    Entry PageLimit(Page p, const char* words) const {
      Entry e = *this;
      e.page = p;
      e.page_limit = words;
      return e;
    }

    // For AfterArgument, three words put the name at 2 ("install 5 NAME"). With two words, word 1
    // is a name only if it is not a number, so "install NAME" names a module and "install 5" does
    // not. BeforePixel has a name only in the four-word form "click NAME X Y".
    std::optional<size_t> ModuleWord(const std::vector<std::string>& w) const {
      switch (naming) {
        case Naming::None: return std::nullopt;
        case Naming::Path:
        case Naming::First: return 1;
        case Naming::Optional: return w.size() > 1 ? std::optional<size_t>(1) : std::nullopt;
        case Naming::AfterArgument:
          if (w.size() == 3) return 2;
          return w.size() == 2 && !ParseNumber(w[1]) ? std::optional<size_t>(1) : std::nullopt;
        case Naming::BeforePixel: return w.size() == 4 ? std::optional<size_t>(1) : std::nullopt;
      }
      return std::nullopt;
    }
    // Gives the index where a module name would be inserted into a line that names none: the end
    // for Optional and AfterArgument, and index 1 for click. It gives nothing when a name is
    // already present or the command takes none.
    std::optional<size_t> NameSlot(const std::vector<std::string>& w) const {
      if (ModuleWord(w)) return std::nullopt;
      switch (naming) {
        case Naming::Optional:
        case Naming::AfterArgument: return w.size();
        case Naming::BeforePixel: return 1;
        default: return std::nullopt;
      }
    }

    Problem BadShape(const std::vector<std::string>& words) const {
      // A custom shape replaces the argument-count check entirely, as it does for `expect`, whose
      // count depends on its kind.
      if (shape) return shape(words);
      const size_t args = words.size() - 1;
      if (args < min_args || args > max_args) return std::string("expected '") + usage + "'";
      return std::nullopt;
    }
  };

  static const std::vector<Entry>& All();
  // A linear search over the table; the first entry with the name wins.
  static const Entry* Find(const std::string& name) {
    for (const Entry& e : All())
      if (name == e.name) return &e;
    return nullptr;
  }

  // One routine of every module, or of the one named last.
  template <void (Gauge::*routine)()>
  static bool Routine(ScenarioRunner& r, const ScenarioCommand& c, double) {
    // Targets picks the single module named in word 1 or, with no word 1, every loaded module, and
    // fails when none is loaded.
    for (Gauge* g : r.Targets(c, 1)) (g->*routine)();
    return true;
  }
  // install and generate: an optional 32-bit argument first, then a name.
  template <void (Gauge::*routine)(uint32_t)>
  static bool RoutineWithArgument(ScenarioRunner& r, const ScenarioCommand& c, double) {
    const auto& w = c.words;
    uint32_t arg = 0;
    size_t name_at = 1;
    // A first word that is a number is the argument, and the name, if any, follows it. "install 7
    // NAME" calls Install(7) on NAME, and "install NAME" calls Install(0).
    if (w.size() > 1 && ParseNumber(w[1])) {
      if (auto p = BadArgument(w[1])) r.Fail(c, *p);
      arg = static_cast<uint32_t>(*ParseNumber(w[1]));
      name_at = 2;
    }
    for (Gauge* g : r.Targets(c, name_at)) (g->*routine)(arg);
    return true;
  }
  static Problem CheckArgument(const ScenarioCommand& c) {
    // Checks the range only when the first word is a number; a word that is not a number is taken
    // as a module name.
    if (c.words.size() > 1 && ParseNumber(c.words[1])) return BadArgument(c.words[1]);
    return std::nullopt;
  }
};

const std::vector<CommandTable::Entry>& CommandTable::All() {
  using R = ScenarioRunner;
  using C = ScenarioCommand;
  // These strings are built once and outlive the table, which keeps their c_str() pointers as help
  // text.
  static const std::string RATE_HELP = "cycles per second for `at` (default " + FormatNumber(DEFAULT_RATE) + ", from " +
                                       FormatNumber(MIN_RATE) + " to " + FormatNumber(MAX_RATE) + ")";
  static const std::string FAIL_HELP =
      "switch one of the host's failures (KEY 1 to " + std::to_string(MAX_FAILURE_KEY) + ")";
  // The page's limits in words, as --help shows them.
  static const std::string RATE_PAGE_LIMIT = "whole rates from 1 to " + std::to_string(PAGE_MAX_RATE);
  static const std::string CYCLE_PAGE_LIMIT = "N at most " + std::to_string(PAGE_MAX_CYCLES_PER_COMMAND) + " (" +
                                              std::to_string(PAGE_MAX_CYCLES) + " by all `cycle` lines together)";
  static const std::string TIME_PAGE_LIMIT = "up to " + FormatNumber(PAGE_MAX_TIME) + " s of simulated time";
  static const std::vector<Entry> table = {
      Entry{"load", 1, 1, "load NAME|PATH", "load a module: NAME.so (NAME.gau) from the module folder, or the file at PATH",
       nullptr,
       [](R& r, const C& c, double) {
         // A scenario's bare name becomes module_dir + "/" + NAME + suffix, so "load ZT" with "."
         // and ".so" gives "./ZT.so". A path, or any value given as an option, is used as written
         // apart from the Windows twin substitution.
         std::string path = c.words[1];
         if (c.option.empty() && path.find('/') == std::string::npos && path.find('\\') == std::string::npos)
           path = r.options_.module_dir + "/" + path + r.options_.module_suffix;
         else
           try {
             if (auto twin = R::WindowsTwin(path, r.options_)) path = *twin;
           } catch (const ScenarioError& e) {
             // For an option, the error is thrown unchanged, with no scenario line in front of it.
             if (!c.option.empty()) throw;  // a tool's option: the message names the file
             r.Fail(c, e.what());
           }
         try {
           r.host_.Load(path);
         } catch (const LoadError& e) {
           // The loader's message names the file; a tool's option is that file.
           if (!c.option.empty()) throw ScenarioError(e.what());
           r.Fail(c, e.what());
         }
         return true;
       }}
          .Named(Naming::Path, true),
      Entry{"unload", 1, 1, "unload NAME", "unload a module", nullptr,
            [](R& r, const C& c, double) {
              // Single fails when no module with that name is loaded.
              r.host_.Unload(r.Single(c, c.words[1]));
              return true;
            }}
          .Named(Naming::First),
      Entry{"start", 0, 1, "start [NAME]", "query, install, initialize (every module or one)", nullptr,
            Routine<&Gauge::Start>}
          .Named(Naming::Optional, true),
      Entry{"query", 0, 1, "query [NAME]", "the query routine (of every module, or of NAME)", nullptr,
            Routine<&Gauge::Query>}
          .Named(Naming::Optional, true),
      Entry{"install", 0, 2, "install [ARG] [NAME]", "the install routine with ARG (default 0)", CheckArgument,
            RoutineWithArgument<&Gauge::Install>}
          .Named(Naming::AfterArgument, true)
          .Checked([](PanelNames& p, const C& c) {
            // Only when an argument precedes the name is word 1 a number to check.
            if (c.words.size() == 3) p.Number(c, 1);
          }),
      Entry{"initialize", 0, 1, "initialize [NAME]", "the initialize routine", nullptr, Routine<&Gauge::Initialize>}
          .Named(Naming::Optional, true),
      Entry{"update", 0, 1, "update [NAME]", "the update routine", nullptr, Routine<&Gauge::Update>}.Named(
          Naming::Optional),
      Entry{"generate", 0, 2, "generate [ARG] [NAME]", "the generate routine with ARG (default 0)", CheckArgument,
            RoutineWithArgument<&Gauge::Generate>}
          .Named(Naming::AfterArgument)
          .Checked([](PanelNames& p, const C& c) {
            if (c.words.size() == 3) p.Number(c, 1);
          }),
      Entry{"draw", 0, 1, "draw [NAME]", "the draw routine", nullptr, Routine<&Gauge::Draw>}.Named(Naming::Optional),
      Entry{"kill", 0, 1, "kill [NAME]", "the kill routine", nullptr, Routine<&Gauge::Kill>}.Named(Naming::Optional),
      Entry{"cycle", 0, 1, "cycle [N]", "N times (default 1) update, generate, draw of every module",
       [](const C& c) { return c.words.size() > 1 ? BadCount(c.words[1]) : std::nullopt; },
       [](R& r, const C& c, double) {
         // The count is checked again at run time, because lines added by Scenario::Add reach here
         // without the check that runs before a scenario starts.
         if (c.words.size() > 1)
           if (auto p = BadCount(c.words[1])) r.Fail(c, *p);
         // A count of 0 runs no cycles, and a missing count runs one.
         const auto count = c.words.size() > 1 ? static_cast<long long>(*ParseNumber(c.words[1])) : 1LL;
         R::Progress progress(r, c, count);
         for (long long i = 1; i <= count; ++i) {
           // Each cycle runs every loaded module once, then calls the `cycled` hook, then reports
           // progress.
           CycleAll(r.host_.gauges());
           if (r.options_.cycled) r.options_.cycled();
           progress.Step(i);
         }
         return true;
       }}
          .Checked(NumberFirst)
          .PageLimit(PageCycles, CYCLE_PAGE_LIMIT.c_str()),
      Entry{"set", 2, 5, "set VAR VALUE [UNIT] [over SECONDS]",
       "set a simulation value, at once or as a ramp over SECONDS of simulated time; UNIT one of its units "
       "(gauge-run --list-vars), else the host's own",
       BadSet,
       [](R& r, const C& c, double) {
         // After BadSet passes, the parses below cannot fail, so the dereferences that follow read
         // values that exist.
         if (auto p = BadSet(c)) r.Fail(c, *p);
         SetWords w;
         ReadSet(c.words, w);
         const int token = *ParseVariable(w.variable);
         double value = *ParseNumber(w.value);
         if (!w.unit.empty()) {
           const VariableInfo* v = FindVariable(token);
           // Converts using the units setting the host reads at this moment. A unit valid in only
           // one units system passes the check before the run and can still fail here.
           const auto raw = ToRaw(*v, value, w.unit, r.host_.Var(TOKEN_UNITS));
           if (!raw)
             r.Fail(c, "'" + w.unit + "' is not a unit of " + v->name + " while units reads " +
                           FormatNumber(r.host_.Var(TOKEN_UNITS)) + " (" + UnitsOf(*v, r.host_.Var(TOKEN_UNITS)) + ")");
           value = *raw;
         }
         // A new value or ramp replaces the variable's ramp. Only this
         // variable changes now: the other ramps stand where the time left
         // them, so a scenario of many ramps costs each `set` the same.
         r.ramps_.erase(token);
         const double now = r.host_.time();
         if (!w.ramp) {
           r.host_.SetVar(token, value);
         } else {
           const double seconds = *ParseNumber(w.seconds);
           if (now + seconds > now)
             r.ramps_[token] = {token, r.host_.Var(token), value, now, now + seconds};  // starts where it is
           else
             r.host_.SetVar(token, value);  // a ramp too short for the clock to tell: done at once
         }
         return true;
       }}
          .Moves(ScenarioClock::RampEnd)
          .PageLimit(nullptr, TIME_PAGE_LIMIT.c_str()),
      Entry{"advance", 1, 1, "advance SECONDS", "SECONDS of simulated time, no cycles",
            [](const C& c) { return BadTime(c.words[1], true); },
            [](R& r, const C& c, double until) { return r.AdvanceBy(c, until); }, false}
          .Moves(ScenarioClock::By)
          .Checked(NumberFirst)
          .PageLimit(PageTime, TIME_PAGE_LIMIT.c_str()),
      Entry{"rate", 1, 1, "rate HZ", RATE_HELP.c_str(), [](const C& c) { return BadRate(c.words[1]); },
            [](R& r, const C& c, double) {
              if (auto p = BadRate(c.words[1])) r.Fail(c, *p);
              // The rate affects only the `at` lines that follow it.
              r.rate_ = *ParseNumber(c.words[1]);
              return true;
            }}
          .Checked(NumberFirst)
          .PageLimit(PageRate, RATE_PAGE_LIMIT.c_str()),
      Entry{"at", 1, 1, "at SECONDS", "run cycles at the rate until simulated time SECONDS",
            [](const C& c) { return BadTime(c.words[1], false); },
            [](R& r, const C& c, double until) { return r.RunTo(c, until); }, false}
          .Moves(ScenarioClock::To)
          .Checked(NumberFirst)
          .PageLimit(PageTime, TIME_PAGE_LIMIT.c_str()),
      Entry{"click", 2, 3, "click [NAME] X Y", "a left click at pixel (X, Y) of the instrument",
       [](const C& c) { return BadPixel(c.words[c.words.size() - 2], c.words.back()); },
       [](R& r, const C& c, double) {
         // The name exists only in the four-word form. With three words, Single("") requires
         // exactly one loaded module.
         const auto& w = c.words;
         if (auto p = BadPixel(w[w.size() - 2], w.back())) r.Fail(c, *p);
         const std::string name = w.size() == 4 ? w[1] : "";
         r.Single(c, name).Click(static_cast<int>(*ParseNumber(w[w.size() - 2])),
                                 static_cast<int>(*ParseNumber(w.back())));
         return true;
       }}
          .Named(Naming::BeforePixel)
          .Checked([](PanelNames& p, const C& c) {
            p.Number(c, c.words.size() - 2);
            p.Number(c, c.words.size() - 1);
          }),
      Entry{"write", 2, 2, "write NAME VALUE", "write a named variable, as another instrument does",
            [](const C& c) { return NotANumber(c.words[2]); },
            [](R& r, const C& c, double) {
              // Number fails with its own message when VALUE is not a number; a name that is not
              // registered fails afterwards.
              if (!r.host_.WriteNamedVar(c.words[1], r.Number(c, 2)))
                r.Fail(c, "no named variable '" + c.words[1] + "' is registered");
              return true;
            }}
          .Checked([](PanelNames& p, const C& c) {
            p.NamedVar(c, c.words[1]);
            p.Number(c, 2);
          }),
      Entry{"fail", 2, 2, "fail KEY on|off", FAIL_HELP.c_str(),
       [](const C& c) -> Problem {
         if (auto p = NotOnOff(c.words[2])) return p;
         return BadFailureKey(c.words[1]);
       },
       [](R& r, const C& c, double) {
         if (auto p = NotOnOff(c.words[2])) r.Fail(c, *p);
         if (auto p = BadFailureKey(c.words[1])) r.Fail(c, *p);
         const int key = static_cast<int>(*ParseNumber(c.words[1]));
         // A tool's --fail names a failure of its panel: one its modules
         // list, checked once they are loaded (a scenario given beside
         // the option loads its own later: then at its end).
         if (!c.option.empty()) {
           // When no module is loaded yet, the check is put off until the end of RunUntil, by
           // which point the scenario has loaded its modules.
           if (r.host_.gauges().empty())
             r.unchecked_failures_.push_back(&c);
           else
             r.CheckFailureListed(c, key);
         }
         // CheckFailureListed throws first, so an unlisted key from an option is never switched
         // on.
         r.host_.SetFailure(key, c.words[2] == "on");
         return true;
       }}
          .Checked([](PanelNames& p, const C& c) {
            auto key = p.Number(c, 1);
            // Reports a key out of range before anything else; only a valid key being switched on
            // is checked against the panel's list.
            if (key && !(*key >= 1 && *key <= MAX_FAILURE_KEY && *key == std::floor(*key)))
              p.Problem(c, "a failure key is a whole number from 1");
            else if (key && c.words[2] == "on")
              p.FailureListed(c, *key);
            p.OnOff(c, c.words[2]);
          }),
      Entry{"night", 1, 1, "night on|off", "night lighting", [](const C& c) { return NotOnOff(c.words[1]); },
            [](R& r, const C& c, double) {
              if (auto p = NotOnOff(c.words[1])) r.Fail(c, *p);
              r.host_.SetNight(c.words[1] == "on");
              return true;
            }}
          .Checked([](PanelNames& p, const C& c) { p.OnOff(c, c.words[1]); }),
      Entry{"print", 1, 1, "print TEXT", "a note in the trace", nullptr,
       [](R& r, const C& c, double) {
         // The text is escaped before it goes into the trace.
         r.host_.trace().Add("note: " + files::Printable(c.words[1]));
         return true;
       }},
      Entry{"expect", 2, 3, "expect text|value|var|named|event|events|faults|receiver ...",
       "check the panel: a string's text, an element's result, a simulation value, a named variable, the "
       "last key event, the number of key events or faults, a receiver's frequency, whether an element is "
       "hidden; the run fails when it finds something else",
       BadExpectation,
       [](R& r, const C& c, double) {
         r.Expect(c);
         return true;
       },
       true, BadExpectShape}
          .Checked(ExpectNames),
  };
  return table;
}

const std::vector<ScenarioCommandInfo>& ScenarioCommands() {
  // Built once on first use from the command table, in the table's order.
  static const std::vector<ScenarioCommandInfo> list = [] {
    std::vector<ScenarioCommandInfo> out;
    for (const auto& e : CommandTable::All())
      out.push_back(
          {e.name, e.usage, e.help, e.clock, e.startup, e.naming == CommandTable::Naming::Path, e.page_limit});
    return out;
  }();
  return list;
}

const ScenarioCommandInfo* FindScenarioCommand(const std::string& name) {
  for (const ScenarioCommandInfo& e : ScenarioCommands())
    if (name == e.name) return &e;
  return nullptr;
}

std::optional<size_t> ModuleWord(const ScenarioCommand& c) {
  const CommandTable::Entry* e = c.words.empty() ? nullptr : CommandTable::Find(c.words[0]);
  return e ? e->ModuleWord(c.words) : std::nullopt;
}

std::optional<size_t> NameSlot(const ScenarioCommand& c) {
  const CommandTable::Entry* e = c.words.empty() ? nullptr : CommandTable::Find(c.words[0]);
  return e ? e->NameSlot(c.words) : std::nullopt;
}

// Gives index 2 only for the `expect` kinds whose first argument is an element reference.
std::optional<size_t> ElementWord(const ScenarioCommand& c) {
  if (c.words.size() < 3 || c.words[0] != "expect") return std::nullopt;
  const Expectation* e = FindExpectation(c.words[1]);
  return e && e->element ? std::optional<size_t>(2) : std::nullopt;
}

std::vector<ScenarioProblem> CheckPageLimits(const Scenario& s, const std::string& who) {
  std::vector<ScenarioProblem> problems;
  if (s.commands.size() > PAGE_MAX_COMMANDS)
    problems.push_back({0, std::to_string(s.commands.size()) + " commands; " + who + " runs at most " +
                               std::to_string(PAGE_MAX_COMMANDS)});
  PageBudget budget{who};
  for (const ScenarioCommand& c : s.commands) {
    // A line past a limit of every tool is told that one (Scenario::Check).
    const CommandTable::Entry* e = CommandTable::Find(c.words[0]);
    // A line that the check every tool runs already rejects is skipped, so it receives only that
    // one message.
    if (!e || !e->page || (e->check && e->check(c))) continue;
    if (auto p = e->page(c, budget)) problems.push_back({c.line, files::Printable(*p)});
  }
  // Duration includes the ends of ramps, so a ramp that runs past the last `at` still counts.
  if (s.Duration() > PAGE_MAX_TIME)
    problems.push_back({0, "the scenario runs past " + FormatNumber(PAGE_MAX_TIME) +
                               " seconds of simulated time, the most " + who + " flies"});
  return problems;
}

// Replaces every occurrence of each mark with its value from the tool's settings.
std::string FillToolHelp(std::string text) {
  const std::pair<const char*, std::string> settings[] = {
      {"{MAX_CYCLES}", std::to_string(MAX_CYCLES)},
      {"{MIN_RATE}", FormatNumber(MIN_RATE)},
      {"{MAX_RATE}", FormatNumber(MAX_RATE)},
      {"{MAX_FAILURE_KEY}", std::to_string(MAX_FAILURE_KEY)},
      {"{ANSWER_SECONDS}", FormatNumber(ANSWER_SECONDS)},
      {"{MEMORY_MIB}", std::to_string(MODULE_MEMORY_MIB)},
      {"{CPU_SECONDS}", FormatNumber(MODULE_CPU_SECONDS)},
      {"{OUTPUT_KIB}", std::to_string(MODULE_OUTPUT_KIB)},
      {"{FILE_SIZE_MIB}", std::to_string(MODULE_FILE_SIZE_MIB)},
  };
  for (const auto& [mark, value] : settings)
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, std::string_view(mark).size(), value);
  return text;
}

std::string ScenarioCommandHelp() {
  std::string out;
  for (const auto& e : CommandTable::All()) {
    // The expect entry gets a short usage here; the full usage of each kind is listed below the
    // table.
    std::string usage = e.name == std::string("expect") ? "expect WHAT ..." : e.usage;
    out += "  " + usage;
    // A usage shorter than 30 characters is padded so the help starts at column 32 (two spaces
    // plus 30). A longer usage puts the help on the next line, indented to column 32.
    out += usage.size() < 30 ? std::string(30 - usage.size(), ' ') : "\n" + std::string(32, ' ');
    // Long help wraps at 78 columns, indented under itself.
    size_t column = 32;
    std::istringstream words(e.help);
    std::string word;
    bool first = true;
    while (words >> word) {
      // When a word would pass column 78, it moves to a new line indented to 32. A single word
      // longer than the room is still placed whole.
      if (!first && column + 1 + word.size() > 78) {
        out += "\n" + std::string(32, ' ');
        column = 32;
        first = true;
      }
      if (!first) {
        out += ' ';
        ++column;
      }
      out += word;
      column += word.size();
      first = false;
    }
    out += "\n";
  }
  for (const Expectation& e : kExpectations) out += "    " + std::string(e.usage) + "\n";
  // The page's stricter limits: one list, the same in every tool's help.
  out += "\nIn gauge-workbench, so that its live panel goes on answering, a scenario\nholds at most " +
         std::to_string(PAGE_MAX_COMMANDS) + " commands and spans at most " + FormatNumber(PAGE_MAX_TIME) +
         " s of simulated time, and";
  for (const auto& e : CommandTable::All())
    if (*e.page_limit) out += std::string("\n  ") + e.name + ": " + e.page_limit;
  out += "\n";
  return out;
}

// With `problems` given, every bad line is recorded and parsing goes on; without it, the first bad
// line throws. The recorded message drops the "name:line: " prefix, which is where.size() + 2
// characters long.
Scenario Scenario::Parse(const std::string& text, const std::string& name, std::vector<ScenarioProblem>* problems) {
  Scenario s;
  s.name = files::Printable(name);
  // A byte-order mark, as some editors put before UTF-8 text, is not part
  // of the first command.
  const bool bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
  // A byte-order mark is skipped only at the very start of the text.
  std::istringstream in(bom ? text.substr(3) : text);
  std::string line;
  int number = 0;
  // getline splits on '\n'; the '\r' of a CRLF line is then treated as a blank by Split.
  while (std::getline(in, line)) {
    ++number;
    std::string where = s.name + ":" + std::to_string(number);
    try {
      auto words = Split(line, where);
      if (words.empty()) continue;
      const CommandTable::Entry* command = CommandTable::Find(words[0]);
      if (!command) throw ScenarioError(where + ": unknown command '" + files::Printable(words[0]) + "'");
      if (auto p = command->BadShape(words)) throw ScenarioError(where + ": " + files::Printable(*p));
      // Lines read from a file have an empty option; the runner uses that to tell them apart from
      // option commands.
      s.commands.push_back({number, std::move(words), {}});
    } catch (const ScenarioError& e) {
      if (!problems) throw;
      problems->push_back({number, std::string(e.what()).substr(where.size() + 2)});
    }
  }
  return s;
}

void Scenario::Add(std::vector<std::string> words, std::string option) {
  const CommandTable::Entry* command = words.empty() ? nullptr : CommandTable::Find(words[0]);
  if (!command) throw ScenarioError(option + ": no such scenario command");
  if (auto p = command->BadShape(words)) throw ScenarioError(option + ": " + files::Printable(*p));
  commands.push_back({0, std::move(words), std::move(option)});
}

namespace {

// Each command's problem that needs no panel, with the command.
std::vector<std::pair<const ScenarioCommand*, std::string>> CommandProblems(const Scenario& s) {
  std::vector<std::pair<const ScenarioCommand*, std::string>> out;
  for (const ScenarioCommand& c : s.commands) {
    const CommandTable::Entry* command = CommandTable::Find(c.words[0]);
    // Commands with no `check` have nothing to check before the run.
    if (!command || !command->check) continue;
    if (auto p = command->check(c)) out.emplace_back(&c, files::Printable(*p));
  }
  return out;
}

}  // namespace

// Returns line numbers with bare messages. Check, below, returns full strings that start with
// "name:line" or with the option.
std::vector<ScenarioProblem> Scenario::CheckLines() const {
  std::vector<ScenarioProblem> problems;
  for (const auto& [c, message] : CommandProblems(*this)) problems.push_back({c->line, message});
  return problems;
}

std::vector<std::string> Scenario::Check() const {
  std::vector<std::string> problems;
  for (const auto& [c, message] : CommandProblems(*this))
    problems.push_back((c->option.empty() ? name + ":" + std::to_string(c->line) : c->option) + ": " + message);
  return problems;
}

namespace {

// The simulated clock as the commands move it, read from the table
// without running anything: a word that is not a number counts as nothing.
struct Clock {
  // Both fields start at 0 because simulated time starts at 0.
  double time = 0;  // after the commands so far
  double end = 0;   // the latest of that and the ramps' ends

  void Step(const ScenarioCommand& c) {
    const CommandTable::Entry* e = CommandTable::Find(c.words[0]);
    const auto& w = c.words;
    switch (e ? e->clock : ScenarioClock::None) {
      case ScenarioClock::None: break;
      case ScenarioClock::To:
        // `at` never moves the clock back: a target earlier than the current time leaves it
        // unchanged.
        if (auto v = ParseNumber(w[1]); v && std::isfinite(*v)) time = std::max(time, *v);
        break;
      case ScenarioClock::By:
        // Only positive finite steps move the clock; anything else counts as nothing.
        if (auto v = ParseNumber(w[1]); v && std::isfinite(*v) && *v > 0) time += *v;
        break;
      case ScenarioClock::RampEnd:
        // A ramp moves `end` but not `time`. After "at 10", "set ALT 0 over 30" leaves the time at
        // 10 and makes the end 40.
        if (SetWords set; w.size() > 2 && !ReadSet(w, set) && set.ramp)
          if (auto v = ParseNumber(set.seconds); v && std::isfinite(*v) && *v > 0) end = std::max(end, time + *v);
        break;
    }
    // The end is never earlier than the time after the commands so far.
    end = std::max(end, time);
  }
};

}  // namespace

double Scenario::Duration() const {
  Clock clock;
  for (const auto& c : commands) clock.Step(c);
  return clock.end;
}

Scenario Scenario::Load(const std::string& path) {
  std::string text;
  try {
    text = files::ReadFile(path, files::SCENARIO_LIMIT, "scenario");
  } catch (const files::FileError& e) {
    throw ScenarioError(e.what());
  }
  // Takes the part after the last '/' or '\'. When neither is present, npos + 1 wraps to 0 and the
  // whole path is used.
  std::string name = path.substr(path.find_last_of("/\\") + 1);
  return Parse(text, name);
}

ScenarioRunner::ScenarioRunner(PanelHost& host, Scenario scenario, ScenarioOptions options)
    : host_(host), scenario_(std::move(scenario)), options_(std::move(options)), duration_(scenario_.Duration()) {}

// An option command is named by its option text and a file line by "name:line". The message is
// escaped in both cases.
void ScenarioRunner::Fail(const ScenarioCommand& c, const std::string& message) const {
  if (!c.option.empty()) throw ScenarioError(c.option + ": " + files::Printable(message));
  throw ScenarioError(scenario_.name + ":" + std::to_string(c.line) + ": " + files::Printable(message));
}

// Reuses Fail's formatting, then rethrows the error as ExpectationFailed, so Expect can tell a
// failed expectation from any other error.
void ScenarioRunner::Expected(const ScenarioCommand& c, const std::string& message) const {
  try {
    Fail(c, message);
  } catch (const ScenarioError& e) {
    throw ExpectationFailed(e.what());
  }
}

double ScenarioRunner::Number(const ScenarioCommand& c, size_t at) const {
  if (auto p = NotANumber(c.words[at])) Fail(c, *p);
  return *ParseNumber(c.words[at]);
}

// A named module must be loaded. With no name, exactly one module must be loaded, and the message
// distinguishes none from several.
Gauge& ScenarioRunner::Single(const ScenarioCommand& c, const std::string& name) const {
  if (!name.empty()) {
    Gauge* g = host_.FindGauge(name);
    if (g == nullptr) Fail(c, "no module '" + name + "' is loaded");
    return *g;
  }
  auto all = host_.gauges();
  if (all.size() != 1) Fail(c, all.empty() ? "no module is loaded" : "several modules are loaded: name one");
  return *all[0];
}

// A name at name_at selects just that module; otherwise every loaded module is returned, and
// having none is an error.
std::vector<Gauge*> ScenarioRunner::Targets(const ScenarioCommand& c, size_t name_at) const {
  if (c.words.size() > name_at) return {&Single(c, c.words[name_at])};
  auto all = host_.gauges();
  if (all.empty()) Fail(c, "no module is loaded");
  return all;
}

// Splits the reference at the last ':' the same way the names check does. An empty module part
// falls to Single's rule that exactly one module must be loaded.
const ElementState& ScenarioRunner::ElementRef(const ScenarioCommand& c, const std::string& ref) const {
  size_t colon = ref.rfind(':');
  std::string gauge = colon == std::string::npos ? "" : ref.substr(0, colon);
  std::string path = colon == std::string::npos ? ref : ref.substr(colon + 1);
  const ElementState* e = Single(c, gauge).Element(path);
  if (e == nullptr) Fail(c, "no element '" + path + "'");
  return *e;
}

void ScenarioRunner::ApplyRamps() {
  const double t = host_.time();
  for (auto it = ramps_.begin(); it != ramps_.end();) {
    const Ramp& r = it->second;
    // Linear between from and to: a ramp from 0 to 100 over t0 10 to t1 20 sets 50 at t 15. A ramp
    // with t1 not after t0 goes straight to its end value.
    double f = r.t1 > r.t0 ? (t - r.t0) / (r.t1 - r.t0) : 1.0;
    f = std::clamp(f, 0.0, 1.0);
    host_.SetVar(r.token, r.from + (r.to - r.from) * f);
    // A ramp that has reached its end is removed only after its final value is set, so that value
    // is reached exactly.
    it = t >= r.t1 ? ramps_.erase(it) : std::next(it);
  }
}

void ScenarioRunner::Advance(const ScenarioCommand& c, double seconds, bool cycles) {
  if (!cycles) {
    host_.AdvanceTime(seconds);
    ApplyRamps();
    return;
  }
  // Whole cycles at the rate, each at its own exact time, then the rest of
  // the interval without a cycle, so that time lands exactly on the end.
  double start = host_.time();
  double end = start + seconds;
  // Counts the whole cycles in the interval. The small tolerance keeps a product that rounds just
  // below a whole number from losing a cycle. For example, 2 s at 18 per second gives 36 cycles,
  // at start + 1/18, start + 2/18 and so on.
  auto steps = static_cast<long long>(std::floor(seconds * rate_ + 1e-6));
  Progress progress(*this, c, steps);
  for (long long i = 1; i <= steps; ++i) {
    // Each cycle's time is computed from the start rather than by adding steps, so rounding errors
    // do not build up. The min() keeps the last cycle from passing `end`.
    host_.AdvanceTime(std::min(end, start + static_cast<double>(i) / rate_) - host_.time());
    ApplyRamps();
    CycleAll(host_.gauges());
    if (options_.cycled) options_.cycled();
    progress.Step(i);
  }
  // Moves the clock the rest of the way to `end`, which can be a fraction of a cycle, with no
  // cycle run.
  host_.AdvanceTime(end - host_.time());
  ApplyRamps();
}

// `advance S`: time without cycles. Stopped at `until`, the rest of it is
// kept for the next call.
bool ScenarioRunner::AdvanceBy(const ScenarioCommand& c, double until) {
  if (auto p = BadTime(c.words[1], true)) Fail(c, *p);
  // On a resumed call the remainder saved last time is used in place of the written seconds.
  // "advance 10" at time 0 with until 4 stops at 4 and keeps 6, and the next call with until 12
  // ends at 10.
  const double left = advance_left_ ? *advance_left_ : *ParseNumber(c.words[1]);
  const double target = host_.time() + left;
  if (target > until) {
    host_.AdvanceTime(until - host_.time());
    ApplyRamps();
    advance_left_ = target - until;
    return false;
  }
  host_.AdvanceTime(target - host_.time());
  ApplyRamps();
  advance_left_.reset();
  return true;
}

// `at T`: cycles at the rate until simulated time T, or until `until`.
bool ScenarioRunner::RunTo(const ScenarioCommand& c, double until) {
  if (auto p = BadTime(c.words[1], false)) Fail(c, *p);
  const double target = *ParseNumber(c.words[1]);
  // The small tolerance lets "at T" run when the clock has reached T only up to rounding error.
  if (target < host_.time() - 1e-9)
    Fail(c, "'at " + c.words[1] + "' lies before the current time " + FormatNumber(host_.time()));
  // The negated comparison also refuses a distance that is nan or infinite. For example, at 1000
  // per second, a target more than 10000 s ahead is refused.
  if (!((target - host_.time()) * rate_ <= MAX_CYCLES + 1e-6))
    Fail(c, "'at " + c.words[1] + "' lies too far ahead: at " + FormatNumber(rate_) +
                " cycles per second that is more than the " + std::to_string(MAX_CYCLES) +
                " cycles one command may run");
  // The target is read from the words again on every call, so a resumed `at` continues toward the
  // same time. The call returns false while `until` falls short of the target.
  Advance(c, std::min(target, until) - host_.time(), true);
  return target <= until;
}

bool ScenarioRunner::RunUntil(double until) {
  // The progress interval restarts at every call, so a pause between calls never triggers an
  // immediate report.
  progress_at_ = std::chrono::steady_clock::now();
  const size_t total = scenario_.commands.size();
  while (next_ < total) {
    if (!Execute(scenario_.commands[next_], until)) return false;
    ++next_;
    // Checks the wall clock once every 64 commands, and never after the last one.
    if (options_.progress && (next_ & 63) == 0 && next_ < total && ProgressDue()) {
      const ScenarioCommand& c = scenario_.commands[next_];
      options_.progress((c.option.empty() ? scenario_.name + ":" + std::to_string(c.line) : scenario_.name) + ": " +
                        std::to_string(next_) + " of " + std::to_string(total) + " commands, simulated time " +
                        FormatNumber(host_.time()) + " s");
    }
  }
  // The failures put off for lack of loaded modules are checked here, after every command has run.
  // std::exchange empties the list, so another call does not check them again.
  for (const ScenarioCommand* c : std::exchange(unchecked_failures_, {}))
    CheckFailureListed(*c, static_cast<int>(*ParseNumber(c->words[1])));
  return true;
}

void ScenarioRunner::CheckFailureListed(const ScenarioCommand& c, int key) const {
  const std::vector<int> keys = host_.FailureKeys();
  if (std::find(keys.begin(), keys.end(), key) != keys.end()) return;
  std::string listed;
  for (int k : keys) listed += (listed.empty() ? "" : ", ") + std::to_string(k);
  Fail(c, "no module on the panel lists failure " + std::to_string(key) +
              (listed.empty() ? std::string(" (none lists a failure)") : " (they list " + listed + ")"));
}

bool ScenarioRunner::Execute(const ScenarioCommand& c, double until) {
  const CommandTable::Entry* command = CommandTable::Find(c.words[0]);
  if (!command) Fail(c, "unknown command '" + c.words[0] + "'");
  // Only lines from a file are echoed; commands added from options and entries marked untraced are
  // not.
  if (command->traced && c.option.empty()) {
    std::string line;
    for (size_t i = 0; i < c.words.size(); ++i) line += (i ? " " : "") + c.words[i];
    host_.trace().Add("> " + files::Printable(line));
  }
  return command->run(*this, c, until);
}

void ScenarioRunner::Expect(const ScenarioCommand& c) {
  const auto& w = c.words;
  if (auto p = BadExpectation(c)) Fail(c, *p);
  std::string line;
  for (size_t i = 0; i < w.size(); ++i) line += (i ? " " : "") + w[i];
  try {
    Compare(c);
    // With record_expectations set, both outcomes are recorded with the simulated time. Without
    // it, a failure propagates as ExpectationFailed.
    if (options_.record_expectations) expectations_.push_back({c.line, line, true, "", host_.time()});
  } catch (const ExpectationFailed& e) {
    if (!options_.record_expectations) throw;
    expectations_.push_back({c.line, line, false, e.what(), host_.time()});
  }
  // The `checked` hook receives the entry just recorded, whether it passed or failed.
  if (options_.record_expectations && options_.checked) options_.checked(expectations_.back());
}

void ScenarioRunner::Compare(const ScenarioCommand& c) {
  const auto& w = c.words;
  const std::string& what = w[1];
  // Exact comparison, except that nan equals nan, so a scenario can expect nan.
  auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  if (what == "text") {
    const ElementState& e = ElementRef(c, w[2]);
    if (e.text != w[3]) Expected(c, "text of " + w[2] + " is \"" + e.text + "\", expected \"" + w[3] + "\"");
  } else if (what == "value") {
    const ElementState& e = ElementRef(c, w[2]);
    if (!same(e.value, Number(c, 3)))
      Expected(c, "value of " + w[2] + " is " + FormatNumber(e.value) + ", expected " + w[3]);
  } else if (what == "var") {
    const int token = *ParseVariable(w[2]);
    if (!same(host_.Var(token), Number(c, 3)))
      Expected(c, "variable " + w[2] + " is " + FormatNumber(host_.Var(token)) + ", expected " + w[3]);
  } else if (what == "named") {
    auto v = host_.ReadNamedVar(w[2]);
    // Expected always throws, so the dereference on the next line is reached only when the
    // variable is registered.
    if (!v) Expected(c, "no named variable '" + w[2] + "' is registered");
    if (!same(*v, Number(c, 3))) Expected(c, w[2] + " is " + FormatNumber(*v) + ", expected " + w[3]);
  } else if (what == "event") {
    if (host_.key_events().empty()) Expected(c, "no key event was sent");
    const KeyEvent& k = host_.key_events().back();
    // Compares both the event and its value exactly; the message shows the actual ones in hex.
    if (k.event != Number(c, 2) || k.value != Number(c, 3))
      Expected(c, "the last key event is 0x" + Hex(k.event, 1) + " 0x" + Hex(k.value, 1) + ", expected " + w[2] + " " +
                      w[3]);
  } else if (what == "events" || what == "faults") {
    // Uses total() for the count; the message for faults also quotes the last fault's message.
    const uint64_t n = what == "events" ? host_.key_events().total() : host_.faults().total();
    if (static_cast<double>(n) != Number(c, 2))
      Expected(c, std::to_string(n) + " " + (what == "events" ? "key events" : "faults") + " so far, expected " + w[2] +
                      (what == "faults" && n > 0 ? " (last: " + host_.faults().back().message + ")" : ""));
  } else if (what == "receiver") {
    const Receivers& r = host_.receivers();
    // A word that is neither vor1 nor vor2 reads the ADF frequency. BadExpectation has already
    // restricted the word to the three receivers.
    double v = w[2] == "vor1" ? r.vor1_mhz : w[2] == "vor2" ? r.vor2_mhz : r.adf_khz;
    if (v != Number(c, 3)) Expected(c, "receiver " + w[2] + " is " + FormatNumber(v) + ", expected " + w[3]);
  } else if (what == "hidden") {
    // The element counts as hidden when HIDDEN_FLAG is set in its image_flags.
    const bool hidden = (ElementRef(c, w[2]).element->image_flags & gauge::HIDDEN_FLAG) != 0;
    if (hidden != (w[3] == "yes"))
      Expected(
          c, w[2] + (hidden ? " is hidden" : " is not hidden") + ", expected " + (w[3] == "yes" ? "hidden" : "shown"));
  }
}

std::vector<double> ScenarioTimes(const Scenario& s) {
  std::vector<double> times;
  times.reserve(s.commands.size());
  Clock clock;
  for (const auto& c : s.commands) {
    // Records the clock after each command's own step, so an "at 5" line is recorded at 5 and a
    // line after it also at 5, until another command moves the clock.
    clock.Step(c);
    times.push_back(clock.time);
  }
  return times;
}

PanelNames::PanelNames(const Scenario& s, const PanelHost& host) : host_(host) {
  // Starts from the modules on the host, then adds the module names that the scenario's `load`
  // lines give, through ModuleName.
  for (const Gauge* g : host.gauges()) modules_.insert(g->name());
  for (const auto& c : s.commands)
    if (const CommandTable::Entry* e = CommandTable::Find(c.words[0]); e && e->naming == CommandTable::Naming::Path)
      loaded_.insert(ModuleName(c.words[*e->ModuleWord(c.words)]));
  // all_on_panel_ stays true only if every module the scenario loads is already on the host; the
  // named-variable and failure checks depend on it.
  for (const std::string& m : loaded_) all_on_panel_ = all_on_panel_ && modules_.count(m) > 0;
  modules_.insert(loaded_.begin(), loaded_.end());
  for (const auto& nv : host.NamedVars()) named_.insert(nv.name);
  const std::vector<int> keys = host.FailureKeys();
  failure_keys_.insert(keys.begin(), keys.end());
  for (int k : keys) listed_keys_ += (listed_keys_.empty() ? "" : ", ") + std::to_string(k);
  for (const auto& v : KnownVariables()) variables_ += std::string(variables_.empty() ? "" : ", ") + v.name;
}

std::vector<ScenarioProblem> CheckScenarioNames(const Scenario& s, const PanelHost& host) {
  PanelNames panel(s, host);
  for (const auto& c : s.commands) {
    const CommandTable::Entry* e = CommandTable::Find(c.words[0]);
    if (!e) continue;
    // The module a line names must be there; `load` brings its own.
    if (auto m = e->ModuleWord(c.words); m && e->naming != CommandTable::Naming::Path) panel.Module(c, c.words[*m]);
    if (e->names) e->names(panel, c);
  }
  return std::move(panel.problems);
}

}  // namespace host
