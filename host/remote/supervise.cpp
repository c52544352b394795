#include "supervise.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "call_context.h"
#include "gauge.h"
#include "numbers.h"

namespace host::remote {

namespace {

// Shared between the tool and its child (an anonymous shared mapping).
struct Watch {
  std::atomic<int> depth;      // calls into modules under way
  std::atomic<int64_t> since;  // steady-clock nanoseconds when the outermost began
  std::atomic<int> done;       // the work returned ...
  std::atomic<int> status;     // ... with this status
  char routine[128];           // the routine called last
  char place[512];             // "ZT.KV-001: update_routine, root/0 update_callback"
};

Watch* watch = nullptr;

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Append(char*& at, const char* end, const char* text) {
  while (text != nullptr && *text != '\0' && at + 1 < end) *at++ = *text++;
}

// Told at every routine, callback and mouse function: cheap (no text is
// built), since it runs around every callback of every frame.
void OnCallSite(const CallSite& site, bool enter) {
  if (!enter) {
    watch->depth.fetch_sub(1);
    return;
  }
  if (watch->depth.fetch_add(1) == 0) watch->since = Now();
  if (site.routine != nullptr) {
    char* at = watch->routine;
    Append(at, watch->routine + sizeof watch->routine, site.routine);
    *at = '\0';
  }
  char* at = watch->place;
  const char* end = watch->place + sizeof watch->place;
  Append(at, end, site.gauge ? site.gauge->name().c_str() : "");
  Append(at, end, ": ");
  Append(at, end, watch->routine);
  if (site.callback != nullptr) {
    Append(at, end, ", ");
    if (site.element != nullptr) {
      Append(at, end, site.element->path.c_str());
      Append(at, end, " ");
    }
    Append(at, end, site.callback);
  }
  *at = '\0';
}

std::string HowEnded(int status) {
  if (WIFSIGNALED(status)) {
    const char* name = sigabbrev_np(WTERMSIG(status));
    return "was killed by signal " + std::to_string(WTERMSIG(status)) + (name ? " (SIG" + std::string(name) + ")" : "");
  }
  return "exited with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

int Supervise(const std::string& tool, const std::function<int()>& work, double hang_seconds) {
  void* page = mmap(nullptr, sizeof(Watch), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return work();  // unsupervised rather than not at all
  watch = new (page) Watch{};
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) return work();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    call_site_hook = &OnCallSite;
    const int status = work();
    call_site_hook = nullptr;
    watch->status = status;
    watch->done = 1;
    std::cout.flush();
    std::exit(status);
  }
  // Ctrl-C reaches both; the tool ends as the child does.
  int status = 0;
  const int64_t hang = static_cast<int64_t>(hang_seconds * 1e9);
  for (;;) {
    pid_t r = waitpid(child, &status, WNOHANG);
    if (r == child) break;
    if (r < 0 && errno != EINTR) return 2;
    const int64_t since = watch->since;
    if (watch->depth > 0 && Now() - since > hang) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      std::cerr << tool << ": a module did not return within " << FormatNumber(hang_seconds) << " s (in "
                << watch->place << "); the run was ended\n";
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (watch->done && WIFEXITED(status) && WEXITSTATUS(status) == watch->status) return watch->status;
  const bool in_module = watch->depth > 0;
  // The tool's own end (an error it met) outside any call into a module;
  // a status of its table only. (What a module's library does as it is
  // loaded or unloaded is outside its calls too, and taken for the tool's.)
  if (!in_module && !watch->done && WIFEXITED(status) && WEXITSTATUS(status) <= 2) return WEXITSTATUS(status);
  // Not a module's doing: the output closed (SIGPIPE), the tool interrupted.
  if (!in_module && WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    if (sig == SIGPIPE || sig == SIGINT || sig == SIGTERM || sig == SIGHUP || sig == SIGKILL) {
      signal(sig, SIG_DFL);
      raise(sig);
    }
  }
  std::cerr << tool << ": a module ended the run: the process " << HowEnded(status)
            << (in_module     ? std::string(" in ") + watch->place
                : watch->done ? " after the run"
                              : "")
            << "\n";
  return 1;
}

}  // namespace host::remote
