// Every tool that writes, against every way a write can go wrong: a full
// disk, a file-size limit, standard output to /dev/full, a signal in the
// middle of a write, kill -9 and the next run, and a crash. Each case
// checks the exit status, the message, that the old file is still there,
// and that no temporary is left (after the rerun, for kill -9).
//
// Each case runs in a process of its own, which for the full disk first
// takes a mount namespace of its own and mounts a small tmpfs, filled up,
// over the output folder. A signal or a kill reaches the tool at a moment
// chosen, not guessed: hold_rename.so (LD_PRELOAD) stops the tool when its
// file is whole and about to replace the target, and says so in a file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GAUGE_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define GAUGE_TEST_ASAN 1
#endif

namespace {

namespace fs = std::filesystem;

const std::string RUN = GAUGE_RUN, RENDER = GAUGE_RENDER, INSPECT = GAUGE_INSPECT, ART = GAUGE_ART,
                  BMP2PNG = BMP2PNG_TOOL, WORKBENCH = GAUGE_WORKBENCH;
const std::string MODULE = std::string(GAUGE_MODULE_DIR) + "/ZT.KV-001.so";
const std::string CRASHING = std::string(FAULTY_MODULE_DIR) + "/null_dereference.so";

enum class Fault {
  full_disk,    // the output folder on a full tmpfs
  size_limit,   // RLIMIT_FSIZE of 4 KiB
  stdout_full,  // standard output to /dev/full
  sigterm,      // signals while the finished file waits to replace the target
  sigint,
  sighup,
  kill_rerun,  // SIGKILL there, then the same command again
  crash,       // the tool itself ends by SIGSEGV (a module's, in-process)
};

struct Case {
  const char* what;
  Fault fault;
  std::vector<std::string> args;  // "{OUT}" stands for the output folder, "{IN}" for the inputs'
  std::string target;             // in {OUT}: holds "old" before; "" when only stdout is written
  int status;                     // exit status, or 128 + the signal
  std::string message;            // in stderr and stdout
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void Put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
  return s;
}

int Temporaries(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    n += e.path().filename().string().find(".gauge-tmp-") != std::string::npos;
  return n;
}

// What one run left: its status and output, the target and the temporaries.
struct Snapshot {
  int status = -1;
  std::string output, target;
  int temporaries = -1;
};

// A new mount namespace with a tmpfs of `bytes` over `dir` (as root, or as
// the root of a user namespace of our own); false where neither is allowed.
bool MountFull(const fs::path& dir) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    Put("/proc/self/setgroups", "deny");
    Put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    Put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k") == 0;
}

// Writes zeros until the file system says it is full.
void Fill(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  static const char zeros[65536] = {};
  while (fd >= 0 && ::write(fd, zeros, sizeof zeros) > 0) {
  }
  if (fd >= 0) ::close(fd);
}

