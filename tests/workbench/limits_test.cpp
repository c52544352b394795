// One set of scenario limits: a line that one tool refuses, every tool
// refuses, with the same words; where the workbench is stricter, its limit
// is the one its command lists (and --help shows), and the other tools run
// the line.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "numbers.h"
#include "scenario.h"
#include "tool_defaults.h"
#include "workbench.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::string err;
};

// A tool run on a scenario file, its modules in its own process (the
// lines here need none of its isolation).
ToolRun RunTool(const std::string& tool_command, const std::string& text) {
  const fs::path dir = fs::temp_directory_path() / ("limits_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path scn = dir / "t.scn", err = dir / "stderr.txt";
  std::ofstream(scn) << text;
  std::string command = tool_command;
  command.replace(command.find("SCN"), 3, scn.string());
  if (const size_t out = command.find("OUT"); out != std::string::npos) command.replace(out, 3, (dir / "out").string());
  command += " >/dev/null 2>" + err.string();
  ToolRun r;
  const int s = std::system(command.c_str());
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  std::ifstream e(err);
  r.err.assign(std::istreambuf_iterator<char>(e), {});
  fs::remove_all(dir);
  return r;
}

// A tool's --help, as it prints it.
std::string Help(const std::string& tool) {
  const fs::path out = fs::temp_directory_path() / ("limits_help_" + std::to_string(::getpid()));
  const int s = std::system((tool + " --help >" + out.string()).c_str());
  EXPECT_TRUE(WIFEXITED(s) && WEXITSTATUS(s) == 0) << tool;
  std::ifstream in(out);
  std::string text(std::istreambuf_iterator<char>(in), {});
  fs::remove(out);
  return text;
}

// The workbench's answer to the same text from its page: "" when it takes it.
std::string WorkbenchRefusal(const std::string& text) {
  workbench::Options o;
  o.module_dir = GAUGE_MODULE_DIR;
  o.modules = {"ZT.KV-001"};
  o.watch_modules = false;
  o.playing = false;
  workbench::Workbench wb(o);
  try {
    wb.LoadScenario("t.scn", text);
  } catch (const workbench::ScenarioRejected& e) {
    return e.what();
  }
  return "";
}

enum class Kept { Everywhere, InTheWorkbenchOnly, Nowhere };

struct Case {
  const char* line;  // line 3, after "load ZT.KV-001\nstart\n"
  Kept refused;
  const char* message;  // a part of each refusal
};

TEST(ScenarioLimits, AreTheSameInEveryToolAndThePagesOwnAreListed) {
  const Case cases[] = {
      {"at -3", Kept::Everywhere, "simulated time starts at 0"},
      {"at 0", Kept::Nowhere, ""},
      {"advance -1", Kept::Everywhere, "time cannot go backwards"},
      {"advance 36001", Kept::InTheWorkbenchOnly, "at most 36000 seconds"},
      {"rate 0.05", Kept::Everywhere, "the rate must lie between 0.1 and 1000"},
      {"rate 0.5", Kept::InTheWorkbenchOnly, "whole rates from 1 to 100"},
      {"rate 101", Kept::InTheWorkbenchOnly, "whole rates from 1 to 100"},
      {"rate 100", Kept::Nowhere, ""},
      {"cycle 1001", Kept::InTheWorkbenchOnly, "at most 1000 cycles"},
      {"cycle 2.5", Kept::Everywhere, "the count must be a whole number"},
      {"set altitude 1 over 40000", Kept::InTheWorkbenchOnly, "runs past 36000 seconds"},
      {"set altitude 1 over -1", Kept::Everywhere, "the ramp time must be a finite number"},
      {"fail 1001 on", Kept::Everywhere, "a failure key is a whole number from 1"},
      {"click 1.5 2", Kept::Everywhere, "whole pixel coordinates"},
  };
  const std::string gauge_run = std::string(GAUGE_RUN) + " --no-trace --modules " + GAUGE_MODULE_DIR + " SCN";
  const std::string gauge_render =
      std::string(GAUGE_RENDER) + " --modules " + GAUGE_MODULE_DIR + " --scenario SCN -o OUT";
  const std::string help = host::ScenarioCommandHelp();
  for (const Case& c : cases) {
    const std::string text = std::string("load ZT.KV-001\nstart\n") + c.line + "\n";
    const bool everywhere = c.refused == Kept::Everywhere;
    for (const std::string& tool : {gauge_run, gauge_render}) {
      const ToolRun r = RunTool(tool, text);
      EXPECT_EQ(r.status, everywhere ? 2 : 0) << tool << ": " << c.line << ": " << r.err;
      if (everywhere) {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << tool << ": " << c.line << ": " << r.err;
      }
    }
    const std::string refusal = WorkbenchRefusal(text);
    if (c.refused == Kept::Nowhere) {
      EXPECT_EQ(refusal, "") << c.line;
      continue;
    }
    EXPECT_NE(refusal.find(c.message), std::string::npos) << c.line << ": " << refusal;
    // The workbench's own limit is the one its command's entry names.
    if (c.refused == Kept::InTheWorkbenchOnly) {
      const std::string verb = std::string(c.line).substr(0, std::string(c.line).find(' '));
      const host::ScenarioCommandInfo* info = host::FindScenarioCommand(verb);
      ASSERT_NE(info, nullptr) << verb;
      EXPECT_STRNE(info->page_limit, "") << verb;
      EXPECT_NE(help.find(std::string(verb) + ": " + info->page_limit), std::string::npos) << verb;
    }
  }
}

// Every tool's help shows the settings the programs keep, from where they
// keep them: no help restates a number that could drift from the code.
TEST(ToolLimits, EveryHelpShowsTheSettingsTheProgramsKeep) {
  const std::string answer = "(default " + host::FormatNumber(host::ANSWER_SECONDS) + ")";
  // gauge-render names the limits and sends the reader to gauge-run's help.
  const std::vector<std::string> limits = {
      "(default " + std::to_string(host::MODULE_MEMORY_MIB) + "), cpu=SECONDS",
      "(" + host::FormatNumber(host::MODULE_CPU_SECONDS) + "), output=KIB a call may print (" +
          std::to_string(host::MODULE_OUTPUT_KIB) + "), file-size=MIB",
      "(" + std::to_string(host::MODULE_FILE_SIZE_MIB) + "); a module process past one",
  };
  const std::vector<std::pair<std::string, std::string>> helps = {
      {"gauge-run", Help(GAUGE_RUN)}, {"gauge-render", Help(GAUGE_RENDER)}, {"gauge-workbench", workbench::Usage()}};
  for (const auto& [tool, help] : helps) {
    EXPECT_NE(help.find(answer), std::string::npos) << tool;
    if (tool != "gauge-render") {
      for (const std::string& text : limits) EXPECT_NE(help.find(text), std::string::npos) << tool << ": " << text;
    }
    EXPECT_EQ(help.find('{'), std::string::npos) << tool << " left a setting unfilled: " << help;
  }
  for (const auto& [tool, help] : {helps[0], helps[1]}) {
    const std::string rate =
        "between " + host::FormatNumber(host::MIN_RATE) + " and " + host::FormatNumber(host::MAX_RATE);
    EXPECT_NE(help.find(rate), std::string::npos) << tool;
    EXPECT_NE(help.find("at most " + std::to_string(host::MAX_CYCLES)), std::string::npos) << tool;
    EXPECT_NE(help.find("failures (1 to " + std::to_string(host::MAX_FAILURE_KEY) + ")"), std::string::npos) << tool;
  }
}

}  // namespace
