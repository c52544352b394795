// gauge-render and gauge-run run each module in a process of their own by
// default: the same picture as in-process; a module that dies, or is hostile
// to the tool, is a named fault while the six good ones trace as without
// it; nothing a module does takes the exit status out of 0, 1 and 2, with
// its modules in-process too; nothing of a module outlives the tool.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kSix = {"ZT.KV-001", "VAZO_DUAL_DME",  "VAZO_HOEHE_FEIN",
                                       "pyr.bkv-3", "Qx.Morvane.Rpm", "Qx.Morvane.Radalt"};

struct Ran {
  int status;
  std::string out;
};

Ran Shell(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, ""};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Faulty(const std::string& name) { return std::string(FAULTY_MODULE_DIR) + "/" + name + ".so"; }

// Module processes carry a mark in their environment, from the tool that
// started them: those still running are what the tool left behind.
const char* const kMark = "GAUGE_TOOLS_TEST_MARK";

std::vector<pid_t> Marked(const std::string& mark) {
  std::vector<pid_t> out;
  const std::string entry = std::string(kMark) + "=" + mark + '\0';
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string id = e.path().filename();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    if (Bytes(e.path() / "environ").find(entry) != std::string::npos) out.push_back(std::stoi(id));
  }
  return out;
}

template <class Condition>
bool WaitFor(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // only a hang misses it
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(IsolatedTools, RenderDrawsThePanelAsInProcess) {
  fs::path dir = testing::TempDir();
  std::string args = std::string(" --panel --set altitude=3000 --set heading=275 --modules ") + GAUGE_MODULE_DIR;
  Ran a = Shell(std::string(GAUGE_RENDER) + " --in-process" + args + " -o " + (dir / "in.png").string());
  Ran b = Shell(std::string(GAUGE_RENDER) + args + " -o " + (dir / "isolated.png").string());
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(b.status, 0) << b.out;
  std::string x = Bytes(dir / "in.png"), y = Bytes(dir / "isolated.png");
  EXPECT_GT(x.size(), 1000u);
  EXPECT_TRUE(x == y) << "the pictures differ";
}

// The exit status, whatever the module does and wherever it runs: a module
// that ends its process (with status 0 or 3, past the tool's clean-up),
// crashes or hangs is status 1 with a line naming it; a file cut short
// that cannot be loaded is status 2. The picture is drawn all the same.
TEST(IsolatedTools, TheExitStatusIsTheTools) {
  const fs::path dir = fs::path(testing::TempDir()) / ("status-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string good = std::string(GAUGE_MODULE_DIR) + "/ZT.KV-001.so";
  const std::string whole = Bytes(good);
  std::ofstream(dir / "cut.so", std::ios::binary) << whole.substr(0, whole.size() / 3);
  const std::string cut = (dir / "cut.so").string();
  const std::string run = std::string(GAUGE_RUN) + " --no-trace --answer-seconds 5 ";
  const std::string render = std::string(GAUGE_RENDER) + " --panel -o " + (dir / "out.png").string() + " ";
  const struct {
    std::string command;
    int status;
    const char* says;
    bool drawn;  // the picture is written
  } cases[] = {
      {run + Faulty("ends_process_cleanly"), 1, "FAULT ends_process_cleanly: module process exited with status 0",
       false},
      {run + "--in-process " + Faulty("ends_process_cleanly"), 1,
       "a module ended the run: the process exited with status 0", false},
      {run + Faulty("exit_called"), 1, "module process exited with status 3 in update_routine", false},
      {run + "--in-process " + Faulty("exit_called"), 1,
       "a module ended the run: the process exited with status 3 in exit_called: update_routine, root/0 "
       "update_callback",
       false},
      {run + "--in-process " + Faulty("endless_loop"), 1,
       "a module did not return within 5 s (in endless_loop: ", false},
      {run + Faulty("null_dereference"), 1, "module process", false},
      {run + cut, 2, "cut.so: cannot load: the file is cut short", false},
      {run + "--in-process " + cut, 2, "cut.so: cannot load: the file is cut short", false},
      {render + good + " " + Faulty("ends_process_cleanly"), 1,
       "fault in ends_process_cleanly: module process exited with status 0", true},
      {render + "--in-process " + good + " " + Faulty("ends_process_cleanly"), 1,
       "a module ended the run: the process exited with status 0", false},
      {render + good + " " + cut, 2, "cut.so: cannot load: the file is cut short", false},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "out.png");
    Ran r = Shell(c.command);
    EXPECT_EQ(r.status, c.status) << c.command << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.command << "\n" << r.out;
    EXPECT_EQ(fs::exists(dir / "out.png"), c.drawn) << c.command;
  }
  fs::remove_all(dir);
}

// The six's lines of a trace, in order.
std::vector<std::string> SixLines(const std::string& trace) {
  std::vector<std::string> out;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);)
    for (const auto& name : kSix)
      if (line.rfind(name + ":", 0) == 0) out.push_back(line);
  return out;
}

struct Hostile {
  const char* module;
  const char* fault;  // part of its fault in gauge-run's output
  const char* options = "";
  const char* also = nullptr;  // another part of its output, if any
};

