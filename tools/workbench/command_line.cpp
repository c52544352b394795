/*
 * Builds the workbench's --help text and turns the argument list into a CommandLine. Usage fills
 * the {PORT} and rate marks of its raw text itself; marks such as {ANSWER_SECONDS} are not filled
 * here and pass on to host::FillToolHelp, after which the scenario commands' help is appended.
 * ParseCommandLine walks the arguments once, left to right, so a later option overrides an earlier
 * one of the same kind. Arguments the loop does not know are offered to the isolation settings
 * before being refused, and the one rule that joins two options is checked only after the whole
 * list is read.
 */
#include "command_line.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "numbers.h"
#include "scenario.h"

namespace workbench {

std::string Usage() {
  std::string text = R"(Usage: gauge-workbench [options]

Runs the instruments of the module folder (those with a profile in their
panel order, then the others by name) in the emulated panel host and serves
a page that shows them live: fly the built-in flight or a scenario of your
own, set the simulation values by hand, click the instruments, tune the
radios through the named variables, switch failures and night lighting, and
watch the key events, the faults and the host's trace. A module whose file is rebuilt is
reloaded while the simulation goes on.

It answers only requests addressed to it (Host) from its own page (Origin,
Sec-Fetch-Site; changes as JSON only) that carry the secret each start
draws and puts only into that page, lets the page's scenarios load
modules only from the module folder, and refuses scenarios beyond its limits
(below, after the scenario commands) and beyond 1 MB of text.

Options:
  --port N          port to listen on (default {PORT}; 0 takes a free one)
  --host ADDR       address to listen on (default 127.0.0.1). Anything but
                    a loopback address lets other machines drive the panel.
  --modules DIR     folder of the module files NAME.so (default: the
                    build's modules folder); the only folder scenarios may
                    load modules from
  --scenario FILE   fly this scenario instead of the built-in flight (its
                    'load' lines may name any file)
  --layout FILE     show the panel as this layout file lays it out (see
                    host/scenario/layout.h): the instruments it names, from the
                    module folder, each at its place and width over its
                    background
  --rate HZ         simulation rate: panel cycles per second (default {RATE},
                    from {MINRATE} to {MAXRATE})
  --isolate         run each module in a process of its own (the default):
                    a module that crashes, exits, throws or hangs stops
                    only its instrument, which shows the fault and can be
                    restarted (or is, when its file is rebuilt)
  --in-process      load the modules into the workbench's own process
  --gau             fly the shipped NAME.gau files (module folder: the
                    Windows build's), each in the Windows module host under
                    Wine (starting takes seconds per module)
  --answer-seconds S  a module process that has not answered a call after
                    S seconds hangs (default {ANSWER_SECONDS})
  --module-limit NAME=VALUE
                    a limit of the module processes, repeatable: memory=MIB
                    (default {MEMORY_MIB}), cpu=SECONDS of CPU time a call may take
                    ({CPU_SECONDS}), output=KIB a call may print ({OUTPUT_KIB}), file-size=MIB
                    ({FILE_SIZE_MIB}); a module process past one is a fault naming it
  -h, --help        this text
)";
  // Replaces only the first copy of a mark, so each mark filled here must appear in the text: a
  // missing one makes find return npos and replace throw std::out_of_range, and a second copy
  // would stay unfilled.
  auto put = [&](const std::string& mark, const std::string& value) {
    text.replace(text.find(mark), mark.size(), value);
  };
  put("{PORT}", std::to_string(kDefaultPort));
  put("{RATE}", host::FormatNumber(kDefaultTickRate));
  put("{MINRATE}", host::FormatNumber(kMinTickRate));
  put("{MAXRATE}", host::FormatNumber(kMaxTickRate));
  return host::FillToolHelp(text) + "\nScenario commands:\n" + host::ScenarioCommandHelp();
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine c;
  // Returns the argument after the option and advances i past it, so the loop does not read it
  // again as an option; an option given last, e.g. ["--port"], throws "--port needs a value".
  auto value = [&](size_t& i) -> const std::string& {
    if (i + 1 >= args.size()) throw std::invalid_argument(args[i] + " needs a value");
    return args[++i];
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      c.help = true;
    } else if (a == "--port") {
      const std::string& v = value(i);
      // used stays 0 when stoi throws (no digits, or beyond int), so the check below refuses;
      // "8080x" stops after 4 of 5 characters and is refused too, as is "-1" by the range test.
      size_t used = 0;
      int port = -1;
      try {
        port = std::stoi(v, &used);
      } catch (const std::exception&) {
      }
      // 0 is accepted here and passed on as is.
      if (used != v.size() || port < 0 || port > 65535)
        throw std::invalid_argument("--port expects a number from 0 to 65535, not '" + v + "'");
      c.port = port;
    } else if (a == "--host") {
      c.host = value(i);
      // An empty address is refused at once rather than left for the server to fail on.
      if (c.host.empty()) throw std::invalid_argument("--host needs an address");
    } else if (a == "--modules") {
      c.module_dir = value(i);
    } else if (a == "--scenario") {
      c.scenario_file = value(i);
    } else if (a == "--layout") {
      c.layout_file = value(i);
    } else if (a == "--rate") {
      const std::string& v = value(i);
      // The negated range test also refuses a NaN, for which both comparisons are false.
      const auto rate = host::ParseNumber(v);
      if (!rate || !(*rate >= kMinTickRate && *rate <= kMaxTickRate))
        throw std::invalid_argument("--rate expects a number of cycles per second from " +
                                    host::FormatNumber(kMinTickRate) + " to " + host::FormatNumber(kMaxTickRate) +
                                    ", not '" + v + "'");
      c.rate = *rate;
    } else if (a == "--isolate") {
      // --isolate and --in-process set the same field, so whichever comes last wins.
      c.isolate = true;
    } else if (a == "--in-process") {
      c.isolate = false;
    } else if (a == "--gau") {
      // Only marks the wish; whether it fits with --in-process is decided after the loop.
      c.isolation.gau = true;
    } else if (c.isolation.Take(args, i)) {
      // --answer-seconds, --module-limit
    } else {
      // Reached only when the isolation settings did not claim the argument either.
      throw std::invalid_argument("unknown argument '" + a + "'");
    }
  }
  // Checked after the loop, so the order does not matter: "--gau --in-process" and "--in-process
  // --gau" are both refused, while "--in-process --isolate --gau" passes.
  if (c.isolation.gau && !c.isolate)
    throw std::invalid_argument("--gau runs the modules under Wine: not with --in-process");
  return c;
}

}  // namespace workbench