class Faults : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("gauge_faults_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "in" / "flight");
    // Inputs, outside the folder the faults hit.
    Put(dir_ / "in" / "flight" / "climb.scn", "load " + MODULE + "\nstart\ncycle 50\n");
    Put(dir_ / "in" / "flight" / "crash.scn", "load " + CRASHING + "\nstart\ncycle\n");
    const std::string art = ART + " metric_altimeter " + (dir_ / "in").string() + " 4096";
    ASSERT_EQ(std::system(art.c_str()), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts the tool with stdout and stderr to files (stdout to /dev/full
  // or into the output folder where the fault asks), under the fault's
  // limit and with the hold where it needs one; returns its pid.
  pid_t Start(const Case& c, const std::vector<std::string>& args, bool faulty) const {
    const fs::path out = dir_ / "out";
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    std::string stdout_path = (dir_ / "stdout.txt").string();
    if (faulty && c.fault == Fault::stdout_full) stdout_path = "/dev/full";
    if (faulty && c.fault == Fault::size_limit && c.target.empty()) stdout_path = (out / "stdout.txt").string();
    if (!std::freopen(stdout_path.c_str(), "w", stdout) || !std::freopen((dir_ / "stderr.txt").c_str(), "w", stderr))
      ::_exit(126);
    if (faulty && c.fault == Fault::size_limit) {
      const rlimit limit{4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Bounds a tool whose reader forgets its own limit meets first: 10
    // minutes of processor time (only a runaway loop) and 2 GiB of memory
    // (address space; under AddressSanitizer, whose shadow needs terabytes
    // of it, resident memory).
    const rlimit cpu{600, 600};
    ::setrlimit(RLIMIT_CPU, &cpu);
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
#if defined(GAUGE_TEST_ASAN)
    asan += ":hard_rss_limit_mb=2048";
#else
    const rlimit memory{2ull << 30, 2ull << 30};
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    if (faulty && (c.fault == Fault::sigterm || c.fault == Fault::sigint || c.fault == Fault::sighup ||
                   c.fault == Fault::kill_rerun)) {
      ::setenv("LD_PRELOAD", HOLD_RENAME, 1);
      ::setenv("GAUGE_TEST_HOLD", (dir_ / "held").c_str(), 1);
      asan += ":verify_asan_link_order=0";  // the hold comes before a sanitizer's runtime
    }
    if (c.fault == Fault::crash) asan += ":handle_segv=0";  // the crash as it is, not a report
    ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  // Waits for the tool; a signal case first waits until the hold has the
  // tool (a deadline only a hang reaches), then sends the signal.
  int Finish(pid_t pid, int signal) const {
    if (signal != 0) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
      while (!fs::exists(dir_ / "held") && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
          return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::kill(pid, signal);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  Snapshot Take(const Case& c, int status) const {
    Snapshot s;
    s.status = status;
    s.output = Slurp(dir_ / "stderr.txt") + Slurp(dir_ / "stdout.txt");
    s.target = c.target.empty() ? "" : Slurp(dir_ / "out" / c.target);
    s.temporaries = Temporaries(dir_ / "out");
    return s;
  }

  // Runs one case in a process of its own (the full disk's mount lives as
  // long as it does); returns the run and, for kill -9, the rerun. Skips
  // the case where no mount namespace may be made.
  std::pair<Snapshot, Snapshot> RunCase(const Case& c) {
    fs::remove_all(dir_ / "out");
    fs::remove(dir_ / "held");
    fs::create_directories(dir_ / "out");
    std::vector<std::string> args;
    for (const std::string& a : c.args)
      args.push_back(Replace(Replace(a, "{OUT}", (dir_ / "out").string()), "{IN}", (dir_ / "in").string()));
    const pid_t runner = ::fork();
    if (runner == 0) {
      if (c.fault == Fault::full_disk && !MountFull(dir_ / "out")) ::_exit(42);
      if (!c.target.empty()) Put(dir_ / "out" / c.target, "old");
      if (c.fault == Fault::full_disk) Fill(dir_ / "out" / "filler");
      const int signal = c.fault == Fault::sigterm      ? SIGTERM
                         : c.fault == Fault::sigint     ? SIGINT
                         : c.fault == Fault::sighup     ? SIGHUP
                         : c.fault == Fault::kill_rerun ? SIGKILL
                                                        : 0;
      Snapshot first = Take(c, Finish(Start(c, args, true), signal));
      Snapshot second;
      if (c.fault == Fault::kill_rerun) second = Take(c, Finish(Start(c, args, false), 0));
      for (const auto& [name, s] : {std::pair{"first", &first}, std::pair{"second", &second}}) {
        Put(dir_ / (std::string(name) + ".status"), std::to_string(s->status) + " " + std::to_string(s->temporaries));
        Put(dir_ / (std::string(name) + ".output"), s->output);
        Put(dir_ / (std::string(name) + ".target"), s->target);
      }
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(runner, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 42) return {};
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": the case's process failed";
    std::pair<Snapshot, Snapshot> result;
    for (const auto& [name, s] : {std::pair{"first", &result.first}, std::pair{"second", &result.second}}) {
      std::istringstream(Slurp(dir_ / (std::string(name) + ".status"))) >> s->status >> s->temporaries;
      s->output = Slurp(dir_ / (std::string(name) + ".output"));
      s->target = Slurp(dir_ / (std::string(name) + ".target"));
    }
    return result;
  }

  fs::path dir_;
};

// The commands that write one file, each with the file it writes.
struct Writer {
  const char* tool;
  std::vector<std::string> args;
  std::string target;
};

const std::vector<Writer>& Writers() {
  static const std::vector<Writer> writers = {
      {"gauge-run --out-dir", {RUN, "--out-dir", "{OUT}", "{IN}/flight/climb.scn"}, "flight__climb.trace"},
      {"gauge-render", {RENDER, MODULE, "-o", "{OUT}/panel.png"}, "panel.png"},
      {"gauge-art", {ART, "metric_altimeter", "{OUT}", "4096"}, "4096.bmp"},
      {"bmp2png", {BMP2PNG, "{IN}/4096.bmp", "{OUT}/4096.png", "2"}, "4096.png"},
  };
  return writers;
}

// The commands whose output is standard output.
const std::vector<std::pair<const char*, std::vector<std::string>>>& Printers() {
  static const std::vector<std::pair<const char*, std::vector<std::string>>> printers = {
      {"gauge-run's trace", {RUN, MODULE, "--cycles", "20"}},
      {"gauge-run --help", {RUN, "--help"}},
      {"gauge-run --list-vars", {RUN, "--list-vars"}},
      {"gauge-render --calibration", {RENDER, "--calibration", MODULE, "-o", "{OUT}/calibration.png"}},
      {"gauge-render --list-vars", {RENDER, "--list-vars"}},
      {"gauge-render --help", {RENDER, "--help"}},
      {"gauge-inspect", {INSPECT, GAU_SEED}},
      {"gauge-inspect --help", {INSPECT, "--help"}},
      {"gauge-art --list", {ART, "--list"}},
      {"gauge-art --help", {ART, "--help"}},
      {"bmp2png --help", {BMP2PNG, "--help"}},
      {"gauge-workbench --help", {WORKBENCH, "--help"}},
  };
  return printers;
}

std::vector<Case> Table() {
  std::vector<Case> cases;
  for (const Writer& w : Writers()) {
    const std::string shown = "/out/" + w.target;
    cases.push_back(
        {w.tool, Fault::full_disk, w.args, w.target, 2, "No space left on device; the file is left as it was"});
    cases.push_back({w.tool, Fault::size_limit, w.args, w.target, 2, "File too large; the file is left as it was"});
    cases.push_back({w.tool, Fault::sigterm, w.args, w.target, 128 + SIGTERM, "stopped by SIGTERM; "});
    cases.push_back({w.tool, Fault::sigint, w.args, w.target, 128 + SIGINT, "stopped by SIGINT; "});
    cases.push_back({w.tool, Fault::sighup, w.args, w.target, 128 + SIGHUP, "stopped by SIGHUP; "});
    cases.push_back({w.tool, Fault::kill_rerun, w.args, w.target, 128 + SIGKILL, ""});
  }
  for (const auto& [what, args] : Printers())
    cases.push_back({what, Fault::stdout_full, args, "", 2, "cannot write the output: No space left on device"});
  cases.push_back({"gauge-run's trace",
                   Fault::size_limit,
                   {RUN, MODULE, "--cycles", "20"},
                   "",
                   2,
                   "cannot write the output: File too large"});
  cases.push_back({"gauge-inspect",
                   Fault::size_limit,
                   {INSPECT, GAU_SEED, GAU_SEED, GAU_SEED, GAU_SEED},
                   "",
                   2,
                   "cannot write the output: File too large"});
#if !defined(GAUGE_TEST_ASAN)
  // Under the sanitizers the module's null store is a sanitizer report and
  // an exit, not the crash this case is about.
  cases.push_back({"gauge-run --out-dir, a module crashing in-process",
                   Fault::crash,
                   {RUN, "--in-process", "--out-dir", "{OUT}", "{IN}/flight/crash.scn"},
                   "flight__crash.trace",
                   1,  // what a module does gives no status of its own
                   "ended by SIGSEGV; what was written of "});
#endif
  return cases;
}

const char* FaultName(Fault f) {
  switch (f) {
    case Fault::full_disk: return "full disk";
    case Fault::size_limit: return "file-size limit";
    case Fault::stdout_full: return "stdout to /dev/full";
    case Fault::sigterm: return "SIGTERM while writing";
    case Fault::sigint: return "SIGINT while writing";
    case Fault::sighup: return "SIGHUP while writing";
    case Fault::kill_rerun: return "kill -9 while writing, then a rerun";
    case Fault::crash: return "a crash while writing";
  }
  return "";
}

TEST_F(Faults, EveryToolKeepsTheOldFileLeavesNoTemporaryAndSaysWhy) {
  int skipped = 0;
  for (const Case& c : Table()) {
    SCOPED_TRACE(std::string(c.what) + ", " + FaultName(c.fault));
    const auto [run, rerun] = RunCase(c);
    if (run.status == -1 && c.fault == Fault::full_disk) {
      ++skipped;
      continue;
    }
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    if (c.target.empty()) continue;
    EXPECT_EQ(run.target, "old");
    const std::string shown = (dir_ / "out" / c.target).string();
    switch (c.fault) {
      case Fault::sigterm:
      case Fault::sigint:
      case Fault::sighup:
        EXPECT_NE(run.output.find(shown + " is left as it was"), std::string::npos) << run.output;
        EXPECT_EQ(run.temporaries, 0);
        break;
      case Fault::kill_rerun:
        EXPECT_EQ(run.temporaries, 1) << "kill -9 leaves the temporary: nothing can answer it";
        EXPECT_EQ(rerun.status, 0) << rerun.output;
        EXPECT_NE(rerun.output.find("removed " + (dir_ / "out").string() + "/." + c.target + ".gauge-tmp-"),
                  std::string::npos)
            << rerun.output;
        EXPECT_NE(rerun.target, "old");
        EXPECT_EQ(rerun.temporaries, 0);
        break;
      case Fault::crash:
        EXPECT_NE(run.output.find(shown + " is kept in " + shown + ".partial"), std::string::npos) << run.output;
        EXPECT_NE(Slurp(shown + ".partial").find("null_dereference: initialize_routine"), std::string::npos);
        EXPECT_EQ(run.temporaries, 0);
        break;
      default: EXPECT_EQ(run.temporaries, 0);
    }
  }
  if (skipped) GTEST_SKIP() << skipped << " full-disk cases skipped: no mount namespace may be made here";
}

}  // namespace
