// The workbench with its modules in processes of their own: a module that
// dereferences null, loops for ever, exits or throws, loaded at start or by
// a live reload, stops only its instrument, whose fault the page shows; the
// flight goes on, and the instrument comes back when restarted on request or
// rebuilt. Modules hostile to the panel, each beside the six: the named
// fault, the six cycling on, nothing left behind, the workbench's memory
// within a bound; and a module stuck in a routine stalls only itself.
//
// Waits are for states, with a deadline only a hang can miss.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <httplib.h>

#include "server.h"
#include "workbench.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kModules = GAUGE_MODULE_DIR;
const std::string kFaulty = FAULTY_MODULE_DIR;
const char* const kVictim = "Qx.Morvane.Rpm";

struct Faulty {
  const char* module;
  const char* fault;  // part of what the page shows
};

class IsolatedWorkbench : public testing::TestWithParam<Faulty> {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("workbench-isolation-" + std::to_string(::getpid()) + "-" + GetParam().module);
    fs::create_directories(dir);
    for (const auto& name : workbench::DefaultModules()) Put(kModules + "/" + name + ".so", name, 60);
  }
  void TearDown() override {
    if (server) server->Stop();
    server.reset();
    wb.reset();
    fs::remove_all(dir);
  }

  // Puts `source` in the module folder as NAME.so, written `age` seconds ago.
  void Put(const std::string& source, const std::string& name, int age) {
    fs::path file = dir / (name + ".so");
    fs::copy_file(source, file, fs::copy_options::overwrite_existing);
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(age));
  }
  void Open() {
    workbench::Options o;
    o.module_dir = dir.string();
    o.playing = true;
    o.watch_modules = false;  // the test reloads itself
    o.module_host = GAUGE_MODULE_HOST;
    // Only the endless loop can miss this; the good modules answer in
    // milliseconds.
    o.answer_seconds = 10;
    wb = std::make_unique<workbench::Workbench>(o);
    server = std::make_unique<workbench::Server>(*wb);
    int port = server->Bind(workbench::kDefaultListenAddress, 0);
    server->Start();
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_default_headers({{"X-Workbench-Secret", server->secret()}});
  }
  void Cycles(int n) {
    for (int i = 0; i < n; ++i) wb->Tick(1.0 / 30);
  }
  json Gauge(const std::string& name) {
    json state = wb->State();
    for (const auto& g : state["gauges"])
      if (g["name"] == name) return g;
    ADD_FAILURE() << "no gauge " << name;
    return json();
  }
  // Cycles until `name` shows `status` (a module process just started may
  // take longer than the busy mark, 0.2 s, to answer on a loaded machine),
  // and returns its state then.
  json CycleUntil(const std::string& name, const std::string& status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    json g;
    do {
      Cycles(1);
      g = Gauge(name);
    } while (g["status"] != status && std::chrono::steady_clock::now() < deadline);
    return g;
  }
  // The victim shows the fault (one that hangs at its answer deadline); the
  // other five run on and their time moves.
  void ExpectFaultShownAndOthersRunning() {
    // The others' cycles, not the clock: a flight that reached its end
    // (a second pass, on a slow machine) stops the clock, and the
    // instruments cycle on.
    std::map<std::string, long> cycles0;
    for (const auto& name : workbench::DefaultModules())
      if (name != kVictim) cycles0[name] = Gauge(name)["cycles"].get<long>();
    json v = CycleUntil(kVictim, "stopped");
    EXPECT_EQ(v["status"], "stopped") << v.dump();
    std::string fault = v.value("fault", "");
    EXPECT_NE(fault.find(GetParam().fault), std::string::npos) << fault;
    EXPECT_NE(fault.find("update_routine, root/0 update_callback"), std::string::npos) << fault;
    // Running on: a module process may be busy a moment on a loaded
    // machine, never stopped.
    for (const auto& name : workbench::DefaultModules())
      if (name != kVictim) {
        json g = CycleUntil(name, "running");
        EXPECT_EQ(g["status"], "running") << name;
        EXPECT_GT(g["cycles"].get<long>(), cycles0[name]) << name;
      }
    bool listed = false;
    json state = wb->State();
    for (const auto& f : state["faults"]) listed = listed || f["gauge"] == kVictim;
    EXPECT_TRUE(listed);
  }

  fs::path dir;
  std::unique_ptr<workbench::Workbench> wb;
  std::unique_ptr<workbench::Server> server;
  std::unique_ptr<httplib::Client> client;
};

