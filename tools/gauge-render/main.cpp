// gauge-render: loads instrument modules into the emulated panel host, runs
// them, and draws what the panel would show, to PNG.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calibration.h"
#include "contact_sheet.h"
#include "files.h"
#include "layout.h"
#include "option_commands.h"
#include "panel_host.h"
#include "panel_layout.h"
#include "phase.h"
#include "remote_gauge.h"
#include "render.h"
#include "scenario.h"
#include "supervise.h"
#include "tool_isolation.h"

#ifndef GAUGE_MODULE_DIR
// The module folder used when the build defines none; Parse also compares module_dir against this
// exact text to decide whether --gau may replace it with the Windows build's folder.
#define GAUGE_MODULE_DIR "."
#endif

namespace fs = std::filesystem;

namespace {

// The braced names ({MAX_CYCLES}, {ANSWER_SECONDS} and the rest) are filled in by
// host::FillToolHelp when --help prints this text, and GAUGE_MODULE_DIR is spliced in by joining
// string literals, so the default folder shown is the one this build was compiled with.
const char* const kUsage = R"(Usage: gauge-render [options] MODULE... -o OUT.png
       gauge-render [options] --all [DIR] -o OUT_DIR
       gauge-render [options] --panel [MODULE...] -o OUT.png
       gauge-render [options] --scenario FILE --time SECONDS -o OUT.png
       gauge-render [options] --layout FILE -o OUT.png
       gauge-render --calibration MODULE -o OUT.png
       gauge-render --sheet -o OUT.png

Draws instruments as the panel shows them: the host loads each module,
starts it (query, install, initialize), sets the simulation values and
failures given, runs the cycles, and draws the last frame of each.

