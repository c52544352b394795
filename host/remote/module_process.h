// A module host process as the panel runs it (Linux): started confined,
// watched while it works, ended.
//
// Start gives the process, before it runs anything:
//   - where the kernel allows, a user and PID namespace of its own: the
//     module host is the first process there, and when it ends the kernel
//     ends every process it may have started;
//   - its own process group, and SIGKILL when the panel's process ends
//     (started from one long-lived thread: the signal goes with the thread
//     that started it);
//   - limits: no core files, the file-size limit, and the address-space
//     limit where that can apply (not to Wine with its emulator, nor to
//     AddressSanitizer, which reserve terabytes of address space);
//   - its channel on standard input and output, its standard error into a
//     pipe the panel reads (the last lines are kept for a fault report),
//     the shared page on descriptor 3 (native module host only), nothing
//     else of the panel's.
// The native module host then confines itself further (host/remote/
// confinement.h): a CPU-time watchdog on every call and a system-call filter.
//
// While a call is out, Receive drains the output and watches the resident
// memory; past a limit it says so (Cause) and the caller ends the process.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel.h"
#include "tool_defaults.h"

namespace host::remote {

// How every fault about a module's process itself begins ("module process
// killed by signal 11 (SIGSEGV) in update_routine").
inline constexpr const char* kProcessFault = "module process ";

// The limits of a module process, each a setting of the panel
// (IsolationOptions::limits). The defaults are well below what a machine
// can spare: an instrument needs a few MB.
struct ProcessLimits {
  // Memory: the address space where it can be limited (address_space),
  // and the resident memory, which the panel watches in every case.
  uint64_t memory_mib = MODULE_MEMORY_MIB;
  bool address_space = true;
  uint64_t file_size_mib = MODULE_FILE_SIZE_MIB;  // the largest file the process may write
  double cpu_seconds = MODULE_CPU_SECONDS;        // CPU time of one call (native module host)
  uint64_t output_kib = MODULE_OUTPUT_KIB;        // what it may print in one call
  bool namespaces = true;                         // a user and PID namespace, where the kernel allows
  bool filter = true;                             // the native module host's system-call filter
};

// Sets one limit from "NAME=VALUE", as a tool's --module-limit gives it:
// memory=MIB (16 to 1048576), cpu=SECONDS (above 0, at most 86400),
// output=KIB (1 to 1048576), file-size=MIB (0 to 1048576). Returns what is
// wrong with it ("" when set).
std::string SetLimit(ProcessLimits& limits, const std::string& setting);

class ModuleProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts `argv` (program first). `native`: the native module host, which
  // gets the shared page (on descriptor 3, and --where-fd 3 first among its
  // arguments), the namespaces and the address-space limit (the Windows one
  // under Wine gets neither). Throws std::runtime_error naming what failed.
  static std::unique_ptr<ModuleProcess> Start(const std::vector<std::string>& argv, const ProcessLimits& limits,
                                              bool native);
  ~ModuleProcess();  // kills the process if it still runs, and reaps it
  ModuleProcess(const ModuleProcess&) = delete;
  ModuleProcess& operator=(const ModuleProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool namespaced() const { return namespaced_; }

  // Writes one whole message; false when the process is gone.
  bool Send(const std::vector<uint8_t>& message);

  enum class Got {
    Message,  // `out` holds the next message
    Nothing,  // `until` came first
    Closed,   // the process closed its channel (it is ending)
    Limit,    // it went past a limit the panel watches (Cause says which)
  };
  // Waits for the next whole message until `until` (now: only looks),
  // draining the output and watching the memory meanwhile. A message is
  // read as its bytes come, so one sent in halves does not block the
  // caller. Throws ProtocolError for a malformed header.
  Got Receive(Message& out, Clock::time_point until);
  // A new call: the output it may print starts from zero.
  void BeginCall() { output_this_call_ = 0; }
  // Whether the process sent anything it was not asked for: bytes past the
  // answer taken, or on the channel while no call is out. Only looks.
  bool Unasked();

  // Where the module host is in the module (the shared page; "" without
  // one), and what it or the panel found it past ("" if nothing).
  std::string Place() const;
  std::string Cause() const;
  void SetPlace(const std::string& text);
  // The last lines the process printed, quoted, for a fault report ("" if
  // none): `; its last output: "..." "..."`.
  std::string LastOutput();

  // Ends the process: waits up to `seconds` for it to end (draining its
  // output), then kills it. Returns how it ended: "exited with status 0",
  // "killed by signal 11 (SIGSEGV)", "did not end within 2 s and was
  // killed", or the limit the process named.
  std::string End(double seconds);
  // SIGKILL to the process (and, without a namespace, to its group).
  void Kill();
  // How a clean end reads.
  static constexpr const char* kExitedCleanly = "exited with status 0";

  // What the resident memory reading and the output reader keep.
  static constexpr size_t kOutputLines = 5;
  static constexpr size_t kOutputLineBytes = 200;
  static constexpr std::chrono::milliseconds kWatchInterval{50};
  // How long a request may wait for a process that reads nothing.
  static constexpr std::chrono::seconds kSendWait{5};

 private:
  ModuleProcess() = default;
  bool TakeMessage(Message& out);
  void DrainOutput();
  void AddOutput(const char* p, size_t n);
  // Checks the output and the resident memory (throttled: at most every
  // kWatchInterval, while a call is out).
  bool OverLimit(bool throttled);
  std::string HowEnded(int status) const;

  ProcessLimits limits_;
  bool native_ = true;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int channel_ = -1;
  int output_ = -1;  // read end of the process's standard error
  int statm_ = -1;   // /proc/PID/statm, read for the resident memory
  char* page_ = nullptr;
  bool namespaced_ = false;
  bool reaped_ = false;
  std::string how_;  // once reaped

  std::vector<uint8_t> in_;  // bytes of the channel not yet a whole message
  bool closed_ = false;

  std::deque<std::string> output_lines_;
  std::string partial_;  // the line being printed
  uint64_t output_this_call_ = 0;
  uint64_t output_total_ = 0;
  std::string cause_;  // a limit the panel found
  Clock::time_point last_watch_{};
};

// Ends module processes in the background: each gets its grace to end after
// Quit, then is killed; an end other than a clean exit is reported with the
// module's name. The destructor waits for those still ending.
class Reaper {
 public:
  // `report` gets the module's name and the fault, on the reaper's thread.
  using Report = std::function<void(const std::string& gauge, const std::string& fault)>;
  explicit Reaper(Report report) : report_(std::move(report)) {}
  ~Reaper();
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  // The process has been sent Quit; it gets `grace` seconds to end.
  void End(std::unique_ptr<ModuleProcess> process, const std::string& gauge, double grace);
  // How many are still ending.
  size_t ending();

 private:
  struct Job {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void Prune();  // with mutex_ held
  Report report_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Job>> jobs_;
};

}  // namespace host::remote
