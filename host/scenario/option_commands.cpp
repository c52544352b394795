/*
 * Turns the five command-line options into the words of scenario commands, each kept with the
 * option text it came from. Scenario::Add checks the shape of these commands and names that option
 * in any error. Take sorts the commands into lists by kind. AddSettings then appends the values
 * and failures, and AddRun appends the writes, the cycles and the clicks.
 */
#include "option_commands.h"

#include <stdexcept>

namespace host {

namespace {

// "A=B" (or "A,B") in two, neither side empty.
std::pair<std::string, std::string> SplitAt(const std::string& option, const std::string& value, char sep,
                                            const char* form) {
  // Splits at the first separator, so "A=B=C" gives "A" and "B=C". An empty side, as in "ALT=" or
  // "=5", is refused.
  const size_t at = value.find(sep);
  if (at == std::string::npos || at == 0 || at + 1 == value.size())
    throw std::invalid_argument(option + " expects " + form + ", not '" + value + "'");
  return {value.substr(0, at), value.substr(at + 1)};
}

}  // namespace

bool OptionCommands::Names(const std::string& option) {
  return option == "--set" || option == "--fail" || option == "--write" || option == "--click" || option == "--cycles";
}

void OptionCommands::Take(const std::string& option, const std::string& value) {
  const std::string source = option + " " + value;
  if (option == "--set") {
    auto [var, v] = SplitAt(option, value, '=', "VAR=VALUE");
    sets.push_back({{"set", var, v}, source});
  } else if (option == "--fail") {
    // --fail can only switch a failure on.
    failures.push_back({{"fail", value, "on"}, source});
  } else if (option == "--write") {
    auto [name, v] = SplitAt(option, value, '=', "NAME=VALUE");
    writes.push_back({{"write", name, v}, source});
  } else if (option == "--click") {
    auto [x, y] = SplitAt(option, value, ',', "X,Y");
    clicks.push_back({{"click", x, y}, source});
  } else if (option == "--cycles") {
    // Each --cycles replaces the one before it, so only the last counts.
    cycles = Command{{"cycle", value}, source};
  } else {
    throw std::invalid_argument("'" + option + "' is not a scenario command's option");
  }
}

void OptionCommands::AddSettings(Scenario& s) const {
  // All values are added before any failure, whatever order the options were given in.
  for (const auto& [words, option] : sets) s.Add(words, option);
  for (const auto& [words, option] : failures) s.Add(words, option);
}

void OptionCommands::AddRun(Scenario& s, long default_cycles) const {
  for (const auto& [words, option] : writes) s.Add(words, option);
  if (cycles) {
    s.Add(cycles->first, cycles->second);
  } else {
    // The default count is recorded as though "--cycles N" had been given, so any error about it
    // still names an option.
    const std::string n = std::to_string(default_cycles);
    s.Add({"cycle", n}, "--cycles " + n);
  }
  for (const auto& [words, option] : clicks) {
    s.Add(words, option);
    // Each click is followed by one cycle, so the panel runs its routines after every click.
    s.Add({"cycle"}, option);
  }
}

}  // namespace host