  MODULE...           module files (NAME.so), or names found in the module
                      folder (ZT.KV-001 for <folder>/ZT.KV-001.so). With one
                      module, OUT.png is that instrument; with several, they
                      are drawn side by side on one panel picture.
  --all [DIR]         every module in DIR (default: the module folder), each
                      to OUT_DIR/<NAME>.png (or to one picture with --panel)
  --panel             one picture of the instruments side by side on a dark
                      panel, each labelled with its name; without modules or
                      --all, every module of the module folder
  --scenario FILE     run a scenario (see host/scenario/scenario.h) until simulated
                      time SECONDS, then draw the modules it has loaded
  --time SECONDS      where to stop the scenario (default: its end)
  --calibration MODULE
                      the calibration view of the module's needles: the
                      dial with a probe line at each scale-table entry and
                      numbered mark, each needle's value-to-angle curve, and
                      the deviation in degrees between needle and mark
                      (also printed); deviations above --threshold are
                      listed in words, and fail the run (exit status 1)
  --threshold DEG     for --calibration (default 0.5)
  --sheet             the contact sheet: every module of the module folder
                      at zero, mid-scale, the ends, beyond the ends and not
                      a number, by night, and under each failure its
                      elements respond to; each cell labelled
  --layout FILE       draw a panel as a layout file lays it out: its
                      background, and each instrument it names (from the
                      module folder) at its place and width; the format is
                      described at the top of host/scenario/layout.h and shown in
                      layouts/six.layout

Options:
  -o, --output PATH   the PNG to write (a folder with --all without --panel)
  --set VAR=VALUE     a simulation value, VAR a token number or a name (see
                      --list-vars), VALUE in the host's unit or one of the
                      value's own (altitude=500m), repeatable; applied
                      before the cycles
  --fail KEY          switch on one of the host's failures (1 to {MAX_FAILURE_KEY}) that
                      a loaded module lists, repeatable
  --night             night lighting: items not lit at night are dimmed
  --scale S           picture pixels per instrument pixel (default 1, from
                      1/16 to 16)
  --areas             outline the mouse areas with their cursor (raise,
                      lower, select) and help text
  --cycles N          update-generate-draw cycles after start (default 2,
                      so that parts that follow other parts have caught up;
                      at most {MAX_CYCLES})
  --modules DIR       the module folder (default: the build's, )" GAUGE_MODULE_DIR R"()
  --in-process        load the modules into gauge-render itself (for timing):
                      by default each runs in a confined process of its own
                      (--calibration and --sheet read the modules' records,
                      and load them into a child process of gauge-render)
  --isolate           a process of its own for each module (the default)
  --answer-seconds S  a call a module process has not answered after S
                      seconds is a hang (default {ANSWER_SECONDS})
  --module-limit NAME=VALUE
                      a limit of the module processes (see gauge-run --help):
                      memory=MIB, cpu=SECONDS, output=KIB, file-size=MIB
  --gau               draw the shipped NAME.gau files (module folder: the
                      Windows build's), each run by the Windows module host
                      under Wine
  --list-vars         list the simulation values the host knows by name
  -h, --help          this text

The options that set up the panel are scenario commands run before the
picture: `load` for each module, `set`, `fail KEY on`, `night on`, `start`
and `cycle N` (with --scenario: `set`, `fail` and `night` before the
scenario's own commands; with --layout: after the layout's modules are
loaded).

Each picture is written whole or not at all: on a full disk or any other
write error the old file stays and the exit status is 2. A scenario is a
regular file of at most 4 MiB; a `cycle` or `at` in it runs at most {MAX_CYCLES}
cycles and `rate` lies between {MIN_RATE} and {MAX_RATE}; a run that takes
more than a few seconds reports its progress on stderr.

Exit status (the same for every tool, see docs/tools.md): 0 on success; 1
when a scenario's `expect` line found something else, with --calibration
when a needle deviates from its mark by more than the threshold, or when a
module's process crashed, exited, hung or went past a limit (the picture is
still drawn, with what it showed last); 2 for a bad option, value, variable
or file, a scenario command that cannot run, or a picture that cannot be
written (one line on stderr naming it). Other faults a module causes in the
host are listed on stderr; they do not stop the picture.
)";

// One line on stderr, whatever the message (a loader's may hold newlines,
// a name given may hold control bytes).
[[noreturn]] void Fail(std::string message, int status = 2) {
  // Line breaks become spaces first, so a message from a loader still fits on the one stderr line;
  // Printable then deals with whatever else the text holds.
  for (char& c : message)
    if (c == '\n' || c == '\r') c = ' ';
  std::cerr << "gauge-render: " << host::files::Printable(message) << "\n";
  // Status 2 unless the caller passes one: Run passes 1 for a failed expectation, and Draw passes
  // 1 for calibration deviations.
  host::files::Exit(status);
}

// Gives nothing for a word that is not a number; each caller turns that into its own message
// naming the option and the range it expects.
std::optional<double> Number(const std::string& word) { return host::ParseNumber(word); }

// The module files' extension: the native twins, or with --gau the .gau.
std::string suffix = ".so";

// Filled by Parse and then only read, except that Draw turns render.night on when a scenario
// leaves the panel at night.
struct Options {
  std::vector<std::string> modules;
  // Set only when the word after --all does not start with '-'; otherwise --all uses module_dir.
  std::optional<std::string> all_dir;
  bool all = false;
  bool panel = false;
  std::optional<std::string> scenario;
  // Unset means the scenario runs to its end: Draw passes infinity to RunUntil.
  std::optional<double> time;
  std::optional<std::string> layout;
  std::optional<std::string> calibration;
  double threshold = host::render::kCalibrationThreshold;
  // Needed because a threshold equal to the default cannot show whether --threshold was given, and
  // Parse rejects --threshold without --calibration.
  bool threshold_given = false;
  bool sheet = false;
  std::string output;
  host::OptionCommands commands;  // --set, --fail, --cycles
  host::render::RenderOptions render;
  std::string module_dir = GAUGE_MODULE_DIR;
  bool in_process = false;
  host::ToolIsolation isolation;  // --gau, --answer-seconds, --module-limit
};

// Reads argv once, left to right. Each option that takes a value consumes it through `value`, and
// words not starting with '-' are module names. Only after the loop are the combinations checked,
// so -o and the mode options may appear in any order. --help and --list-vars print and exit as
// soon as they are reached, before those checks.
Options Parse(int argc, char** argv) {
  Options o;
  // Moves i onto the value so the loop skips it; when the option is the last word it fails with
  // status 2 instead of reading past argv.
  auto value = [&](int& i, const std::string& option) -> std::string {
    if (i + 1 >= argc) Fail("option " + option + " needs a value");
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::cout << host::FillToolHelp(kUsage) << "\nScenario commands:\n" << host::ScenarioCommandHelp();
      host::files::Exit(0);
    } else if (a == "--list-vars") {
      for (const auto& v : host::KnownVariables()) {
        char line[256];
        std::snprintf(line, sizeof line, "%5d  %-18s %s (%s; set in %s)\n", v.token, v.name, v.label, v.unit,
                      host::UnitsOf(v, 0).c_str());
        std::cout << line;
      }
      host::files::Exit(0);
    } else if (a == "-o" || a == "--output") {
      o.output = value(i, a);
    } else if (a == "--all") {
      o.all = true;
      // The folder is optional: `--all mods -o out` takes mods, while `--all -o out` leaves
      // all_dir empty.
      if (i + 1 < argc && argv[i + 1][0] != '-') o.all_dir = argv[++i];
    } else if (a == "--panel") {
      o.panel = true;
    } else if (a == "--scenario") {
      o.scenario = value(i, a);
    } else if (a == "--sheet") {
      o.sheet = true;
    } else if (a == "--calibration") {
      o.calibration = value(i, a);
    } else if (a == "--threshold") {
      const std::string w = value(i, a);
      const auto t = Number(w);
      // Written as !(t >= 0) so that NaN, for which every comparison is false, is rejected along
      // with negatives; "nan", "-1" and "200" all fail, while "0" and "180" pass.
      if (!t || !(*t >= 0) || *t > 180) Fail("bad threshold '" + w + "' for --threshold: expected degrees, 0 to 180");
      o.threshold = *t;
      o.threshold_given = true;
    } else if (a == "--layout") {
      o.layout = value(i, a);
    } else if (a == "--time") {
      const std::string w = value(i, a);
      const auto t = Number(w);
      // NaN and negatives fail the first comparison, and infinity is refused separately, so any
      // finite time from 0 upward is accepted.
      if (!t || !(*t >= 0) || *t == std::numeric_limits<double>::infinity())
        Fail("bad time '" + w + "' for --time: expected seconds, 0 or more");
      o.time = *t;
    } else if (a == "--set" || a == "--fail" || a == "--cycles") {
      try {
        // OptionCommands checks and stores the value and reports a bad one as invalid_argument,
        // which becomes a status-2 message here.
        o.commands.Take(a, value(i, a));
      } catch (const std::invalid_argument& e) {
        Fail(e.what());
      }
    } else if (a == "--night") {
      o.render.night = true;
    } else if (a == "--areas") {
      o.render.mouse_overlay = true;
    } else if (a == "--scale") {
      const std::string w = value(i, a);
      const auto s = Number(w);
      // As far down as up: below 1/16 an instrument is a few pixels (a
      // scale of 1e-300 drew it as one).
      if (!s || !(*s >= 1.0 / 16) || *s > 16)
        Fail("bad scale '" + w + "' for --scale: expected a number from 0.0625 (1/16) to 16");
      // Reached only for a value from 1/16 to 16; NaN fails the first comparison above.
      o.render.scale = *s;
    } else if (a == "--modules") {
      o.module_dir = value(i, a);
    } else if (a == "--isolate") {
      // the default
    } else if (a == "--in-process") {
      o.in_process = true;
    } else if (a == "--module-limit" || a == "--answer-seconds") {
      // ToolIsolation::Take reads an option and its value from a word list at an index, so a
      // two-word list is built; the ternary avoids reading past argv, and an empty value never
      // reaches Take because the check below fails first.
      const std::vector<std::string> words = {a, i + 1 < argc ? std::string(argv[i + 1]) : std::string()};
      size_t at = 0;
      if (i + 1 >= argc) Fail("option " + a + " needs a value");
      try {
        o.isolation.Take(words, at);
      } catch (const std::invalid_argument& e) {
        Fail(e.what());
      }
      // Skips the value, which Take consumed from the copied list and not from argv.
      ++i;
    } else if (a == "--gau") {
      o.isolation.gau = true;
      // Only a folder still at its default is replaced: `--modules X --gau` keeps X, and a
      // --modules given after --gau overrides it in any case.
      if (o.module_dir == GAUGE_MODULE_DIR) o.module_dir = GAUGE_GAU_DIR;
    } else if (!a.empty() && a[0] == '-') {
      Fail("unknown option '" + a + "' (see gauge-render --help)");
    } else {
      o.modules.push_back(a);
    }
  }
  // Checked after the loop so that -o may appear anywhere; every mode needs it, including --all,
  // where it is a folder.
  if (o.output.empty()) Fail("no output given: add -o OUT.png (see gauge-render --help)");
  if (o.isolation.gau && o.in_process)
    Fail("--gau runs each .gau in a module process: it does not go with --in-process");
  if (o.scenario && (o.all || !o.modules.empty()))
    Fail("--scenario loads its own modules: give no modules and no --all with it");
  if (o.time && !o.scenario) Fail("--time needs --scenario");
  if (o.layout && (o.scenario || o.all || o.panel || !o.modules.empty()))
    Fail("--layout names its own modules: give no modules, --all, --panel or --scenario with it");
  // A layout sets each instrument's width, so any scale other than exactly 1 is refused rather
  // than ignored.
  if (o.layout && o.render.scale != 1.0) Fail("--scale does not apply to --layout: the layout gives each width");
  // Calibration drives the needles itself, so any option that would set values, lighting, scale or
  // other modules is refused.
  if (o.calibration && (o.scenario || o.all || o.panel || o.layout || !o.modules.empty() || !o.commands.sets.empty() ||
                        !o.commands.failures.empty() || o.render.night || o.render.scale != 1.0))
    Fail("--calibration takes one module and -o (and --threshold) only: it sets its own values");
  if (o.threshold_given && !o.calibration) Fail("--threshold needs --calibration");
  if (o.sheet && (o.scenario || o.all || o.panel || o.layout || o.calibration || !o.modules.empty() ||
                  !o.commands.sets.empty() || !o.commands.failures.empty() || o.render.night || o.render.scale != 1.0))
    Fail("--sheet takes -o (and --modules) only: it draws every module in the states it chooses");
  // --panel alone is enough: Draw then takes every module in the module folder.
  if (!o.scenario && !o.all && o.modules.empty() && !o.panel && !o.layout && !o.calibration && !o.sheet)
    Fail("nothing to draw: give a module, --all, --panel or --scenario (see gauge-render --help)");
  return o;
}