TEST_P(IsolatedWorkbench, SurvivesTheModuleAtStartAndRestartsIt) {
  Put(kFaulty + "/" + GetParam().module + ".so", kVictim, 30);
  Open();
  ExpectFaultShownAndOthersRunning();
  // Restarted on request: the same module fails the same way.
  auto r = client->Post((std::string("/api/gauges/") + kVictim + "/restart").c_str(), "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  ExpectFaultShownAndOthersRunning();
  // Rebuilt as a good module: it runs again.
  Put(kModules + "/" + kVictim + ".so", kVictim, 5);
  EXPECT_EQ(wb->CheckReloads(), 1);
  const json v = CycleUntil(kVictim, "running");
  EXPECT_EQ(v["status"], "running");
  EXPECT_FALSE(v.contains("fault")) << v.dump();
}

TEST_P(IsolatedWorkbench, SurvivesTheModuleByLiveReload) {
  Open();
  EXPECT_EQ(CycleUntil(kVictim, "running")["status"], "running");
  Put(kFaulty + "/" + GetParam().module + ".so", kVictim, 5);
  EXPECT_EQ(wb->CheckReloads(), 1);
  ExpectFaultShownAndOthersRunning();
}

INSTANTIATE_TEST_SUITE_P(Faulty, IsolatedWorkbench,
                         testing::Values(Faulty{"null_dereference", "module process"},
                                         Faulty{"endless_loop", "did not answer within 10 s"},
                                         Faulty{"exit_called", "module process"},
                                         Faulty{"exception_thrown", "thrown by the module"}),
                         [](const testing::TestParamInfo<Faulty>& info) { return std::string(info.param.module); });

// Memory scribbles: a 10 KB write past a text (caught by the guard bytes or
// ending the process, whichever comes first) and a write just before the
// text (caught by the guard bytes before it).
class ScribblingWorkbench : public IsolatedWorkbench {};

TEST_P(ScribblingWorkbench, SurvivesTheModuleAndNamesIt) {
  Put(kFaulty + "/" + GetParam().module + ".so", kVictim, 30);
  Open();
  Cycles(3);
  auto r = client->Post((std::string("/api/gauges/") + kVictim + "/restart").c_str(), "{}", "application/json");
  ASSERT_TRUE(r);
  // Cycled until the fault shows (a module process may be busy a moment
  // on a loaded machine), with a deadline only a hang misses.
  auto faults = [&] {
    std::string out;
    const json state = wb->State();
    for (const auto& f : state["faults"])
      if (f["gauge"] == kVictim) out += f["text"].get<std::string>() + "\n";
    return out;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  do Cycles(1);
  while (faults().find(GetParam().fault) == std::string::npos && std::chrono::steady_clock::now() < deadline);
  EXPECT_NE(faults().find(GetParam().fault), std::string::npos) << faults();
  for (const auto& name : workbench::DefaultModules())
    if (name != kVictim) {
      EXPECT_EQ(CycleUntil(name, "running")["status"], "running") << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Scribbling, ScribblingWorkbench,
                         testing::Values(Faulty{"text_overrun_10k", "root/0"},
                                         Faulty{"heap_underrun", "wrote before its text"}),
                         [](const testing::TestParamInfo<Faulty>& info) { return std::string(info.param.module); });

// ------------------------------------------------------- hostile modules

// Module processes carry the test's mark in their environment (inherited
// from the test process): those still running are what it left behind.
const char* const kMark = "GAUGE_WORKBENCH_TEST_MARK";

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Running processes with `mark`, and of those the one that loaded `module`.
std::vector<pid_t> Marked(const std::string& mark, const std::string& module = "") {
  std::vector<pid_t> out;
  const std::string entry = std::string(kMark) + "=" + mark + '\0';
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string id = e.path().filename();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    if (ReadAll(e.path() / "environ").find(entry) == std::string::npos) continue;
    if (!module.empty() && ReadAll(e.path() / "maps").find("/" + module + ".so") == std::string::npos) continue;
    out.push_back(std::stoi(id));
  }
  return out;
}

// This process's module copies, as folders of its own in the temp folder.
std::vector<fs::path> CopyFolders() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    if (e.path().filename().string().rfind("gauge-workbench-", 0) == 0 &&
        ReadAll(e.path() / "owner").rfind(std::to_string(getpid()) + " ", 0) == 0)
      out.push_back(e.path());
  return out;
}

long ResidentKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

template <class Condition>
bool WaitFor(
    Condition done, const std::function<void()>& meanwhile = [] {}) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // only a hang misses it
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    meanwhile();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer holds up to 256 MiB of freed blocks back from reuse.
constexpr long kMemoryBoundKiB = 512 << 10;
#else
// What the caps let the workbench keep of a module's answers (the trace,
// the faults) and the buffers of one answer of at most 32 MiB.
constexpr long kMemoryBoundKiB = 128 << 10;
#endif

// A workbench with the six and one more module, in processes of their own.
class Beside : public testing::Test {
 protected:
  void Open(const std::string& module, const std::string& name, uint64_t memory_mib, double answer_seconds,
            double quit_seconds = 2, bool first = false) {
    dir = fs::temp_directory_path() / ("workbench-beside-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(dir / "home");
    for (const auto& m : workbench::DefaultModules()) Put(kModules + "/" + m + ".so", m);
    Put(kFaulty + "/" + module + ".so", name);
    mark = std::to_string(::getpid()) + "-" + name;
    setenv(kMark, mark.c_str(), 1);
    saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", (dir / "home").c_str(), 1);  // for the module that writes there
    workbench::Options o;
    o.module_dir = dir.string();
    o.modules = workbench::DefaultModules();
    o.modules.insert(first ? o.modules.begin() : o.modules.end(), name);
    o.playing = true;
    o.watch_modules = false;
    o.module_host = GAUGE_MODULE_HOST;
    o.answer_seconds = answer_seconds;
    if (memory_mib) o.isolation.limits.memory_mib = memory_mib;
    o.isolation.quit_seconds = quit_seconds;
    o.isolation.limits.cpu_seconds = std::max(10.0, answer_seconds);
    wb = std::make_unique<workbench::Workbench>(o);
  }
  void TearDown() override {
    if (wb) wb->StopLoop();
    wb.reset();
    setenv("HOME", saved_home.c_str(), 1);
    unsetenv(kMark);
    fs::remove_all(dir);
  }
  void Put(const std::string& source, const std::string& name) {
    fs::path file = dir / (name + ".so");
    fs::copy_file(source, file, fs::copy_options::overwrite_existing);
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(60));
  }
  json Gauge(const std::string& name) {
    const json state = wb->State();
    for (const auto& g : state["gauges"])
      if (g["name"] == name) return g;
    return json();
  }
  std::string Faults(const std::string& name) {
    std::string out;
    const json state = wb->State();
    for (const auto& f : state["faults"])
      if (f["gauge"] == name) out += f["text"].get<std::string>() + "\n";
    json g = Gauge(name);
    if (g.is_object()) out += g.value("fault", "") + "\n" + g.value("error", "");
    return out;
  }
  std::map<std::string, uint64_t> SixCycles() {
    std::map<std::string, uint64_t> out;
    for (const auto& m : workbench::DefaultModules()) out[m] = Gauge(m).value("cycles", uint64_t{0});
    return out;
  }
  // Each of the six has cycled `n` times more than in `before`.
  bool SixAdvanced(const std::map<std::string, uint64_t>& before, uint64_t n) {
    for (const auto& [name, cycles] : SixCycles())
      if (cycles < before.at(name) + n) return false;
    return true;
  }

  fs::path dir;
  std::string mark, saved_home;
  std::unique_ptr<workbench::Workbench> wb;
};

struct Hostile {
  const char* module;
  const char* fault;  // part of a fault shown for it
  uint64_t memory_mib;
};

class HostileBesideSix : public Beside, public testing::WithParamInterface<Hostile> {};

// Loaded as the seventh instrument, run and restarted: the fault names what
// it did, the six cycle on, the workbench keeps little of what it sent, and
// nothing of it is left once the workbench is gone.
TEST_P(HostileBesideSix, IsNamedTheSixCycleOnAndNothingIsLeft) {
  const Hostile& h = GetParam();
  Open(h.module, h.module, h.memory_mib, 10);
  auto tick = [&] { wb->Tick(1.0 / 30); };
  for (int i = 0; i < 5; ++i) tick();
  const long baseline = ResidentKiB();
  // Restarted too, for the module that shows itself only as it ends.
  for (int i = 0; i < 40; ++i) tick();
  wb->Restart(h.module);
  ASSERT_TRUE(WaitFor([&] { return Faults(h.module).find(h.fault) != std::string::npos; }, tick)) << Faults(h.module);
  const auto before = SixCycles();
  ASSERT_TRUE(WaitFor([&] { return SixAdvanced(before, 5); }, tick));
  for (const auto& name : workbench::DefaultModules()) EXPECT_EQ(Gauge(name)["status"], "running") << name;
  EXPECT_LT(ResidentKiB() - baseline, kMemoryBoundKiB) << "the workbench grew beyond its bound";
  wb.reset();
  EXPECT_TRUE(Marked(mark).empty()) << "module processes left running";
  EXPECT_TRUE(CopyFolders().empty()) << "module copies left";
  EXPECT_TRUE(fs::is_empty(dir / "home")) << "a module wrote in $HOME";
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, HostileBesideSix,
    testing::Values(Hostile{"endless_loop", "did not end within 2 s and was killed", 0},
                    Hostile{"alive_after_quit", "did not end within 2 s and was killed in unload", 0},
                    Hostile{"starts_processes", "refuses: clone (starting a process)", 0},
                    Hostile{"allocates_without_end", "exceeded its memory limit of 32 MiB", 32},
                    Hostile{"floods_trace", "more than 10000 trace lines in one answer", 0},
                    Hostile{"floods_faults", "more than 100 faults in one answer", 0},
                    Hostile{"floods_output", "printed more than 1024 KiB in one call", 0},
                    Hostile{"forges_long_lines", "module process sent more than it was asked for", 0},
                    Hostile{"stops_parent", "refuses: kill (signalling another process)", 0},
                    Hostile{"signals_parent", "refuses: kill (signalling another process)", 0},
                    Hostile{"writes_home", "refuses: openat (opening a file for writing)", 0}),
    [](const testing::TestParamInfo<Hostile>& info) { return std::string(info.param.module); });

// A module stuck in a routine, with the simulation loop running: the others
// cycle on and requests are answered while it is stuck; a restart lets go of
// its process, which has its grace after Quit (here as long as the test)
// while the panel goes on. Loaded first and last: the others cycle on
// whether they come before or after it in the panel's order.
class StuckBeside : public Beside, public testing::WithParamInterface<bool> {};

TEST_P(StuckBeside, AStuckModuleStallsOnlyItself) {
  // Stuck, and in its grace, for as long as the test takes.
  Open("endless_loop", "endless_loop", 0, 600, 600, GetParam());
  wb->StartLoop();
  ASSERT_TRUE(WaitFor([&] { return Gauge("endless_loop")["status"] == "busy"; })) << Gauge("endless_loop").dump();
  const auto before = SixCycles();
  ASSERT_TRUE(WaitFor([&] { return SixAdvanced(before, 30); }));
  wb->SetVariable(74, 1234);
  json click = wb->Click("Qx.Morvane.Radalt", 1, 1);
  EXPECT_TRUE(click.contains("hit"));
  try {
    wb->Click("endless_loop", 1, 1);
    ADD_FAILURE() << "a click on a busy module was taken";
  } catch (const workbench::RequestError& e) {
    EXPECT_EQ(e.status, 409);
    EXPECT_NE(std::string(e.what()).find("busy in update_routine, root/0 update_callback"), std::string::npos)
        << e.what();
  }
  // All that while it was stuck.
  EXPECT_EQ(Gauge("endless_loop")["status"], "busy");

  const std::vector<pid_t> stuck = Marked(mark, "endless_loop");
  ASSERT_EQ(stuck.size(), 1u);
  std::atomic<bool> done{false};
  std::thread restart([&] {
    wb->Restart("endless_loop");
    done = true;
  });
  const bool returned = WaitFor([&] { return done.load(); });
  if (!returned) kill(stuck[0], SIGKILL);  // what it waits for, so that it returns
  restart.join();
  ASSERT_TRUE(returned) << "the restart waited for the stuck process to end";
  const auto restarted = SixCycles();
  ASSERT_TRUE(WaitFor([&] { return SixAdvanced(restarted, 30); }));
  // The new one is stuck in its turn, the old one still in its grace.
  ASSERT_TRUE(WaitFor([&] { return Marked(mark, "endless_loop").size() == 2; }));
  EXPECT_EQ(Gauge("endless_loop")["status"], "busy");
  // Both ended here: the workbench would give each its grace.
  for (pid_t pid : Marked(mark, "endless_loop")) kill(pid, SIGKILL);
  ASSERT_TRUE(WaitFor([&] { return Faults("endless_loop").find("killed by signal 9 (SIGKILL)") != std::string::npos; }))
      << Faults("endless_loop");
  wb->StopLoop();
}

INSTANTIATE_TEST_SUITE_P(Position, StuckBeside, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "LoadedFirst" : "LoadedLast");
});

