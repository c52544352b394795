/*
 * Turns scenario text into commands and runs them against a PanelHost. Parse splits each line into
 * words and checks only the verb and its word count against the Shapes table; what the words mean
 * is checked when a command runs or earlier by CheckScenarioNames. ScenarioRunner walks the
 * commands in order through RunUntil, which moves simulated time itself for at and advance and
 * hands every other command to Execute. Ramps started by "set ... over" are shared state,
 * re-applied after every step of time. ScenarioTimes and ScenarioDuration estimate times from the
 * text alone, without running anything.
 */
#include "scenario.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "files.h"
#include "numbers.h"

namespace host {

namespace {

// How many words a verb takes after it (both bounds inclusive), and the usage text shown when the
// count falls outside them.
struct Shape {
  size_t min_args;
  size_t max_args;
  const char* usage;
};

// Built once, on the first call. Some bounds are loose on purpose and narrowed later: "click"
// allows 2 or 3 for an optional module name, and "expect" allows 2 or 3 because each kind of
// expectation has its own count, checked by Execute.
const std::map<std::string, Shape>& Shapes() {
  static const std::map<std::string, Shape> shapes = {
      {"load", {1, 1, "load NAME|PATH"}},
      {"unload", {1, 1, "unload NAME"}},
      {"start", {0, 1, "start [NAME]"}},
      {"query", {0, 1, "query [NAME]"}},
      {"install", {0, 2, "install [ARG] [NAME]"}},
      {"initialize", {0, 1, "initialize [NAME]"}},
      {"update", {0, 1, "update [NAME]"}},
      {"generate", {0, 2, "generate [ARG] [NAME]"}},
      {"draw", {0, 1, "draw [NAME]"}},
      {"kill", {0, 1, "kill [NAME]"}},
      {"cycle", {0, 1, "cycle [N]"}},
      {"set", {2, 4, "set VAR VALUE [over SECONDS]"}},
      {"advance", {1, 1, "advance SECONDS"}},
      {"rate", {1, 1, "rate HZ"}},
      {"at", {1, 1, "at SECONDS"}},
      {"click", {2, 3, "click [NAME] X Y"}},
      {"write", {2, 2, "write NAME VALUE"}},
      {"fail", {2, 2, "fail KEY on|off"}},
      {"night", {1, 1, "night on|off"}},
      {"print", {1, 1, "print TEXT"}},
      {"expect", {2, 3, "expect text|value|var|named|event|events|faults|receiver ..."}},
  };
  return shapes;
}

// Blanks are space, tab and CR, so CRLF files split cleanly. An unquoted '#' ends the line even
// inside a word ("a#b" gives "a"). Inside quotes, blanks and '#' are kept and a backslash takes
// the next byte as it is, so `print "a \"b\" # c"` gives print and a "b" # c. A closing quote ends
// the word at once, so `"a"b` gives two words, and "" gives an empty word.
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
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#') word += line[i++];
    }
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace

// A 0x prefix needs at least one hex digit and reads an unsigned 64-bit whole number, so "-0x10"
// fails. Otherwise one leading '+' is skipped, since from_chars rejects it. Every byte must be
// used and no spaces are allowed. from_chars also accepts "inf" and "nan", which is why callers
// check isfinite where they need it.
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

// A known variable name wins. Otherwise any number form that is a whole value from 1 to 100000 is
// a token: "2.0" and "0x10" give 2 and 16, while NaN fails the range test.
std::optional<int> ParseVariable(const std::string& word) {
  if (const VariableInfo* v = FindVariable(word)) return v->token;
  auto n = ParseNumber(word);
  if (!n || !(*n >= 1 && *n <= 100000) || *n != std::floor(*n)) return std::nullopt;
  return static_cast<int>(*n);
}

// Line numbers count every line, blank and comment lines too, so messages point at the file's own
// lines.
Scenario Scenario::Parse(const std::string& text, const std::string& name) {
  Scenario s;
  s.name = files::Printable(name);
  // A byte-order mark, as some editors put before UTF-8 text, is not part
  // of the first command.
  const bool bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
  std::istringstream in(bom ? text.substr(3) : text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string where = s.name + ":" + std::to_string(number);
    auto words = Split(line, where);
    if (words.empty()) continue;
    auto shape = Shapes().find(words[0]);
    if (shape == Shapes().end()) throw ScenarioError(where + ": unknown command '" + files::Printable(words[0]) + "'");
    size_t args = words.size() - 1;
    if (args < shape->second.min_args || args > shape->second.max_args)
      throw ScenarioError(where + ": expected '" + shape->second.usage + "'");
    s.commands.push_back({number, std::move(words)});
  }
  return s;
}

// Read errors come back as ScenarioError, so callers catch one type. The name is the part after
// the last slash or backslash; with neither, npos + 1 is 0 and the whole path is kept.
Scenario Scenario::Load(const std::string& path) {
  std::string text;
  try {
    text = files::ReadFile(path, files::SCENARIO_LIMIT, "scenario");
  } catch (const files::FileError& e) {
    throw ScenarioError(e.what());
  }
  std::string name = path.substr(path.find_last_of("/\\") + 1);
  return Parse(text, name);
}

ScenarioRunner::ScenarioRunner(PanelHost& host, Scenario scenario, ScenarioOptions options)
    : host_(host), scenario_(std::move(scenario)), options_(std::move(options)) {}

// Throws and never returns, so code after a Fail call runs only when the check passed. Every
// message carries name:line and is made printable.
void ScenarioRunner::Fail(const ScenarioCommand& c, const std::string& message) const {
  throw ScenarioError(scenario_.name + ":" + std::to_string(c.line) + ": " + files::Printable(message));
}

// Reports how far a long command has got, every PROGRESS_SECONDS of wall
// time, when the caller asked for it.
class ScenarioRunner::Progress {
 public:
  // Holds references to the runner and the command, so it lives only as a local in the command
  // that runs the cycles.
  Progress(const ScenarioRunner& runner, const ScenarioCommand& c, long long total)
      : runner_(runner), command_(c), total_(total), last_(std::chrono::steady_clock::now()) {}
  void Step(long long done) {
    // The clock is read only on every 256th cycle, which keeps the cost out of long loops; a
    // report then needs PROGRESS_SECONDS since the last one, or since construction.
    if (!runner_.options_.progress || (done & 255) != 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::duration<double>(PROGRESS_SECONDS)) return;
    last_ = now;
    runner_.options_.progress(runner_.scenario_.name + ":" + std::to_string(command_.line) + ": " +
                              std::to_string(done) + " of " + std::to_string(total_) + " cycles, simulated time " +
                              FormatNumber(runner_.host_.time()) + " s");
  }