// The panel's set-up from the options, as scenario commands: the modules
// given (none for a scenario or a layout, which load their own), the values,
// failures and lighting, and (unless a scenario runs) start and the cycles.
host::Scenario Setup(const Options& o, const std::vector<std::string>& paths, bool start) {
  // With start false (the scenario case) no start or cycle commands are added and the night
  // command appears only for --night, so the scenario's own commands decide the rest.
  host::Scenario s;
  s.name = "options";
  // The path doubles as each command's source label.
  for (const std::string& path : paths) s.Add({"load", path}, path);
  o.commands.AddSettings(s);
  // When the panel is started here, lighting is set explicitly either way; otherwise "night on" is
  // added only when --night was given.
  if (o.render.night || start) s.Add({"night", o.render.night ? "on" : "off"}, "--night");
  if (start) {
    s.Add({"start"}, "start");
    // Two cycles unless --cycles says otherwise, matching the default stated in the help.
    o.commands.AddRun(s, 2);
  }
  return s;
}

// Runs a scenario on the panel; its errors end the program.
void Run(host::PanelHost& panel, host::Scenario scenario, const Options& o, double until) {
  // A failed expect line ends the run with status 1, and any other error with status 2;
  // ExpectationFailed is caught first so that it keeps its own status.
  try {
    host::ScenarioOptions so;
    so.module_suffix = suffix;
    so.module_dir = o.module_dir;
    so.progress = [](const std::string& text) { std::cerr << "gauge-render: " << text << "\n"; };
    host::ScenarioRunner runner(panel, std::move(scenario), so);
    // An infinite limit runs every command of the scenario.
    runner.RunUntil(until);
  } catch (const host::ExpectationFailed& e) {
    Fail(e.what(), 1);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}

// A module argument: a path to a file, or a name in the module folder.
std::string ModulePath(const std::string& word, const std::string& module_dir) {
  // An existing file is taken as given. Otherwise a bare name is looked up as
  // <folder>/<name><suffix>: "ZT.KV-001" becomes "<folder>/ZT.KV-001.so" (".gau" under --gau),
  // while a word containing '/' is never looked up in the folder.
  if (fs::is_regular_file(word)) return word;
  const fs::path in_dir = fs::path(module_dir) / (word + suffix);
  if (word.find('/') == std::string::npos && fs::is_regular_file(in_dir)) return in_dir.string();
  Fail("no module file '" + word + "' (nor " + in_dir.string() + ")");
}

std::vector<std::string> ModulesIn(const std::string& dir) {
  // The error_code forms keep an unreadable folder from throwing; it shows up as a missing folder
  // or an empty listing, and either one fails below.
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) Fail("no module folder '" + dir + "'");
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().extension() == suffix) out.push_back(e.path().string());
  // Sorted so that the panel order, and the order of the per-module PNGs, does not depend on how
  // the directory happens to list its entries.
  std::sort(out.begin(), out.end());
  if (out.empty()) Fail("no modules (*" + suffix + ") in folder '" + dir + "'");
  return out;
}

