// gauge-run as a check: every `expect` line is checked, each failure named
// with its line, a summary ends the output and any failure fails the run.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::string out, err;
};

ToolRun GaugeRun(const std::string& scenario_text) {
  const fs::path dir = fs::temp_directory_path() / ("gauge_run_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path scn = dir / "t.scn", err = dir / "stderr.txt";
  std::ofstream(scn) << scenario_text;
  const std::string command =
      std::string(GAUGE_RUN) + " --no-trace --modules " + GAUGE_MODULE_DIR + " " + scn.string() + " 2>" + err.string();
  ToolRun r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, p)) r.out += buffer;
  const int s = pclose(p);
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  std::ifstream e(err);
  r.err.assign(std::istreambuf_iterator<char>(e), {});
  fs::remove_all(dir);
  return r;
}

// The last line of the text.
std::string LastLine(const std::string& text) {
  const size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  const size_t start = text.find_last_of('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

const char* const kSetUp = "load Qx.Morvane.Rpm\nstart\nset engine_left 14895\ncycle\n";  // lines 1-4

TEST(GaugeRunExpectations, EveryLineIsCheckedAndTheRunEndsWithASummary) {
  const struct {
    const char* id;
    std::string lines;  // after kSetUp, from line 5
    int status;
    const char* summary;
    std::vector<std::string> failures;  // on stderr, each with its line
  } cases[] = {
      {"all_pass", "expect var engine_left 14895\nexpect events 0\n", 0, "t.scn: 2 passed, 0 failed", {}},
      {"two_fail_and_the_run_goes_on",
       "expect var engine_left 14895\nexpect var engine_left 1\nexpect events 3\nexpect var engine_left 14895\n",
       1,
       "t.scn: 2 passed, 2 failed",
       {"t.scn:6: variable engine_left is 14895, expected 1", "t.scn:7: 0 key events so far, expected 3"}},
      // A command that cannot run stops the run (status 2): what it did not
      // reach is counted.
      {"stopped",
       "expect var engine_left 2\nat 5\nat 1\nexpect events 0\nexpect events 0\n",
       2,
       "t.scn: 0 passed, 1 failed, 2 not checked (the run stopped before them)",
       {"t.scn:5: variable engine_left is 14895, expected 2", "t.scn:7: 'at 1' lies before"}},
  };
  for (const auto& c : cases) {
    const ToolRun r = GaugeRun(std::string(kSetUp) + c.lines);
    EXPECT_EQ(r.status, c.status) << c.id << "\n" << r.out << r.err;
    EXPECT_EQ(LastLine(r.out), c.summary) << c.id << "\n" << r.out;
    for (const std::string& f : c.failures) EXPECT_NE(r.err.find(f), std::string::npos) << c.id << ": " << r.err;
  }
}

}  // namespace