 private:
  const ScenarioRunner& runner_;
  const ScenarioCommand& command_;
  long long total_;
  std::chrono::steady_clock::time_point last_;
};

// The word at `at` must exist; callers rely on Parse's count checks for that.
double ScenarioRunner::Number(const ScenarioCommand& c, size_t at) const {
  auto v = ParseNumber(c.words[at]);
  if (!v) Fail(c, "'" + c.words[at] + "' is not a number");
  return *v;
}

// An empty name means the one loaded module, and it fails when none or several are loaded.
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

// The module named at `name_at` if the command has that word; otherwise every loaded module.
std::vector<Gauge*> ScenarioRunner::Targets(const ScenarioCommand& c, size_t name_at) const {
  if (c.words.size() > name_at) return {&Single(c, c.words[name_at])};
  auto all = host_.gauges();
  if (all.empty()) Fail(c, "no module is loaded");
  return all;
}

// Splits at the last colon, so a module name may hold colons but a path may not: "kv:needle" gives
// module kv and path needle, and "needle" alone uses the single loaded module.
const ElementState& ScenarioRunner::ElementRef(const ScenarioCommand& c, const std::string& ref) const {
  size_t colon = ref.rfind(':');
  std::string gauge = colon == std::string::npos ? "" : ref.substr(0, colon);
  std::string path = colon == std::string::npos ? ref : ref.substr(colon + 1);
  const ElementState* e = Single(c, gauge).Element(path);
  if (e == nullptr) Fail(c, "no element '" + path + "'");
  return *e;
}

// Each ramp is linear in time and clamped at its ends. From 10 to 20 with t0 = 5 and t1 = 9, at t
// = 6 f is 0.25 and the value 12.5. A zero-length ramp jumps straight to its target. Ramps are
// erased only after this pass, so one whose end has passed still sets its final value.
void ScenarioRunner::ApplyRamps() {
  double t = host_.time();
  for (const Ramp& r : ramps_) {
    double f = r.t1 > r.t0 ? (t - r.t0) / (r.t1 - r.t0) : 1.0;
    f = std::clamp(f, 0.0, 1.0);
    host_.SetVar(r.token, r.from + (r.to - r.from) * f);
  }
  std::erase_if(ramps_, [t](const Ramp& r) { return t >= r.t1; });
}

// With cycles, each cycle's time is worked out from `start` instead of adding 1 / rate again and
// again, so no error builds up. The 1e-6 counts a cycle that rounding put just below a whole
// number: 1 s at 18 Hz gives 18 cycles, the last at start + 1. Time and ramps are set before
// Cycle, so modules see the ramped values.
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
  auto steps = static_cast<long long>(std::floor(seconds * rate_ + 1e-6));
  Progress progress(*this, c, steps);
  for (long long i = 1; i <= steps; ++i) {
    host_.AdvanceTime(std::min(end, start + static_cast<double>(i) / rate_) - host_.time());
    ApplyRamps();
    for (Gauge* g : host_.gauges()) g->Cycle();
    progress.Step(i);
  }
  host_.AdvanceTime(end - host_.time());
  ApplyRamps();
}