// Prints every fault kept so far; Finish prints only those that come after it.
void ReportFaults(const host::PanelHost& panel) {
  for (const auto& f : panel.faults()) std::cerr << "gauge-render: fault in " << f.gauge << ": " << f.message << "\n";
}

// The panel taken down after the picture: what its modules' processes did
// as they ended is told too. Status 1 when a module's process crashed,
// exited, hung or went past a limit at any time.
int Finish(host::PanelHost& panel) {
  // Faults counted before unloading were already printed by ReportFaults, so only those numbered
  // from here on are printed, skipping any number for which Numbered gives null.
  const uint64_t told = panel.faults().total();
  for (host::Gauge* g : panel.gauges()) panel.Unload(*g);
  for (uint64_t n = told; n < panel.faults().total(); ++n)
    if (const host::Fault* f = panel.faults().Numbered(n))
      std::cerr << "gauge-render: fault in " << f->gauge << ": " << f->message << "\n";
  // The status is decided from every kept fault, old or new, though only process faults count;
  // other faults give 0.
  for (const auto& f : panel.faults())
    if (host::IsProcessFault(f.message)) return 1;
  return 0;
}

// Says so on stderr when drawing or writing takes more than 2 s.
void Report(const std::string& text) { std::cerr << "gauge-render: " << text << "\n"; }