class HostileBesideSix : public testing::TestWithParam<Hostile> {};

// Each hostile module loaded after the six, in a scenario: named, the six's
// trace as without it, status 1, and nothing of it left once gauge-run ends:
// no process, no file in $HOME.
TEST_P(HostileBesideSix, IsNamedAndTheSixTraceAsWithoutIt) {
  const Hostile& h = GetParam();
  const fs::path dir = fs::path(testing::TempDir()) / ("hostile-" + std::to_string(getpid()) + "-" + h.module);
  fs::create_directories(dir / "home");
  std::string six;
  for (const auto& name : kSix) six += "load " + name + "\n";
  std::ofstream(dir / "six.scn") << six << "start\ncycle 3\n";
  std::ofstream(dir / "seven.scn") << six << "load " << Faulty(h.module) << "\nstart\ncycle 3\n";
  const std::string mark = std::to_string(getpid()) + "-" + h.module;
  const std::string run = std::string(kMark) + "=" + mark + " HOME=" + (dir / "home").string() + " " + GAUGE_RUN +
                          " --answer-seconds 5 --modules " + GAUGE_MODULE_DIR + " " + h.options + " ";
  Ran alone = Shell(run + (dir / "six.scn").string());
  Ran beside = Shell(run + (dir / "seven.scn").string());
  ASSERT_EQ(alone.status, 0) << alone.out;
  EXPECT_EQ(beside.status, 1) << beside.out.substr(0, 4000);
  EXPECT_NE(beside.out.find(std::string("FAULT ") + h.module + ": "), std::string::npos) << beside.out.substr(0, 4000);
  EXPECT_NE(beside.out.find(h.fault), std::string::npos) << beside.out.substr(0, 4000);
  if (h.also) {
    EXPECT_NE(beside.out.find(h.also), std::string::npos) << beside.out.substr(0, 4000);
  }
  EXPECT_EQ(SixLines(alone.out), SixLines(beside.out));
  EXPECT_TRUE(Marked(mark).empty()) << "module processes left running";
  EXPECT_TRUE(fs::is_empty(dir / "home")) << "a module wrote in $HOME";
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, HostileBesideSix,
    testing::Values(Hostile{"endless_loop", "module process did not answer within 5 s (an endless loop?)"},
                    Hostile{"alive_after_quit", "module process did not end within 2 s and was killed in unload"},
                    Hostile{"starts_processes", "refuses: clone (starting a process)"},
                    Hostile{"allocates_without_end", "exceeded its memory limit of 32 MiB", "--module-limit memory=32"},
                    Hostile{"floods_trace", "more than 10000 trace lines in one answer"},
                    Hostile{"floods_faults", "more than 100 faults in one answer"},
                    Hostile{"floods_output", "printed more than 1024 KiB in one call"},
                    Hostile{"forges_long_lines", "xxxxxxxx ... [cut: 1048576 bytes]", "",
                            "module process sent more than it was asked for"},
                    Hostile{"stops_parent", "refuses: kill (signalling another process)"},
                    Hostile{"signals_parent", "refuses: kill (signalling another process)"},
                    Hostile{"writes_home", "refuses: openat (opening a file for writing)"}),
    [](const testing::TestParamInfo<Hostile>& info) { return std::string(info.param.module); });

// A module process ends with the tool that started it, even while its
// module loops (and so never reads that the channel is gone).
TEST(IsolatedTools, AModuleProcessEndsWithItsTool) {
  const std::string mark = std::to_string(getpid()) + "-ends-with-its-tool";
  const pid_t tool = fork();
  ASSERT_GE(tool, 0);
  if (tool == 0) {
    setenv(kMark, mark.c_str(), 1);
    std::freopen("/dev/null", "w", stdout);
    // Its deadline and CPU time as long as the test takes: only the tool's end ends it.
    execl(GAUGE_RUN, "gauge-run", "--answer-seconds", "600", "--module-limit", "cpu=3600",
          Faulty("endless_loop").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Looping: its process has spent CPU time in the module.
  auto looping = [&] {
    for (pid_t pid : Marked(mark)) {
      if (pid == tool) continue;
      std::istringstream stat(Bytes("/proc/" + std::to_string(pid) + "/stat")
                                  .substr(Bytes("/proc/" + std::to_string(pid) + "/stat").rfind(')') + 2));
      std::string field;
      long ticks = 0;
      for (int i = 3; i <= 15 && stat >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stol(field);
      if (ticks >= sysconf(_SC_CLK_TCK) / 5) return true;
    }
    return false;
  };
  const bool started = WaitFor(looping);
  kill(tool, SIGKILL);
  waitpid(tool, nullptr, 0);
  ASSERT_TRUE(started) << "the module did not loop";
  const bool ended = WaitFor([&] { return Marked(mark).empty(); });  // the tool is reaped: only what it left
  for (pid_t left : Marked(mark)) kill(left, SIGKILL);
  EXPECT_TRUE(ended) << "the module process outlived its tool";
}

}  // namespace