// Runs commands until simulated time would pass `until`. Returns true once every command has run,
// and false when it stopped part-way through one; next_ keeps the place between calls. at and
// advance are handled here, so they never reach Execute and are not traced.
bool ScenarioRunner::RunUntil(double until) {
  while (next_ < scenario_.commands.size()) {
    const ScenarioCommand& c = scenario_.commands[next_];
    if (c.words[0] == "at" || c.words[0] == "advance") {
      double target = c.words[0] == "at" ? Number(c, 1) : host_.time() + Number(c, 1);
      if (!std::isfinite(target)) Fail(c, "the time must be a finite number");
      if (c.words[0] == "advance") {
        if (Number(c, 1) < 0) Fail(c, "time cannot go backwards");
        // A partial advance moves time to `until` and stores the remaining seconds in the command
        // itself. Example: "advance 10" at time 0 with until 4 leaves time 4 and the word "6" for
        // the next call.
        if (target > until) {
          host_.AdvanceTime(until - host_.time());
          ApplyRamps();
          // Keep the rest of the advance for the next call.
          scenario_.commands[next_].words[1] = FormatNumber(target - until);
          return false;
        }
        host_.AdvanceTime(target - host_.time());
        ApplyRamps();
        ++next_;
        continue;
      }
      // The 1e-9 tolerance keeps a tiny floating shortfall from earlier steps from rejecting an
      // "at" equal to the current time.
      if (target < host_.time() - 1e-9) Fail(c, "'at " + c.words[1] + "' lies before the current time " + FormatNumber(host_.time()));
      double stop = std::min(target, until);
      // Measured from the current time to the target, not to `stop`, so a target too far ahead
      // fails before any cycle runs.
      if (!((target - host_.time()) * rate_ <= MAX_CYCLES + 1e-6))
        Fail(c, "'at " + c.words[1] + "' lies too far ahead: at " + FormatNumber(rate_) +
                    " cycles per second that is more than the " + std::to_string(MAX_CYCLES) +
                    " cycles one command may run");
      // Cycles only as far as `stop`. When the target lies beyond `until`, next_ stays put and the
      // same "at" resumes on the next call.
      Advance(c, stop - host_.time(), true);
      if (target > until) return false;
      ++next_;
      continue;
    }
    // With keep_going, a failed expectation is recorded and the run goes on; failures of every
    // other command still throw.
    if (options_.keep_going && c.words[0] == "expect") {
      ExpectResult r{c.line, host_.time(), true, "", ""};
      for (size_t i = 0; i < c.words.size(); ++i) r.command += (i ? " " : "") + files::Printable(c.words[i]);
      try {
        Execute(c);
      } catch (const ScenarioError& e) {
        r.passed = false;
        r.message = e.what();
      }
      expectations_.push_back(std::move(r));
      ++next_;
      continue;
    }
    Execute(c);
    ++next_;
  }
  return true;
}