TEST(WorkbenchCommandLine, IsolatesUnlessToldOtherwise) {
  EXPECT_TRUE(workbench::ParseCommandLine({}).isolate);
  EXPECT_FALSE(workbench::ParseCommandLine({"--in-process"}).isolate);
  EXPECT_EQ(workbench::ParseCommandLine({"--answer-seconds", "2.5"}).isolation.answer_seconds, 2.5);
  EXPECT_THROW(workbench::ParseCommandLine({"--answer-seconds", "0"}), std::invalid_argument);
}

// The module processes' limits, as gauge-run and gauge-render take them:
// each checked as it is read, and each in the settings the panel starts its
// module processes with.
TEST(WorkbenchCommandLine, TakesTheModuleLimitsOfTheOtherTools) {
  const workbench::CommandLine c =
      workbench::ParseCommandLine({"--module-limit", "memory=64", "--module-limit", "cpu=2.5"});
  const host::IsolationOptions o = c.isolation.Options("module-host", "wine-run", "prefix", "module-host.exe");
  EXPECT_EQ(o.module_host, "module-host");
  EXPECT_EQ(o.limits.memory_mib, 64u);
  EXPECT_EQ(o.limits.cpu_seconds, 2.5);
  for (const char* bad : {"memory=1", "speed=3", "memory"}) {
    try {
      workbench::ParseCommandLine({"--module-limit", bad});
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()).rfind("--module-limit ", 0), 0u) << e.what();
    }
  }
  EXPECT_THROW(workbench::ParseCommandLine({"--module-limit"}), std::invalid_argument);
}

}  // namespace
