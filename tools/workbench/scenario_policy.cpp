#include "scenario_policy.h"

#include <algorithm>
#include <filesystem>

#include "files.h"
#include "module_files.h"
#include "workbench.h"

namespace workbench {

namespace fs = std::filesystem;

// What the workbench runs of a scenario, checked before anything of it
// runs: modules come only from the module folder (a page must not be able
// to load a library from anywhere on disk: its start-up code would run in
// here), as the kernel resolves the path (module_files.h), and no scenario
// holds the host for long or floods the logs. Messages name the rule,
// never whether a file exists.
std::vector<host::ScenarioProblem> ScenarioPolicy::CheckLimits(const host::Scenario& s, bool user_named) const {
  std::vector<host::ScenarioProblem> problems = host::CheckPageLimits(s);
  if (user_named) return problems;
  const fs::path folder = fs::absolute(module_dir_).lexically_normal();
  for (const auto& c : s.commands) {
    const host::ScenarioCommandInfo* e = host::FindScenarioCommand(c.words[0]);
    if (!e || !e->loads) continue;
    const std::string& word = c.words[*host::ModuleWord(c)];
    const bool named = word.find('/') == std::string::npos && word.find('\\') == std::string::npos;
    const auto name = named ? std::optional(word + module_suffix_) : NameInModuleFolder(module_dir_, word);
    if (!name || LeadsOutOfModuleFolder(module_dir_, *name))
      problems.push_back(
          {c.line, host::files::Printable("the workbench loads modules only from its module folder " + folder.string() +
                                          ": give the module's name (load NAME) or a path in that folder")});
  }
  std::stable_sort(problems.begin(), problems.end(), [](const auto& a, const auto& b) { return a.line < b.line; });
  return problems;
}

// A scenario written for a panel of its own, run on the workbench's panel:
// the modules it loads and starts are already there, and what it does to
// "the" module (unnamed clicks, routines, element paths) it does to the one
// module it loads.
host::Scenario ScenarioPolicy::Adapt(const host::Scenario& s, const std::set<std::string>& preloaded) {
  auto is_load = [](const host::ScenarioCommand& c) {
    const host::ScenarioCommandInfo* e = host::FindScenarioCommand(c.words[0]);
    return e && e->loads;
  };
  std::vector<std::string> loaded;  // every module the scenario names in `load`
  for (const auto& c : s.commands)
    if (is_load(c)) loaded.push_back(host::ModuleName(c.words[*host::ModuleWord(c)]));

  host::Scenario out;
  out.name = s.name;
  std::vector<std::string> extra_pending;  // loaded by the scenario, not started yet
  for (const auto& c : s.commands) {
    const host::ScenarioCommandInfo* e = host::FindScenarioCommand(c.words[0]);
    const auto named_at = host::ModuleWord(c);
    if (is_load(c)) {
      std::string stem = host::ModuleName(c.words[*named_at]);
      if (preloaded.count(stem)) continue;
      extra_pending.push_back(stem);
      out.commands.push_back(c);
      continue;
    }
    // Bringing up a module the panel runs already is done; bringing up
    // "every" module starts those the scenario loaded and no other.
    if (e && e->startup) {
      if (named_at && preloaded.count(c.words[*named_at])) continue;
      if (named_at) {
        out.commands.push_back(c);
      } else if (c.words[0] == "start") {
        for (const std::string& name : extra_pending) out.commands.push_back({c.line, {"start", name}});
        extra_pending.clear();
      }
      continue;
    }
    // Commands that act on every module unless named, and elements named
    // without their module, act in a scenario of one instrument on that
    // instrument only: the rest of the panel runs on.
    host::ScenarioCommand named = c;
    if (loaded.size() == 1) {
      if (auto at = host::ElementWord(c); at && c.words[*at].find(':') == std::string::npos)
        named.words[*at] = loaded[0] + ":" + c.words[*at];
      else if (auto slot = host::NameSlot(c))
        named.words.insert(named.words.begin() + static_cast<std::ptrdiff_t>(*slot), loaded[0]);
    }
    out.commands.push_back(std::move(named));
  }
  return out;
}

void ScenarioPolicy::AddProblems(std::vector<host::ScenarioProblem>& to, const std::vector<host::ScenarioProblem>& more,
                                 bool only_new_lines) {
  for (const host::ScenarioProblem& p : more) {
    const bool line_has_one = std::any_of(to.begin(), to.end(), [&](const auto& q) { return q.line == p.line; });
    if (only_new_lines && line_has_one) continue;
    to.push_back(p);
  }
  std::stable_sort(to.begin(), to.end(), [](const auto& a, const auto& b) { return a.line < b.line; });
}

void ScenarioPolicy::Refuse(const std::string& name, std::vector<host::ScenarioProblem> problems) {
  if (problems.empty()) return;
  std::string message;
  for (const auto& p : problems)
    message += (message.empty() ? "" : "\n") + name + (p.line ? ":" + std::to_string(p.line) : "") + ": " + p.message;
  throw ScenarioRejected(message, std::move(problems));
}

}  // namespace workbench
