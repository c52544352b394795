// What the workbench asks of a scenario before it runs one, and how it
// runs a scenario written for a panel of its own on its panel. Holds no
// state that changes: its checks read the command table (host/scenario/scenario.h)
// and the module folder, so it needs no lock.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "scenario.h"

namespace workbench {

class ScenarioPolicy {
 public:
  ScenarioPolicy(std::string module_dir, std::string module_suffix)
      : module_dir_(std::move(module_dir)), module_suffix_(std::move(module_suffix)) {}

  // What in the scenario lies beyond the workbench's limits: the page's
  // limits of the command table, and modules only from the module folder
  // (`user_named`: the scenario the user named on the command line, whose
  // `load` lines may name any file).
  std::vector<host::ScenarioProblem> CheckLimits(const host::Scenario& s, bool user_named = false) const;

  // The scenario as the panel runs it: the modules it loads and starts
  // that are `preloaded` are already there, and what it does to "the"
  // module it does to the one module it loads.
  static host::Scenario Adapt(const host::Scenario& s, const std::set<std::string>& preloaded);

  // Adds problems in line order; with `only_new_lines`, only those on a
  // line that has none yet (a name's problem says more than a word's).
  static void AddProblems(std::vector<host::ScenarioProblem>& to, const std::vector<host::ScenarioProblem>& more,
                          bool only_new_lines = false);
  // Throws ScenarioRejected with every problem, when there is one.
  static void Refuse(const std::string& name, std::vector<host::ScenarioProblem> problems);

 private:
  std::string module_dir_, module_suffix_;
};

}  // namespace workbench
