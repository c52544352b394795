// gauge-run: loads instrument modules into the emulated panel host, drives
// them, and prints the trace of everything they did.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "files.h"
#include "numbers.h"
#include "panel_host.h"
#include "record_names.h"
#include "scenario.h"
#ifdef GAUGE_MODULE_HOST
#include "remote_gauge.h"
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
With scenario files: runs each one in a fresh host (see host/scenario.h for
the commands).

Options:
  --modules DIR       folder where a scenario's `load NAME` finds NAME.so
                      (default: the build's modules folder)
  --out-dir DIR       write each scenario's trace to DIR/<scenario>.trace
                      (whole or not at all: an old trace stays if writing
                      fails)
  --set VAR=VALUE     a simulation value (token number or name), repeatable
  --cycles N          cycles to run after start (default 1, at most
                      10000000)
  --click X,Y         a left click at pixel (X, Y), repeatable
  --write NAME=VALUE  write a named variable after start, repeatable
  --fail KEY          switch on one of the host's failures, repeatable
  --no-trace          print only the element results and faults
  --isolate           run each module in a process of its own: a module that
                      crashes, exits or hangs is reported as a fault
  --answer-seconds S  with --isolate: a call a module process has not
                      answered after S seconds is a hang (default 20)
  --gau               load the shipped NAME.gau files (scenarios: from the
                      Windows build's modules folder), each in a Windows
                      module host process under Wine; implies --isolate
  --list-vars         list the simulation values the host knows by name
  -h, --help          this text

Scenario files are regular files of at most 4 MiB; a `cycle` or `at` runs at
most 10000000 cycles, `rate` lies between 0.1 and 1000. A run that takes
more than a few seconds reports its progress on stderr. Trace lines are
written out as they happen, so a module that crashes leaves its trace.

Exit status: 0 on success, 1 when a file cannot be loaded, read or written
or a scenario fails, 2 for bad options, 3 when a module caused faults.
)";

// Trace lines go out at once: if the module crashes or hangs, what it did
// up to then is on the terminal or in the file.
void EmitLine(std::ostream& out, const std::string& line) { out << line << '\n' << std::flush; }

void ReportProgress(const std::string& text) { std::cerr << "gauge-run: " << text << "\n"; }

[[noreturn]] void BadUsage(const std::string& message) {
  std::cerr << "gauge-run: " << message << "\n(see gauge-run --help)\n";
  std::exit(2);
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::pair<std::string, std::string> SplitAt(const std::string& arg, char sep, const std::string& option) {
  size_t at = arg.find(sep);
  if (at == std::string::npos || at == 0 || at + 1 == arg.size())
    BadUsage(option + " expects A" + sep + "B, not '" + arg + "'");
  return {arg.substr(0, at), arg.substr(at + 1)};
}

double NumberOrDie(const std::string& word, const std::string& option) {
  auto v = host::ParseNumber(word);
  if (!v) BadUsage(option + ": '" + word + "' is not a number");
  return *v;
}

// Set by --isolate: every panel loads its modules in processes of their own.
bool isolate = false;
bool gau = false;
double answer_seconds = 20;

void Prepare(host::PanelHost& panel) {
#ifdef GAUGE_MODULE_HOST
  if (isolate) {
    host::IsolationOptions options;
    options.module_host = GAUGE_MODULE_HOST;
    if (gau) options = host::WineIsolation(GAUGE_WINE_RUN, GAUGE_WINE_PREFIX, GAUGE_MODULE_HOST_EXE);
    options.answer_seconds = answer_seconds;
    host::Isolate(panel, options);
  }
#else
  (void)panel;
#endif
}

struct ModuleRun {
  std::vector<std::pair<int, double>> sets;
  std::vector<std::pair<std::string, double>> writes;
  std::vector<std::pair<int, int>> clicks;
  std::vector<int> failures;
  int cycles = 1;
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

int RunModule(const std::string& path, const ModuleRun& run, bool trace) {
  host::PanelHost panel;
  Prepare(panel);
  if (trace) panel.trace().echo = [](const std::string& l) { EmitLine(std::cout, l); };
  host::Gauge* g;
  try {
    g = &panel.Load(path);
  } catch (const host::LoadError& e) {
    std::cerr << "gauge-run: " << e.what() << "\n";
    return 1;
  }
  for (auto [token, value] : run.sets) panel.SetVar(token, value);
  for (int key : run.failures) panel.SetFailure(key, true);
  g->Start();
  for (const auto& [name, value] : run.writes)
    if (!panel.WriteNamedVar(name, value)) {
      std::cerr << "gauge-run: " << g->name() << " registers no named variable '" << name << "'\n";
      return 1;
    }
  auto last = std::chrono::steady_clock::now();
  for (int i = 0; i < run.cycles; ++i) {
    g->Cycle();
    if ((i & 255) == 255 && std::chrono::steady_clock::now() - last > std::chrono::seconds(2)) {
      last = std::chrono::steady_clock::now();
      ReportProgress(g->name() + ": " + std::to_string(i + 1) + " of " + std::to_string(run.cycles) + " cycles");
    }
  }
  for (auto [x, y] : run.clicks) {
    g->Click(x, y);
    g->Cycle();
  }
  PrintResults(*g, std::cout);
  if (panel.key_events().dropped())
    std::cout << "key events: " << panel.key_events().total() << ", the first " << panel.key_events().dropped()
              << " not kept\n";
  for (const auto& k : panel.key_events())
    std::cout << "key event 0x" << host::Hex(k.event, 1) << " 0x" << host::Hex(k.value, 1) << ": " << k.meaning << "\n";
  g->Kill();
  PrintFaults(panel, std::cout);
  return panel.faults().empty() ? 0 : 3;
}

int RunScenario(const std::string& path, const std::string& module_dir, const std::string& out_dir, bool trace) {
  // The file outlives the panel: the panel may still trace as it goes.
  std::unique_ptr<host::files::OutputFile> file;
  host::PanelHost panel;
  Prepare(panel);
  std::ostream* out = &std::cout;
  if (!out_dir.empty()) {
    std::string name = path.substr(path.find_last_of("/\\") + 1);
    // Scenarios of different instruments may share a file name: keep the
    // folder in the trace's name.
    std::string parent = path.substr(0, path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\"));
    parent = parent.substr(parent.find_last_of("/\\") + 1);
    std::string stem = (parent.empty() ? "" : parent + "__") + name.substr(0, name.rfind('.'));
    try {
      file = std::make_unique<host::files::OutputFile>(out_dir + "/" + stem + ".trace");
    } catch (const host::files::FileError& e) {
      std::cerr << "gauge-run: " << e.what() << "\n";
      return 1;
    }
    out = &file->stream();
  }
  if (trace) panel.trace().echo = [out](const std::string& l) { EmitLine(*out, l); };
  int status = 0;
  try {
    host::ScenarioOptions options;
    options.module_dir = module_dir;
    options.progress = ReportProgress;
    if (gau) options.module_suffix = ".gau";
    host::ScenarioRunner runner(panel, host::Scenario::Load(path), options);
    runner.RunUntil();
    if (out_dir.empty())
      for (host::Gauge* g : panel.gauges()) PrintResults(*g, *out);
    for (host::Gauge* g : panel.gauges())
      if (!g->killed() && g->installed()) g->Kill();
  } catch (const host::ScenarioError& e) {
    *out << "ERROR " << e.what() << "\n";
    std::cerr << "gauge-run: " << e.what() << "\n";
    status = 1;
  }
  PrintFaults(panel, *out);
  if (file) {
    // The panel still traces as it is taken down (its modules unloaded),
    // after the file is closed: those lines are not the scenario's.
    panel.trace().echo = nullptr;
    try {
      file->Commit();
    } catch (const host::files::FileError& e) {
      std::cerr << "gauge-run: " << e.what() << "\n";
      return 1;
    }
  }
  if (status == 0 && !panel.faults().empty()) status = 3;
  return status;
}

}  // namespace

int GAUGE_RUN_MAIN(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string module_dir = GAUGE_MODULE_DIR;
  std::string out_dir;
  bool trace = true;
  ModuleRun run;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) BadUsage(a + " needs a value");
      return args[++i];
    };
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--list-vars") {
      for (const auto& v : host::KnownVariables())
        std::cout << v.token << "\t" << v.name << "\t" << v.label << " (" << v.unit << ")\n";
      return 0;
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
    } else if (a == "--gau") {
#ifndef GAUGE_GAU_DIR
      BadUsage("--gau is not available in this build");
#else
      isolate = gau = true;
      if (module_dir == GAUGE_MODULE_DIR) module_dir = GAUGE_GAU_DIR;
#endif
    } else if (a == "--answer-seconds") {
      answer_seconds = NumberOrDie(value(), "--answer-seconds");
      if (!(answer_seconds > 0 && answer_seconds <= 86400)) BadUsage("--answer-seconds needs a number of seconds above 0");
    } else if (a == "--set") {
      auto [var, v] = SplitAt(value(), '=', "--set");
      auto token = host::ParseVariable(var);
      if (!token) BadUsage("--set: '" + var + "' is not a token number or a known variable name (see --list-vars)");
      run.sets.push_back({*token, NumberOrDie(v, "--set")});
    } else if (a == "--write") {
      auto [name, v] = SplitAt(value(), '=', "--write");
      run.writes.push_back({name, NumberOrDie(v, "--write")});
    } else if (a == "--click") {
      auto [x, y] = SplitAt(value(), ',', "--click");
      double px = NumberOrDie(x, "--click"), py = NumberOrDie(y, "--click");
      if (px != std::floor(px) || py != std::floor(py) || std::fabs(px) > 100000 || std::fabs(py) > 100000)
        BadUsage("--click needs whole pixel coordinates");
      run.clicks.push_back({static_cast<int>(px), static_cast<int>(py)});
    } else if (a == "--cycles") {
      double n = NumberOrDie(value(), "--cycles");
      if (!(n >= 0 && n <= static_cast<double>(host::MAX_CYCLES)) || n != std::floor(n))
        BadUsage("--cycles needs a whole number from 0 to " + std::to_string(host::MAX_CYCLES));
      run.cycles = static_cast<int>(n);
    } else if (a == "--fail") {
      double key = NumberOrDie(value(), "--fail");
      if (!(key >= 1 && key <= 1000) || key != std::floor(key)) BadUsage("--fail needs a failure key from 1");
      run.failures.push_back(static_cast<int>(key));
    } else if (!a.empty() && a[0] == '-') {
      BadUsage("unknown option '" + a + "'");
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) BadUsage("give a module or scenario files");
  int status = 0;
  for (const std::string& f : files) {
    int s = EndsWith(f, ".scn") ? RunScenario(f, module_dir, out_dir, trace) : RunModule(f, run, trace);
    if (s == 1 || status == 0) status = s == 0 ? status : s;
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "gauge-run: cannot write the output (disk full?)\n";
    return 1;
  }
  return status;
}