// Any write error becomes a one-line status-2 exit.
void Write(const host::render::Image& image, const std::string& path) {
  try {
    host::render::WritePng(image, path);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}

// The panel of a layout file, with the values and failures given.
int RenderLayoutFile(const Options& o, host::PanelHost& panel, host::render::Renderer& renderer) {
  // Modules are loaded by the layout itself, so Setup is given no paths. The panel is started and
  // cycled only if the layout loaded modules, and placement comes after the cycles. The Phase
  // object lives until the end of the try block, so it covers both drawing and writing.
  std::vector<host::Gauge*> gauges;
  std::vector<host::Placement> placements;
  std::optional<host::render::Image> background;
  try {
    const host::Layout layout = host::LoadLayout(*o.layout);
    if (layout.background) background = host::render::LoadBackground(layout);
    gauges = host::render::LoadLayoutModules(panel, layout, o.module_dir);
    if (!gauges.empty()) Run(panel, Setup(o, {}, true), o, std::numeric_limits<double>::infinity());
    placements = host::render::PlaceLayout(layout, gauges, background);
    ReportFaults(panel);
    host::render::Phase phase(Report, "drawing the layout");
    Write(host::render::RenderLayout(renderer, layout, gauges, placements, background, o.render), o.output);
  } catch (const host::LayoutError& e) {
    Fail(e.what());
  }
  return Finish(panel);
}

int Draw(Options& o) {
  host::PanelHost panel;
  // Rendering does not use the call trace, so tracing is switched off for the panel.
  panel.trace().enabled = false;
  if (!o.in_process) {
    // Set before any ModulePath or ModulesIn call, both of which look up files by this suffix;
    // Parse has already refused --gau together with --in-process.
    if (o.isolation.gau) suffix = ".gau";
    host::Isolate(panel,
                  o.isolation.Options(GAUGE_MODULE_HOST, GAUGE_WINE_RUN, GAUGE_WINE_PREFIX, GAUGE_MODULE_HOST_EXE));
  }
  host::render::Renderer renderer;
  // The renderer gets the host's help-text function, used when it draws the mouse-area outlines.
  o.render.help_text = &host::PanelHost::HelpText;

  if (o.layout) return RenderLayoutFile(o, panel, renderer);
  if (o.sheet) {
    try {
      host::render::Phase phase(Report, "drawing the contact sheet");
      // Needs only the module folder; any error, including one from writing, is reported with
      // status 2 and a prefix naming the contact sheet.
      Write(host::render::RenderContactSheet(o.module_dir).image, o.output);
    } catch (const std::exception& e) {
      Fail(std::string("cannot draw the contact sheet: ") + e.what());
    }
    return 0;
  }
  if (o.calibration) {
    size_t deviations = 0;
    try {
      host::render::Phase phase(Report, "calibrating " + *o.calibration);
      const auto c = host::render::Calibrate(ModulePath(*o.calibration, o.module_dir), o.threshold);
      std::cout << host::render::CalibrationText(c);
      Write(host::render::RenderCalibration(c), o.output);
      // Counted inside the try block but acted on after it, so the text and the picture are both
      // out before the run fails.
      deviations = c.findings.size();
    } catch (const std::exception& e) {
      Fail("cannot calibrate '" + *o.calibration + "': " + e.what());
    }
    // A check, as in CI: the picture is written, and a needle off its mark
    // by more than the threshold fails the run.
    if (deviations) {
      char threshold[32];
      // Two decimals: the default 0.5 prints as "0.50", giving for example "3 deviations above
      // 0.50 degrees (listed above)" with status 1; 32 bytes is ample because the threshold is at
      // most 180.
      std::snprintf(threshold, sizeof threshold, "%.2f", o.threshold);
      Fail(std::to_string(deviations) + (deviations == 1 ? " deviation" : " deviations") + " above " + threshold +
               " degrees (listed above)",
           1);
    }
    return 0;
  }

  std::vector<host::Gauge*> gauges;
  if (o.scenario) {
    host::Scenario scenario;
    try {
      scenario = host::Scenario::Load(*o.scenario);
    } catch (const std::exception& e) {
      Fail(e.what());
    }
    // The options' values before the scenario's own commands.
    host::Scenario setup = Setup(o, {}, false);
    // Inserted at the front so that the options' set, fail and night run before the scenario's own
    // commands, which may still change them.
    scenario.commands.insert(scenario.commands.begin(), setup.commands.begin(), setup.commands.end());
    Run(panel, std::move(scenario), o, o.time.value_or(std::numeric_limits<double>::infinity()));
    gauges = panel.gauges();
    if (gauges.empty()) Fail("scenario '" + *o.scenario + "' loads no module");
    // Night if --night was given or the scenario left the panel at night, so the picture matches
    // the panel's last state.
    o.render.night = o.render.night || panel.night();
  } else {
    std::vector<std::string> paths;
    // Named modules come first and keep their order; folder modules are appended after them in
    // sorted order. A module given both ways is loaded twice.
    for (const auto& m : o.modules) paths.push_back(ModulePath(m, o.module_dir));
    // --panel without modules draws the module folder, as does --all; all_dir applies only to
    // --all.
    if (o.all || (o.panel && o.modules.empty()))
      for (auto& p : ModulesIn(o.all_dir.value_or(o.module_dir))) paths.push_back(p);
    Run(panel, Setup(o, paths, true), o, std::numeric_limits<double>::infinity());
    gauges = panel.gauges();
  }
  ReportFaults(panel);

  std::vector<std::vector<host::MouseArea>> areas;
  // One list per gauge, in gauge order, so areas[i] belongs to gauges[i]; the pointers taken below
  // stay valid because the vector is complete before any is taken.
  for (host::Gauge* g : gauges) areas.push_back(g->MouseAreas());

  host::render::Phase phase(Report, "drawing and writing the picture");
  if (o.all && !o.panel) {
    std::error_code ec;
    // Errors from creating the folder are ignored on purpose; the is_directory test then covers
    // both a folder that already exists and one that could not be made.
    fs::create_directories(o.output, ec);
    if (!fs::is_directory(o.output)) Fail("cannot make output folder '" + o.output + "'");
    for (size_t i = 0; i < gauges.size(); ++i) {
      // Each instrument goes to <OUT_DIR>/<name>.png, and each path is printed on stdout as it is
      // written.
      const std::string path = (fs::path(o.output) / (gauges[i]->name() + ".png")).string();
      Write(renderer.RenderFrame(gauges[i]->frame(), o.render, &areas[i]), path);
      std::cout << path << "\n";
    }
    return Finish(panel);
  }
  // A single instrument without --panel is drawn bare; two or more, or any number with --panel, go
  // on one labelled panel picture.
  if (gauges.size() == 1 && !o.panel) {
    Write(renderer.RenderFrame(gauges[0]->frame(), o.render, &areas[0]), o.output);
  } else {
    std::vector<host::render::PanelEntry> entries;
    for (size_t i = 0; i < gauges.size(); ++i) entries.push_back({gauges[i]->name(), &gauges[i]->frame(), &areas[i]});
    Write(renderer.RenderPanel(entries, o.render), o.output);
  }
  return Finish(panel);
}

int Main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  // The options' values are checked before anything runs, with the
  // scenario commands' own checks.
  for (const std::string& problem : Setup(o, {}, true).Check()) Fail(problem);
  // The calibration and the contact sheet read the modules' records: they
  // load them in-process, as --in-process does, in a supervised child.
  if (o.in_process || o.calibration || o.sheet)
    return host::remote::Supervise(
        "gauge-render", [&] { return host::files::FinishOutput(Draw(o)); }, o.isolation.answer_seconds);
  // The default path: Draw has each module isolated in a process of its own, so no supervising
  // child is needed.
  return Draw(o);
}

}  // namespace

int main(int argc, char** argv) {
  // Called first, before the options are parsed; the status from Main then passes through
  // FinishOutput on the way out.
  host::files::StartTool("gauge-render");
  return host::files::FinishOutput(Main(argc, argv));
}
