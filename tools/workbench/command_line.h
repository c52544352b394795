// The workbench's command line: its options, read one way, and its --help.
#pragma once

#include <string>
#include <vector>

#include "defaults.h"
#include "tool_isolation.h"

namespace workbench {

struct CommandLine {
  std::string host = kDefaultListenAddress;
  int port = kDefaultPort;
  std::string module_dir;          // empty: the build's modules folder
  std::string scenario_file;       // empty: the built-in flight
  std::string layout_file;         // empty: the instruments side by side
  double rate = kDefaultTickRate;  // panel cycles per second
  bool isolate = true;             // each module in a process of its own
  // --gau (the shipped .gau files under Wine), --answer-seconds and
  // --module-limit, read as every tool reads them.
  host::ToolIsolation isolation;
  bool help = false;
};
// Throws std::invalid_argument with a message for people.
CommandLine ParseCommandLine(const std::vector<std::string>& args);
// What --help prints.
std::string Usage();

}  // namespace workbench
