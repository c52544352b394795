// What the tools that run modules in processes of their own (gauge-run,
// gauge-render, gauge-workbench) read from their command lines about those
// processes, read one way, and the isolation settings made of it.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "module_process.h"
#include "numbers.h"
#include "remote_gauge.h"
#include "tool_defaults.h"

namespace host {

struct ToolIsolation {
  bool gau = false;  // the shipped NAME.gau files, each in the Windows module host under Wine
  double answer_seconds = ANSWER_SECONDS;
  std::vector<std::string> module_limits;  // --module-limit NAME=VALUE, each checked, in order

  // Reads args[i] (and its value, moving i past it) when it is
  // --answer-seconds or --module-limit; false for any other word. Throws
  // std::invalid_argument, with a message for people, for a bad value.
  bool Take(const std::vector<std::string>& args, size_t& i) {
    const std::string& a = args[i];
    if (a != "--answer-seconds" && a != "--module-limit") return false;
    if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
    const std::string& v = args[++i];
    if (a == "--answer-seconds") {
      const auto s = ParseDecimal(v);
      if (!s || !(*s > 0 && *s <= MAX_ANSWER_SECONDS))
        throw std::invalid_argument("--answer-seconds expects a number of seconds above 0 (at most " +
                                    FormatNumber(MAX_ANSWER_SECONDS) + "), not '" + v + "'");
      answer_seconds = *s;
    } else {
      remote::ProcessLimits check;
      if (std::string problem = remote::SetLimit(check, v); !problem.empty())
        throw std::invalid_argument("--module-limit " + problem);
      module_limits.push_back(v);
    }
    return true;
  }

  // The settings of the module processes: `module_host` runs a native
  // module; with gau, Wine's launcher runs the Windows one.
  IsolationOptions Options(const std::string& module_host, const std::string& wine_run, const std::string& wine_prefix,
                           const std::string& module_host_exe) const {
    IsolationOptions o;
    o.module_host = module_host;
    if (gau) o = WineIsolation(wine_run, wine_prefix, module_host_exe);
    o.answer_seconds = answer_seconds;
    for (const std::string& limit : module_limits) remote::SetLimit(o.limits, limit);  // checked by Take
    return o;
  }

 private:
  static std::optional<double> ParseDecimal(const std::string& v) {
    size_t used = 0;
    double s = 0;
    try {
      s = std::stod(v, &used);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (used != v.size()) return std::nullopt;
    return s;
  }
};

}  // namespace host
