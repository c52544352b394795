// gauge-run: loads instrument modules into the emulated panel host, drives
// them, and prints the trace of everything they did.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files.h"
#include "numbers.h"
#include "option_commands.h"
#include "panel_host.h"
#include "record_names.h"
#include "scenario.h"
#include "tool_defaults.h"
#ifdef GAUGE_MODULE_HOST
#include "remote_gauge.h"
#include "supervise.h"
#include "tool_isolation.h"
#endif

#ifndef GAUGE_MODULE_DIR
#define GAUGE_MODULE_DIR "."
#endif

// A program that must run gauge-run inside its own process compiles this
// file with GAUGE_RUN_MAIN set to another name and calls that with
// gauge-run's arguments: the Windows loader probe of tests/wine does, since
// every Windows program start under emulated Wine is costly.
#ifndef GAUGE_RUN_MAIN
#define GAUGE_RUN_MAIN main
#endif

namespace {

const char* const kUsage = R"(Usage: gauge-run [options] MODULE...
       gauge-run [options] SCENARIO.scn...

Runs instrument modules in the emulated panel host and prints the trace:
every routine the host calls, every service the module calls with its
arguments, and every callback with its result.

With a module file (NAME.so on Linux, NAME.gau in the Windows host): loads
it, starts it (query, install, initialize), sets the values given, writes the
named variables, runs the cycles, then makes the clicks (each followed by one
more cycle), prints each element's last result and kills the module.
With scenario files: runs each one in a fresh host. The options that act
on a module (--set, --fail, --write, --cycles, --click) are scenario
commands too: a module with options runs as the scenario
  load MODULE, set..., fail KEY on..., start, write..., cycle N,
  click X Y and cycle for each click
without those lines in the trace.

Options:
  --modules DIR       folder where a scenario's `load NAME` finds NAME.so
                      (default: the build's modules folder)
  --out-dir DIR       write each scenario's trace to DIR/<folder>__<scenario>
                      .trace (whole or not at all: an old trace stays if
                      writing fails, or if the run is stopped; after a
                      crash the trace up to it is in <name>.trace.partial);
                      two scenarios that would write the same trace are
                      refused before anything runs
  --set VAR=VALUE     a simulation value (token number or name), repeatable;
                      VALUE may carry one of its units: altitude=500m
  --cycles N          cycles to run after start (default 1, at most
                      {MAX_CYCLES})
  --click X,Y         a left click at pixel (X, Y), repeatable
  --write NAME=VALUE  write a named variable after start, repeatable
  --fail KEY          switch on one of the host's failures (1 to {MAX_FAILURE_KEY}) that
                      a loaded module lists, repeatable
  --no-trace          print only the element results and faults
  --in-process        load the modules into gauge-run itself (for fuzzing and
                      timing): by default each runs in a confined process of
                      its own, where a module that crashes, exits, hangs or
                      goes past a limit is a fault and the run goes on
  --isolate           a process of its own for each module (the default)
  --answer-seconds S  a call a module process has not answered after S
                      seconds is a hang (default {ANSWER_SECONDS})
  --module-limit NAME=VALUE
                      a limit of the module processes, repeatable: memory=MIB
                      (default {MEMORY_MIB}), cpu=SECONDS of CPU time a call may take
                      ({CPU_SECONDS}), output=KIB a call may print ({OUTPUT_KIB}), file-size=MIB
                      ({FILE_SIZE_MIB}); a module process past one is a fault naming it
  --gau               load the shipped NAME.gau files (scenarios: from the
                      Windows build's modules folder), each in a Windows
                      module host process under Wine
  --list-vars         list the simulation values the host knows by name,
                      with their units
  -h, --help          this text

Every `expect` line of a scenario is checked, and the run goes on after
one that fails: each failure is named in the trace (FAILED file:line: ...)
and on stderr, and each scenario ends with the line
"NAME.scn: N passed, M failed" on stdout (with several scenarios, a last
line adds them up).

Scenario files are regular files of at most 4 MiB; a `cycle` or `at` runs
at most {MAX_CYCLES} cycles, `rate` lies between {MIN_RATE} and {MAX_RATE}.
A run that takes more than a few seconds reports its progress on stderr.
Trace lines are written out as they happen, so a module that crashes leaves
its trace.

Exit status (the same for every tool, see docs/tools.md): 0 on success;
1 when a check failed: any `expect` line found something else, or a module
caused faults (its process crashed, exited, hung or went past a limit
among them); 2 when the run could not be made: a bad option, a module or
scenario that cannot be read or loaded, a scenario command that cannot run,
an output that cannot be written. Nothing a module does gives another.

Scenario commands:
)";

// Trace lines go out at once: if the module crashes or hangs, what it did
// up to then is on the terminal or in the file.
void EmitLine(std::ostream& out, const std::string& line) { out << line << '\n' << std::flush; }

void ReportProgress(const std::string& text) { std::cerr << "gauge-run: " << text << "\n"; }

[[noreturn]] void BadUsage(const std::string& message) {
  std::cerr << "gauge-run: " << host::files::Printable(message) << "\n(see gauge-run --help)\n";
  host::files::Exit(2);
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

[[maybe_unused]] double NumberOrDie(const std::string& word, const std::string& option) {
  auto v = host::ParseNumber(word);
  if (!v) BadUsage(option + ": '" + word + "' is not a number");
  return *v;
}

// Every panel loads its modules in processes of their own, unless
// --in-process (or a build without the module host: the Windows one).
#ifdef GAUGE_MODULE_HOST
bool isolate = true;
#else
bool isolate = false;
#endif
bool gau = false;
double answer_seconds = host::ANSWER_SECONDS;
#ifdef GAUGE_MODULE_HOST
host::ToolIsolation isolation;  // --answer-seconds, --module-limit, as every tool reads them
#endif

void Prepare(host::PanelHost& panel) {
#ifdef GAUGE_MODULE_HOST
  if (isolate) {
    isolation.gau = gau;
    host::Isolate(panel,
                  isolation.Options(GAUGE_MODULE_HOST, GAUGE_WINE_RUN, GAUGE_WINE_PREFIX, GAUGE_MODULE_HOST_EXE));
  }
#else
  (void)panel;
#endif
}

// The modules unloaded before the faults are told: what a module process
// does as it ends (a crash, a loop after Quit) is one of them. Not traced:
// the trace is what the run did.
void UnloadAll(host::PanelHost& panel) {
  panel.trace().echo = nullptr;
  for (host::Gauge* g : panel.gauges()) panel.Unload(*g);
}

// What the options ask of a module, as scenario commands: each with the
// option it came from, in the order it runs.
struct ModuleRun {
  host::OptionCommands commands;

  host::Scenario For(const std::string& path) const {
    host::Scenario s;
    s.name = host::files::Printable(path.substr(path.find_last_of("/\\") + 1));
    s.Add({"load", path}, path);
    commands.AddSettings(s);
    s.Add({"start"}, path);
    commands.AddRun(s, 1);
    return s;
  }
};

void PrintFaults(const host::PanelHost& panel, std::ostream& out) {
  if (panel.faults().dropped())
    out << "faults: " << panel.faults().total() << ", the first " << panel.faults().dropped() << " not kept\n";
  for (const auto& f : panel.faults()) out << "FAULT " << f.gauge << ": " << f.message << "\n";
}

void PrintResults(const host::Gauge& g, std::ostream& out) {
  out << "results of " << g.name() << ":\n";
  for (const host::ElementState* e : g.Elements()) {
    out << "  " << e->path << " ";
    const int32_t id = e->element->resource_id;
    if (const gauge::ElementKindInfo* kind = gauge::FindElementKind(e->element->element_type)) out << kind->name;
    switch (e->element->element_type) {
      case gauge::ELEMENT_STATIC_IMAGE: out << " " << id; break;
      case gauge::ELEMENT_NEEDLE: out << " " << id << " = " << host::FormatNumber(e->value); break;
      case gauge::ELEMENT_STRING: out << " \"" << e->text << "\""; break;
      case gauge::ELEMENT_ICON: out << " " << id << " image " << host::FormatNumber(e->value); break;
      case gauge::ELEMENT_SPRITE: out << " " << id << " angle " << host::FormatNumber(e->value); break;
      default: break;
    }
    if (e->element->image_flags & gauge::HIDDEN_FLAG) out << " (hidden)";
    out << "\n";
  }
}

// The exit statuses, worst last.
constexpr int kOk = 0, kCheckFailed = 1, kCannotRun = 2;

int RunModule(const std::string& path, const std::string& module_dir, const ModuleRun& run, bool trace) {
  host::PanelHost panel;
  Prepare(panel);
  if (trace) panel.trace().echo = [](const std::string& l) { EmitLine(std::cout, l); };
  host::ScenarioOptions options;
  options.progress = ReportProgress;
  options.module_dir = module_dir;
  if (gau) options.module_suffix = ".gau";  // a native twin given stands for its .gau
  host::ScenarioRunner runner(panel, run.For(path), options);
  try {
    runner.RunUntil();
  } catch (const host::ScenarioError& e) {
    std::cerr << "gauge-run: " << e.what() << "\n";
    return kCannotRun;
  }
  host::Gauge* g = panel.gauges().front();
  PrintResults(*g, std::cout);
  if (panel.key_events().dropped())
    std::cout << "key events: " << panel.key_events().total() << ", the first " << panel.key_events().dropped()
              << " not kept\n";
  for (const auto& k : panel.key_events())
    std::cout << "key event 0x" << host::Hex(k.event, 1) << " 0x" << host::Hex(k.value, 1) << ": " << k.meaning << "\n";
  g->Kill();
  UnloadAll(panel);
  PrintFaults(panel, std::cout);
  return panel.faults().empty() ? kOk : kCheckFailed;
}

// The trace file of a scenario under --out-dir: scenarios of different
// instruments may share a file name, so the folder is kept in the trace's
// name ("tests/rmi/adf.scn" writes "rmi__adf.trace").
std::string TraceName(const std::string& path) {
  std::string name = path.substr(path.find_last_of("/\\") + 1);
  std::string parent = path.substr(0, path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\"));
  parent = parent.substr(parent.find_last_of("/\\") + 1);
  return (parent.empty() ? "" : parent + "__") + name.substr(0, name.rfind('.')) + ".trace";
}

// The `expect` lines of the scenarios run so far.
struct Tally {
  size_t passed = 0, failed = 0, unchecked = 0;
};

std::string Summary(const Tally& t) {
  std::string out = std::to_string(t.passed) + " passed, " + std::to_string(t.failed) + " failed";
  if (t.unchecked) out += ", " + std::to_string(t.unchecked) + " not checked (the run stopped before them)";
  return out;
}

int RunScenario(const std::string& path, const std::string& module_dir, const std::string& out_dir, bool trace,
                Tally& total) {
  // The file outlives the panel: the panel may still trace as it goes.
  std::unique_ptr<host::files::OutputFile> file;
  host::PanelHost panel;
  Prepare(panel);
  std::ostream* out = &std::cout;
  if (!out_dir.empty()) {
    try {
      // A trace up to a crash is what the user needs most: kept as .partial.
      file = std::make_unique<host::files::OutputFile>(out_dir + "/" + TraceName(path), host::files::Partial::keep);
    } catch (const host::files::FileError& e) {
      std::cerr << "gauge-run: " << e.what() << "\n";
      return kCannotRun;
    }
    out = &file->stream();
  }
  if (trace) panel.trace().echo = [out](const std::string& l) { EmitLine(*out, l); };
  int status = 0;
  // Every `expect` line is checked, each that fails named where it failed
  // (in the trace and on stderr), and the run goes on to the end.
  Tally tally;
  size_t expects = 0;
  try {
    host::ScenarioOptions options;
    options.module_dir = module_dir;
    options.progress = ReportProgress;
    options.record_expectations = true;
    options.checked = [&](const host::ExpectationResult& r) {
      ++(r.passed ? tally.passed : tally.failed);
      if (r.passed) return;
      EmitLine(*out, "FAILED " + r.message);
      std::cerr << "gauge-run: " << r.message << "\n";
    };
    if (gau) options.module_suffix = ".gau";
    host::Scenario scenario = host::Scenario::Load(path);
    for (const auto& c : scenario.commands) expects += c.words[0] == "expect";
    host::ScenarioRunner runner(panel, std::move(scenario), options);
    runner.RunUntil();
    if (out_dir.empty())
      for (host::Gauge* g : panel.gauges()) PrintResults(*g, *out);
    for (host::Gauge* g : panel.gauges())
      if (!g->killed() && g->installed()) g->Kill();
  } catch (const host::ScenarioError& e) {
    *out << "ERROR " << e.what() << "\n";
    std::cerr << "gauge-run: " << e.what() << "\n";
    status = kCannotRun;
  }
  UnloadAll(panel);
  if (tally.failed && status == kOk) status = kCheckFailed;
  tally.unchecked = expects - tally.passed - tally.failed;
  total.passed += tally.passed;
  total.failed += tally.failed;
  total.unchecked += tally.unchecked;
  PrintFaults(panel, *out);
  if (file) {
    try {
      file->Commit();
    } catch (const host::files::FileError& e) {
      std::cerr << "gauge-run: " << e.what() << "\n";
      return kCannotRun;
    }
  }
  if (status == kOk && !panel.faults().empty()) status = kCheckFailed;
  // The scenario's last line on the terminal: how its checks went.
  std::cout << host::files::Printable(path.substr(path.find_last_of("/\\") + 1)) << ": " << Summary(tally) << "\n";
  return status;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string module_dir = GAUGE_MODULE_DIR;
  std::string out_dir;
  bool trace = true;
  ModuleRun run;
  std::vector<std::string> files;
  bool in_process = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) BadUsage(a + " needs a value");
      return args[++i];
    };
    if (a == "-h" || a == "--help") {
      std::cout << host::FillToolHelp(kUsage) << host::ScenarioCommandHelp();
      return kOk;
    } else if (a == "--list-vars") {
      for (const auto& v : host::KnownVariables())
        std::cout << v.token << "\t" << v.name << "\t" << v.label << " (" << v.unit << "; set in "
                  << host::UnitsOf(v, 0) << ")\n";
      return kOk;
    } else if (a == "--modules") {
      module_dir = value();
    } else if (a == "--out-dir") {
      out_dir = value();
    } else if (a == "--no-trace") {
      trace = false;
    } else if (a == "--isolate") {
#ifndef GAUGE_MODULE_HOST
      BadUsage("--isolate is not available in this build");
#endif
      isolate = true;
    } else if (a == "--in-process") {
      in_process = true;
    } else if (a == "--module-limit" || a == "--answer-seconds") {
#ifdef GAUGE_MODULE_HOST
      try {
        isolation.Take(args, i);
      } catch (const std::invalid_argument& e) {
        BadUsage(e.what());
      }
      answer_seconds = isolation.answer_seconds;
#else
      if (a == "--module-limit") BadUsage("--module-limit is not available in this build");
      answer_seconds = NumberOrDie(value(), "--answer-seconds");
      if (!(answer_seconds > 0 && answer_seconds <= host::MAX_ANSWER_SECONDS))
        BadUsage("--answer-seconds needs a number of seconds above 0");
#endif
    } else if (a == "--gau") {
#ifndef GAUGE_GAU_DIR
      BadUsage("--gau is not available in this build");
#else
      isolate = gau = true;
      if (module_dir == GAUGE_MODULE_DIR) module_dir = GAUGE_GAU_DIR;
#endif
    } else if (host::OptionCommands::Names(a)) {
      try {
        run.commands.Take(a, value());
      } catch (const std::invalid_argument& e) {
        BadUsage(e.what());
      }
    } else if (!a.empty() && a[0] == '-') {
      BadUsage("unknown option '" + a + "'");
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) BadUsage("give a module or scenario files");
  if (in_process && gau) BadUsage("--gau runs each .gau in a module process: it does not go with --in-process");
  if (in_process) isolate = false;
  // The options' values are checked before anything runs, with the
  // scenario commands' own checks.
  for (const std::string& problem : run.For("MODULE").Check()) BadUsage(problem);
  // Each scenario's trace a file of its own: nothing is overwritten by the
  // next scenario of the same run.
  if (!out_dir.empty()) {
    std::map<std::string, std::string> traces;  // trace name -> scenario
    for (const std::string& f : files) {
      if (!EndsWith(f, ".scn")) continue;
      const auto [it, fresh] = traces.emplace(TraceName(f), f);
      if (!fresh)
        BadUsage(it->second + " and " + f + " would both write " + out_dir + "/" + it->first +
                 ": run them with different --out-dir folders");
    }
  }
  auto work = [&] {
    int status = kOk;
    Tally total;
    size_t scenarios = 0;
    for (const std::string& f : files) {
      const bool scenario = EndsWith(f, ".scn");
      scenarios += scenario;
      status = std::max(
          status, scenario ? RunScenario(f, module_dir, out_dir, trace, total) : RunModule(f, module_dir, run, trace));
    }
    if (scenarios > 1) std::cout << "all " << scenarios << " scenarios: " << Summary(total) << "\n";
    return status;
  };
#ifdef GAUGE_MODULE_HOST
  // Modules in gauge-run itself: the run goes on in a child, so that what a
  // module does (exit, _exit, a crash, a hang) gives status 1, not its own.
  if (!isolate)
    return host::remote::Supervise(
        "gauge-run", [&] { return host::files::FinishOutput(work()); }, answer_seconds);
#endif
  return work();
}

}  // namespace

int GAUGE_RUN_MAIN(int argc, char** argv) {
  host::files::StartTool("gauge-run");
  return host::files::FinishOutput(Main(argc, argv));
}
