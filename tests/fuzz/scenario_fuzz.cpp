// Fuzz target for the scenario reader: the input is a scenario file. It is
// parsed and, when it parses, run against a panel host from the build's
// module folder. A malformed scenario must end in a ScenarioError (the one
// error a scenario reports); any other exception, a crash, a sanitizer report
// or a hang is a finding. Faults the host reports are not findings here: a
// scenario may call the routines in any order on purpose, and the host's
// reports are how it tells the author.
//
// Two limits belong to the harness, not the runner: modules load only by
// name from the module folder (no paths), and scenarios that ask for more
// than a few thousand cycles (`cycle 10000000`, `at 1e9`) are cut short
// before the command that would exceed the budget.
#include <cmath>
#include <cstdio>
#include <string>

#include "harness.h"
#include "scenario.h"

namespace {

constexpr double CYCLE_BUDGET = 3000.0;  // module cycles per input
constexpr size_t MAX_SCENARIO_BYTES = 16 * 1024;

// Drops the commands from the first one that would load by path or take the
// panel past the cycle budget.
void Limit(host::Scenario& s) {
  double time = 0.0, rate = 18.0, cycles = 0.0;
  const double modules = static_cast<double>(fuzz::Instruments().size());
  for (size_t i = 0; i < s.commands.size(); ++i) {
    const auto& w = s.commands[i].words;
    auto number = [&](size_t at) { return at < w.size() ? host::ParseNumber(w[at]) : std::nullopt; };
    bool cut = false;
    if (w[0] == "load") {
      cut = w[1].find_first_of("/\\") != std::string::npos;
    } else if (w[0] == "rate") {
      if (auto v = number(1); v && *v >= 0.1 && *v <= 1000) rate = *v;
    } else if (w[0] == "advance") {
      if (auto v = number(1); v && std::isfinite(*v) && *v >= 0) time += *v;
    } else if (w[0] == "at") {
      if (auto v = number(1); v && std::isfinite(*v) && *v > time) {
        // A count of cycles that could never be run is left to the runner,
        // which must refuse it (not loop, not overflow).
        double n = (*v - time) * rate;
        if (n < 1e18) cycles += n * modules;
        time = *v;
      }
    } else if (w[0] == "cycle") {
      // The runner refuses counts above ten million itself.
      if (auto v = number(1); v && *v > 0 && *v <= 1e7)
        cycles += *v * modules;
      else if (w.size() == 1)
        cycles += modules;
    }
    if (cut || cycles > CYCLE_BUDGET) {
      s.commands.resize(i);
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<fuzz::ModuleReset> resets = [] {
    std::vector<fuzz::ModuleReset> r;
    for (const auto& i : fuzz::Instruments()) r.emplace_back(fuzz::ModulePath(i));
    return r;
  }();
  if (size > MAX_SCENARIO_BYTES) return 0;
  for (const auto& r : resets) r.Restore();

  std::string text(reinterpret_cast<const char*>(data), size);
  host::Scenario scenario;
  try {
    scenario = host::Scenario::Parse(text, "fuzz.scn");
  } catch (const host::ScenarioError&) {
    return 0;
  }
  Limit(scenario);

  // The modules stay mapped for the whole process (see ModuleReset).
  static host::BitmapCache bitmaps;
  host::PanelHost host;
  host.trace().enabled = false;
  host.UseBitmapCache(&bitmaps);
  host::ScenarioOptions options;
  options.module_dir = fuzz::ModuleDir();
  host::ScenarioRunner runner(host, std::move(scenario), options);
  try {
    runner.RunUntil();
  } catch (const host::ScenarioError&) {
    // The scenario's own error: a clear message, the run stops there.
  }
  return 0;
}