// Traces the command's words first, made printable. Each verb's own checks come before any change
// to the host, so a rejected command changes nothing. at and advance have no branch here because
// RunUntil handles them.
void ScenarioRunner::Execute(const ScenarioCommand& c) {
  const auto& w = c.words;
  const std::string& verb = w[0];
  std::string line;
  for (size_t i = 0; i < w.size(); ++i) line += (i ? " " : "") + w[i];
  host_.trace().Add("> " + files::Printable(line));

  if (verb == "load") {
    std::string path = w[1];
    // A word without any slash is a bare name, built into module_dir/NAME plus module_suffix: "kv"
    // with module_dir "m" and suffix ".so" gives "m/kv.so". A word with a slash is used as a path
    // as it stands.
    if (path.find('/') == std::string::npos && path.find('\\') == std::string::npos)
      path = options_.module_dir + "/" + path + options_.module_suffix;
    try {
      host_.Load(path);
    } catch (const LoadError& e) {
      Fail(c, e.what());
    }
  } else if (verb == "unload") {
    host_.Unload(Single(c, w[1]));
  } else if (verb == "start") {
    for (Gauge* g : Targets(c, 1)) g->Start();
  } else if (verb == "query") {
    for (Gauge* g : Targets(c, 1)) g->Query();
  } else if (verb == "install" || verb == "generate") {
    uint32_t arg = 0;
    size_t name_at = 1;
    // The first word counts as the argument only when it parses as a number; otherwise it is a
    // module name. "install 3 kv" installs kv with 3, and "install kv" installs kv with 0.
    if (w.size() > 1 && ParseNumber(w[1])) {
      double a = Number(c, 1);
      if (!(a >= 0 && a <= 4294967295.0) || a != std::floor(a)) Fail(c, "the argument must be a 32-bit unsigned number");
      arg = static_cast<uint32_t>(a);
      name_at = 2;
    }
    for (Gauge* g : Targets(c, name_at)) verb == "install" ? g->Install(arg) : g->Generate(arg);
  } else if (verb == "initialize") {
    for (Gauge* g : Targets(c, 1)) g->Initialize();
  } else if (verb == "update") {
    for (Gauge* g : Targets(c, 1)) g->Update();
  } else if (verb == "draw") {
    for (Gauge* g : Targets(c, 1)) g->Draw();
  } else if (verb == "kill") {
    for (Gauge* g : Targets(c, 1)) g->Kill();
  } else if (verb == "cycle") {
    // Defaults to 1, and 0 runs nothing. Unlike "at", these cycles do not move simulated time;
    // each cycle runs every loaded module.
    double n = w.size() > 1 ? Number(c, 1) : 1;
    if (!(n >= 0 && n <= MAX_CYCLES) || n != std::floor(n))
      Fail(c, "the count must be a whole number from 0 to " + std::to_string(MAX_CYCLES));
    const auto count = static_cast<long long>(n);
    Progress progress(*this, c, count);
    for (long long i = 1; i <= count; ++i) {
      for (Gauge* g : host_.gauges()) g->Cycle();
      progress.Step(i);
    }
  } else if (verb == "set") {
    auto token = ParseVariable(w[1]);
    if (!token) Fail(c, "'" + w[1] + "' is not a variable (a token number or a known name)");
    double value = Number(c, 2);
    if (w.size() == 3) {
      // A plain set cancels any ramp on the same variable; otherwise the next time step would
      // overwrite the value just set.
      std::erase_if(ramps_, [&](const Ramp& r) { return r.token == *token; });
      host_.SetVar(*token, value);
    } else {
      if (w.size() != 5 || w[3] != "over") Fail(c, "expected 'set VAR VALUE [over SECONDS]'");
      double seconds = Number(c, 4);
      // !(seconds >= 0) also rejects NaN.
      if (!(seconds >= 0) || !std::isfinite(seconds)) Fail(c, "the ramp time must be a finite number of seconds");
      std::erase_if(ramps_, [&](const Ramp& r) { return r.token == *token; });
      // The ramp starts from the variable's present value. Example: "set 5 100 over 2" at time 10
      // with the variable at 0 ramps from 0 to 100 between 10 and 12, giving 50 at 11. Applying at
      // once means a zero-second ramp takes effect now and is removed.
      ramps_.push_back({*token, host_.Var(*token), value, host_.time(), host_.time() + seconds});
      ApplyRamps();
    }
  } else if (verb == "rate") {
    double hz = Number(c, 1);
    if (!(hz >= MIN_RATE && hz <= MAX_RATE))
      Fail(c, "the rate must lie between " + FormatNumber(MIN_RATE) + " and " + FormatNumber(MAX_RATE) +
                  " cycles per second");
    rate_ = hz;
  } else if (verb == "click") {
    // Four words mean a module name was given; the coordinates are always the last two words.
    // Whole values within ±100000 keep the int cast in range.
    std::string name = w.size() == 4 ? w[1] : "";
    double x = Number(c, w.size() - 2), y = Number(c, w.size() - 1);
    if (x != std::floor(x) || y != std::floor(y) || std::fabs(x) > 100000 || std::fabs(y) > 100000)
      Fail(c, "a click needs whole pixel coordinates");
    Single(c, name).Click(static_cast<int>(x), static_cast<int>(y));
  } else if (verb == "write") {
    if (!host_.WriteNamedVar(w[1], Number(c, 2))) Fail(c, "no named variable '" + w[1] + "' is registered");
  } else if (verb == "fail" || verb == "night") {
    // For both "fail" and "night" the state is the last word.
    const std::string& state = w.back();
    if (state != "on" && state != "off") Fail(c, "expected on or off, not '" + state + "'");
    if (verb == "night") {
      host_.SetNight(state == "on");
    } else {
      double key = Number(c, 1);
      if (!(key >= 1 && key <= 1000) || key != std::floor(key)) Fail(c, "a failure key is a whole number from 1");
      host_.SetFailure(static_cast<int>(key), state == "on");
    }
  } else if (verb == "print") {
    host_.trace().Add("note: " + files::Printable(w[1]));
  } else if (verb == "expect") {
    const std::string& what = w[1];
    // Equal, or both NaN, so "expect value X nan" can match a NaN value.
    auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    if (what == "text") {
      if (w.size() != 4) Fail(c, "expected 'expect text [G:]PATH \"TEXT\"'");
      const ElementState& e = ElementRef(c, w[2]);
      // An exact byte comparison: case and spaces count.
      if (e.text != w[3]) Fail(c, "text of " + w[2] + " is \"" + e.text + "\", expected \"" + w[3] + "\"");
    } else if (what == "value") {
      if (w.size() != 4) Fail(c, "expected 'expect value [G:]PATH NUMBER'");
      const ElementState& e = ElementRef(c, w[2]);
      if (!same(e.value, Number(c, 3))) Fail(c, "value of " + w[2] + " is " + FormatNumber(e.value) + ", expected " + w[3]);
    } else if (what == "var") {
      if (w.size() != 4) Fail(c, "expected 'expect var VAR NUMBER'");
      auto token = ParseVariable(w[2]);
      if (!token) Fail(c, "'" + w[2] + "' is not a variable");
      if (!same(host_.Var(*token), Number(c, 3)))
        Fail(c, "variable " + w[2] + " is " + FormatNumber(host_.Var(*token)) + ", expected " + w[3]);
    } else if (what == "named") {
      if (w.size() != 4) Fail(c, "expected 'expect named NAME NUMBER'");
      auto v = host_.ReadNamedVar(w[2]);
      if (!v) Fail(c, "no named variable '" + w[2] + "' is registered");
      if (!same(*v, Number(c, 3))) Fail(c, w[2] + " is " + FormatNumber(*v) + ", expected " + w[3]);
    } else if (what == "event") {
      if (w.size() != 4) Fail(c, "expected 'expect event EVENT VALUE'");
      // Only the most recent key event is compared, and exactly; hex words such as 0x10 work as
      // numbers.
      if (host_.key_events().empty()) Fail(c, "no key event was sent");
      const KeyEvent& k = host_.key_events().back();
      if (k.event != Number(c, 2) || k.value != Number(c, 3))
        Fail(c, "the last key event is 0x" + Hex(k.event, 1) + " 0x" + Hex(k.value, 1) + ", expected " + w[2] + " " + w[3]);
    } else if (what == "events" || what == "faults") {
      if (w.size() != 3) Fail(c, "expected 'expect " + what + " N'");
      // Compares totals counted so far; a faults failure also quotes the last fault's message.
      const uint64_t n = what == "events" ? host_.key_events().total() : host_.faults().total();
      if (static_cast<double>(n) != Number(c, 2))
        Fail(c, std::to_string(n) + " " + (what == "events" ? "key events" : "faults") + " so far, expected " + w[2] +
                    (what == "faults" && n > 0 ? " (last: " + host_.faults().back().message + ")" : ""));
    } else if (what == "receiver") {
      if (w.size() != 4) Fail(c, "expected 'expect receiver vor1|vor2|adf NUMBER'");
      const Receivers& r = host_.receivers();
      // An unknown receiver gives NaN here, and the next check fails with that name before any
      // comparison.
      double v = w[2] == "vor1" ? r.vor1_mhz : w[2] == "vor2" ? r.vor2_mhz : w[2] == "adf" ? r.adf_khz : NAN;
      if (w[2] != "vor1" && w[2] != "vor2" && w[2] != "adf") Fail(c, "no receiver '" + w[2] + "'");
      if (v != Number(c, 3)) Fail(c, "receiver " + w[2] + " is " + FormatNumber(v) + ", expected " + w[3]);
    } else {
      Fail(c, "cannot expect '" + what + "'");
    }
  }
}

