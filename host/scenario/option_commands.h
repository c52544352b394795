// Scenario commands a tool takes as options: --set VAR=VALUE, --fail KEY,
// --write NAME=VALUE, --click X,Y and --cycles N. Each becomes the command
// a scenario would hold, kept with the option it came from, so that the
// command table checks it as it checks a scenario's line and its refusal
// names the option.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scenario.h"

namespace host {

struct OptionCommands {
  using Command = std::pair<std::vector<std::string>, std::string>;  // the words, the option
  std::vector<Command> sets, failures, writes, clicks;
  std::optional<Command> cycles;  // the last --cycles

  // Whether `option` is one of the five.
  static bool Names(const std::string& option);
  // Reads `option` with its `value`. Throws std::invalid_argument, with a
  // message for people, for an option that is not one of the five or a
  // value without its '=' or ','.
  void Take(const std::string& option, const std::string& value);

  // The values and failures, which go before start.
  void AddSettings(Scenario& s) const;
  // What runs after start: the writes, the cycles (`cycles` unless
  // --cycles gave others), then each click with a cycle after it.
  void AddRun(Scenario& s, long default_cycles) const;
};

}  // namespace host