// The simulated time after each command, worked out from the text without running it, starting
// from 0. "at" only raises the time and a positive "advance" adds to it; words that do not parse,
// or are not finite, are ignored. Example: advance 2, at 5, at 3 gives 2, 5, 5.
std::vector<double> ScenarioTimes(const Scenario& s) {
  std::vector<double> times;
  times.reserve(s.commands.size());
  double t = 0;
  for (const auto& c : s.commands) {
    const auto& w = c.words;
    if (w[0] == "at") {
      if (auto v = ParseNumber(w[1]); v && std::isfinite(*v)) t = std::max(t, *v);
    } else if (w[0] == "advance") {
      if (auto v = ParseNumber(w[1]); v && std::isfinite(*v) && *v > 0) t += *v;
    }
    times.push_back(t);
  }
  return times;
}

// The latest time any command reaches, extended to the end of each "set ... over" ramp, because
// ramps run on after their command: "at 5" then "set X 1 over 10" gives 15.
double ScenarioDuration(const Scenario& s) {
  const std::vector<double> times = ScenarioTimes(s);
  double end = 0;
  for (size_t i = 0; i < s.commands.size(); ++i) {
    const auto& w = s.commands[i].words;
    end = std::max(end, times[i]);
    if (w[0] == "set" && w.size() == 5 && w[3] == "over")
      if (auto v = ParseNumber(w[4]); v && std::isfinite(*v) && *v > 0) end = std::max(end, times[i] + *v);
  }
  return end;
}

namespace {

// The last path component without the first ending that matches: the given suffix, then ".so",
// then ".gau". An ending only counts if the name is longer than it: "mods/kv.gau" gives "kv",
// while ".so" stays ".so".
std::string ModuleStem(const std::string& word, const std::string& suffix) {
  std::string name = word.substr(word.find_last_of("/\\") + 1);
  for (const std::string& s : {suffix, std::string(".so"), std::string(".gau")})
    if (!s.empty() && name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0)
      return name.substr(0, name.size() - s.size());
  return name;
}

}  // namespace

// Checks names and numbers up front and collects every problem with its line, without throwing.
// Known modules are those on the panel plus the stems loaded by the scenario. Named variables are
// checked only when every loaded module is already on the panel, since a module not yet loaded may
// register more. Element paths are looked up only in modules the host already has.
std::vector<ScenarioProblem> CheckScenarioNames(const Scenario& s, const PanelHost& host, const std::string& suffix) {
  std::vector<ScenarioProblem> out;
  const ScenarioCommand* at = nullptr;
  // Uses `at`, which the loop below points at each command before checking it.
  auto problem = [&](const std::string& message) { out.push_back({at->line, files::Printable(message)}); };

  std::set<std::string> modules, loaded;
  for (const Gauge* g : host.gauges()) modules.insert(g->name());
  for (const auto& c : s.commands)
    if (c.words[0] == "load") loaded.insert(ModuleStem(c.words[1], suffix));
  bool all_on_panel = true;
  for (const std::string& m : loaded) all_on_panel = all_on_panel && modules.count(m) > 0;
  modules.insert(loaded.begin(), loaded.end());
  std::set<std::string> named;
  for (const auto& nv : host.NamedVars()) named.insert(nv.name);
  std::string variables;
  for (const auto& v : KnownVariables()) variables += std::string(variables.empty() ? "" : ", ") + v.name;

  auto module = [&](const std::string& name) {
    if (!modules.count(name)) problem("no module '" + name + "' is on the panel or loaded by the scenario");
  };
  auto number = [&](size_t i) {
    auto v = ParseNumber(at->words[i]);
    if (!v) problem("'" + at->words[i] + "' is not a number");
    return v;
  };
  auto variable = [&](const std::string& word) {
    if (!ParseVariable(word)) problem("'" + word + "' is not a variable (a token number or one of " + variables + ")");
  };
  auto named_var = [&](const std::string& name) {
    if (!all_on_panel || named.count(name)) return;
    std::string list;
    for (const std::string& n : named) list += (list.empty() ? "" : ", ") + n;
    problem("no named variable '" + name + "' is registered" + (list.empty() ? "" : " (registered: " + list + ")"));
  };
  auto on_off = [&](const std::string& word) {
    if (word != "on" && word != "off") problem("expected on or off, not '" + word + "'");
  };
  auto element = [&](const std::string& ref) {
    size_t colon = ref.rfind(':');
    std::string gauge = colon == std::string::npos ? "" : ref.substr(0, colon);
    std::string path = colon == std::string::npos ? ref : ref.substr(colon + 1);
    // Without a module prefix, a single module loaded by the scenario is used first, then a single
    // known module; with several, the reference is reported as ambiguous.
    if (gauge.empty()) {
      if (loaded.size() == 1) gauge = *loaded.begin();
      else if (modules.size() == 1) gauge = *modules.begin();
      else return problem("'" + ref + "': several modules are loaded: name one (MODULE:" + path + ")");
    }
    if (!modules.count(gauge)) return module(gauge);
    if (const Gauge* g = host.FindGauge(gauge); g && !g->Element(path))
      problem("no element '" + path + "' in " + gauge);
  };

  for (const auto& c : s.commands) {
    at = &c;
    const auto& w = c.words;
    const std::string& verb = w[0];
    if (verb == "unload") {
      module(w[1]);
    } else if (verb == "start" || verb == "query" || verb == "initialize" || verb == "update" || verb == "draw" ||
               verb == "kill") {
      if (w.size() > 1) module(w[1]);
    } else if (verb == "install" || verb == "generate") {
      // Only with both words present are both checked; a lone word that is not a number is taken
      // as a module name, as Execute does.
      if (w.size() == 3) {
        number(1);
        module(w[2]);
      } else if (w.size() == 2 && !ParseNumber(w[1])) {
        module(w[1]);
      }
    } else if (verb == "cycle" || verb == "advance" || verb == "rate" || verb == "at") {
      if (w.size() > 1) number(1);
    } else if (verb == "set") {
      variable(w[1]);
      number(2);
      // Parse lets "set" have 3 to 5 words; only 3 words, or 5 with "over" in fourth place, are
      // valid.
      if (w.size() == 4 || (w.size() == 5 && w[3] != "over")) problem("expected 'set VAR VALUE [over SECONDS]'");
      if (w.size() == 5) number(4);
    } else if (verb == "click") {
      if (w.size() == 4) module(w[1]);
      number(w.size() - 2);
      number(w.size() - 1);
    } else if (verb == "write") {
      named_var(w[1]);
      number(2);
    } else if (verb == "fail") {
      auto key = number(1);
      if (key && !(*key >= 1 && *key <= 1000 && *key == std::floor(*key))) problem("a failure key is a whole number from 1");
      on_off(w[2]);
    } else if (verb == "night") {
      on_off(w[1]);
    } else if (verb == "expect") {
      const std::string& what = w[1];
      // The count includes "expect" and the kind: events and faults take one word after the kind,
      // the others two. `continue` skips the remaining checks once the shape is wrong.
      const size_t want = what == "events" || what == "faults" ? 3 : 4;
      if (what != "text" && what != "value" && what != "var" && what != "named" && what != "event" &&
          what != "events" && what != "faults" && what != "receiver") {
        problem("cannot expect '" + what + "' (text, value, var, named, event, events, faults, receiver)");
        continue;
      }
      if (w.size() != want) {
        problem("'expect " + what + "' takes " + std::to_string(want - 2) + " words after it");
        continue;
      }
      if (what == "text") {
        element(w[2]);
      } else if (what == "value") {
        element(w[2]);
        number(3);
      } else if (what == "var") {
        variable(w[2]);
        number(3);
      } else if (what == "named") {
        named_var(w[2]);
        number(3);
      } else if (what == "event") {
        number(2);
        number(3);
      } else if (what == "events" || what == "faults") {
        number(2);
      } else if (what == "receiver") {
        if (w[2] != "vor1" && w[2] != "vor2" && w[2] != "adf") problem("no receiver '" + w[2] + "' (vor1, vor2, adf)");
        number(3);
      }
    }
  }
  return out;
}

}  // namespace host
