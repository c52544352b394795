/*
 * Confines the module host from the inside. Confine stores the settings, builds the limit messages
 * in advance, installs signal handlers that run on an alternate stack, creates a CPU-time timer
 * and, last, loads a seccomp filter whose default action traps. Each handler writes a message into
 * the cause area of the shared page through Name and then exits, except the memory-fault handler,
 * which returns to the default action. WatchdogBegin and WatchdogEnd arm and disarm the timer
 * around each call into the module, and do nothing unless Confine created it. Text builds messages
 * in a fixed buffer with no allocation, so the handlers can use it.
 */
#include "confinement.h"

#include <fcntl.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "numbers.h"
#include "protocol.h"

namespace host::remote {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // AddressSanitizer handles the memory faults itself
#else
constexpr bool kSanitized = false;
#endif

// A copy of what Confine received; the handlers and WatchdogBegin read it, so Confine must run
// before either.
Confinement settings;
timer_t watchdog;
// Set only after timer_create succeeds; both watchdog functions return at once while it is false.
bool watchdog_made = false;
// The 64 KiB stack the handlers run on (SA_ONSTACK), so a fault caused by an exhausted main stack
// can still be handled.
alignas(16) char alternate_stack[1 << 16];

// ------------------------------------------- texts, safe in a signal handler

struct Text {
  // Holds at most 255 characters plus the terminator; anything longer is cut off without notice.
  char bytes[256];
  size_t n = 0;
  Text& operator<<(const char* s) {
    while (*s && n + 1 < sizeof bytes) bytes[n++] = *s++;
    bytes[n] = '\0';
    return *this;
  }
  // Collects digits least significant first and copies them back in reverse: 305 becomes "503" in
  // digits and "305" in bytes.
  Text& operator<<(uint64_t v) {
    char digits[24];
    size_t k = 0;
    do digits[k++] = static_cast<char>('0' + v % 10);
    while ((v /= 10) != 0 && k < sizeof digits);
    while (k > 0 && n + 1 < sizeof bytes) bytes[n++] = digits[--k];
    bytes[n] = '\0';
    return *this;
  }
};

// The named limit on the shared page, for the panel's fault.
void Name(const Text& text) {
  // Without a shared page the message is dropped and the caller just exits.
  if (settings.page == nullptr) return;
  char* cause = settings.page + kCauseOffset;
  // Clamps the length to the space after kCauseOffset, keeping one byte for the terminator.
  const size_t n = text.n < kPageSize - kCauseOffset - 1 ? text.n : kPageSize - kCauseOffset - 1;
  std::memcpy(cause, text.bytes, n);
  cause[n] = '\0';
}

// Calls the filter refuses, by what they would do.
struct Refused {
  long number;
  const char* name;
  const char* what;
};
// Used only to name a trapped call; the filter itself is built from the allow list in
// InstallFilter, so a trapped number not listed here is reported by its value.
constexpr Refused kRefused[] = {
    {SYS_clone, "clone", "starting a process"},
    {SYS_clone3, "clone3", "starting a process"},
    {SYS_fork, "fork", "starting a process"},
    {SYS_vfork, "vfork", "starting a process"},
    {SYS_execve, "execve", "running a program"},
    {SYS_execveat, "execveat", "running a program"},
    {SYS_kill, "kill", "signalling another process"},
    {SYS_tkill, "tkill", "signalling another process"},
    {SYS_tgkill, "tgkill", "signalling another process"},
    {SYS_rt_sigqueueinfo, "rt_sigqueueinfo", "signalling another process"},
    {SYS_rt_tgsigqueueinfo, "rt_tgsigqueueinfo", "signalling another process"},
    {SYS_pidfd_open, "pidfd_open", "signalling another process"},
    {SYS_pidfd_send_signal, "pidfd_send_signal", "signalling another process"},
    {SYS_ptrace, "ptrace", "tracing a process"},
    {SYS_process_vm_readv, "process_vm_readv", "reading another process's memory"},
    {SYS_process_vm_writev, "process_vm_writev", "writing another process's memory"},
    {SYS_socket, "socket", "making a socket"},
    {SYS_socketpair, "socketpair", "making a socket"},
    {SYS_open, "open", "opening a file for writing"},
    {SYS_openat, "openat", "opening a file for writing"},
    {SYS_openat2, "openat2", "opening a file"},
    {SYS_creat, "creat", "making a file"},
    {SYS_unlink, "unlink", "removing a file"},
    {SYS_unlinkat, "unlinkat", "removing a file"},
    {SYS_rename, "rename", "renaming a file"},
    {SYS_renameat, "renameat", "renaming a file"},
    {SYS_renameat2, "renameat2", "renaming a file"},
    {SYS_mkdir, "mkdir", "making a folder"},
    {SYS_mkdirat, "mkdirat", "making a folder"},
    {SYS_rmdir, "rmdir", "removing a folder"},
    {SYS_truncate, "truncate", "changing a file"},
    {SYS_ftruncate, "ftruncate", "changing a file"},
    {SYS_chmod, "chmod", "changing a file"},
    {SYS_fchmod, "fchmod", "changing a file"},
    {SYS_fchmodat, "fchmodat", "changing a file"},
    {SYS_link, "link", "linking a file"},
    {SYS_linkat, "linkat", "linking a file"},
    {SYS_symlink, "symlink", "linking a file"},
    {SYS_symlinkat, "symlinkat", "linking a file"},
};

void OnRefusedCall(int, siginfo_t* info, void*) {
  Text t;
  t << "made a system call its filter refuses: ";
  const char* what = nullptr;
  // si_syscall is filled in because SIGSYS is installed with SA_SIGINFO.
  for (const Refused& r : kRefused)
    if (r.number == info->si_syscall) {
      t << r.name;
      what = r.what;
    }
  if (what != nullptr)
    t << " (" << what << ")";
  else
    t << "number " << static_cast<uint64_t>(info->si_syscall);
  Name(t);
  // Status 3 is shared by every limit handler here; the readable cause is on the page.
  _exit(3);
}

// Written before any handler can run.
Text cpu_text, file_size_text, memory_text;

void OnCpuTime(int) {
  Name(cpu_text);
  _exit(3);
}

void OnFileSize(int) {
  Name(file_size_text);
  _exit(3);
}

// As the first process of its PID namespace the module host is not ended by
// a signal it raises itself unless it handles it.
void OnAbort(int sig) {
  Text t;
  t << "killed by signal " << static_cast<uint64_t>(sig) << " (SIGABRT)";
  Name(t);
  _exit(128 + sig);
}

// A memory fault with more than half the address space used is taken for
// the memory limit: an allocation failed (a module needs a few MB) and the
// module went on with null. The fault itself ends the process when the
// handler returns.
void OnMemoryFault(int sig) {
  // With the default action restored, the faulting access runs again after return and ends the
  // process instead of re-entering this handler.
  signal(sig, SIG_DFL);
  int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  // If statm cannot be read, nothing is named and the fault ends the process as a plain signal.
  if (fd < 0) return;
  char text[64];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return;
  uint64_t pages = 0;
  // Parses statm's first field, the total program size in pages, stopping at the first non-digit.
  // With 512 MiB the limit is 536870912 and half is 268435456; 70000 pages of 4096 bytes give
  // 286720000, so the memory limit is named.
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) pages = pages * 10 + (text[i] - '0');
  const uint64_t used = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t limit = settings.memory_mib << 20;
  if (used >= limit / 2) Name(memory_text);
}

void Handle(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  // No SA_SIGINFO or SA_RESTART, and an empty mask, so other signals may interrupt these handlers.
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

// What the module host does once its module is loaded and the filter is on:
// everything else ends it.
std::string InstallFilter() {
  // Any call not allowed below raises SIGSYS, which OnRefusedCall handles.
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_TRAP);
  if (ctx == nullptr) return "cannot make a system call filter";
  // Calls of another architecture's numbering (int 0x80 on x86-64) too.
  seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_TRAP);
  int rc = 0;
  auto allow = [&](int call) {
    // The first failure stays in rc; later rules are skipped and the filter is never loaded.
    if (rc == 0) rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0);
  };
  for (int call :
       {// the channel, printing, reading the module file
        SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(readv), SCMP_SYS(writev), SCMP_SYS(pread64), SCMP_SYS(lseek),
        SCMP_SYS(close), SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(statx), SCMP_SYS(stat), SCMP_SYS(lstat),
        SCMP_SYS(access), SCMP_SYS(faccessat), SCMP_SYS(faccessat2), SCMP_SYS(readlink), SCMP_SYS(readlinkat),
        SCMP_SYS(getcwd), SCMP_SYS(getdents64), SCMP_SYS(fcntl), SCMP_SYS(poll), SCMP_SYS(ppoll), SCMP_SYS(sendto),
        SCMP_SYS(recvfrom), SCMP_SYS(dup),
        // a pipe within itself (the sanitizers' runtime probes memory with one)
        SCMP_SYS(pipe), SCMP_SYS(pipe2),
        // memory
        SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mprotect), SCMP_SYS(mremap), SCMP_SYS(brk), SCMP_SYS(madvise),
        SCMP_SYS(mincore),
        // threads of the runtime, signals, time, ending
        SCMP_SYS(futex), SCMP_SYS(sched_yield), SCMP_SYS(sched_getaffinity), SCMP_SYS(rt_sigreturn),
        SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(sigaltstack), SCMP_SYS(clock_gettime),
        SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday), SCMP_SYS(nanosleep), SCMP_SYS(clock_nanosleep),
        SCMP_SYS(timer_settime), SCMP_SYS(timer_gettime), SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(getppid),
        SCMP_SYS(getuid), SCMP_SYS(geteuid), SCMP_SYS(getgid), SCMP_SYS(getegid), SCMP_SYS(getrandom), SCMP_SYS(uname),
        SCMP_SYS(sysinfo), SCMP_SYS(getrusage), SCMP_SYS(getrlimit), SCMP_SYS(exit), SCMP_SYS(exit_group)})
    allow(call);
  // Files only for reading.
  const scmp_datum_t writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | __O_TMPFILE;
  // A masked compare against 0 passes only flags with none of the writing bits set, so read-only
  // opens (O_RDONLY is 0) pass.
  if (rc == 0) rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(openat), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, writing, 0));
  if (rc == 0) rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(open), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, writing, 0));
  // Limits only read; whether a descriptor is a terminal.
  if (rc == 0) rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 1, SCMP_A2(SCMP_CMP_EQ, 0));
  // Only the TCGETS request passes, which is enough to ask whether a descriptor is a terminal.
  if (rc == 0) rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_EQ, TCGETS));
  // Signals only to itself (abort, raise).
  const scmp_datum_t self = static_cast<scmp_datum_t>(getpid());
  // The pid is taken when the filter is built; kill and tgkill pass only when their first argument
  // equals it.
  for (int call : {SCMP_SYS(kill), SCMP_SYS(tgkill)})
    if (rc == 0) rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 1, SCMP_A0(SCMP_CMP_EQ, self));
  if (rc == 0) rc = seccomp_load(ctx);
  seccomp_release(ctx);
  // libseccomp returns negative errno values, hence the negation.
  if (rc != 0) return std::string("cannot install the system call filter: ") + std::strerror(-rc);
  return "";
}

}  // namespace

std::string Confine(const Confinement& c) {
  settings = c;
  // The FormatNumber string is a temporary; its characters are copied into cpu_text before the
  // statement ends.
  cpu_text << ("exceeded its CPU time limit of " + FormatNumber(c.cpu_seconds) + " s").c_str();
  file_size_text << "exceeded its file size limit of " << c.file_size_mib << " MiB";
  memory_text << "exceeded its memory limit of " << c.memory_mib << " MiB";
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  // The alternate stack is registered before any handler that asks for SA_ONSTACK.
  sigaltstack(&stack, nullptr);
  struct sigaction sys {};
  sys.sa_sigaction = &OnRefusedCall;
  sys.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sys.sa_mask);
  sigaction(SIGSYS, &sys, nullptr);
  Handle(SIGXFSZ, &OnFileSize);
  Handle(SIGABRT, &OnAbort);
  // Under AddressSanitizer, SIGSEGV and SIGBUS are left to the sanitizer's own handlers.
  if (c.address_space && !kSanitized) {
    Handle(SIGSEGV, &OnMemoryFault);
    Handle(SIGBUS, &OnMemoryFault);
  }
  if (c.cpu_seconds > 0) {
    Handle(SIGXCPU, &OnCpuTime);
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGXCPU;
    // The timer counts the whole process's CPU time and delivers SIGXCPU; it stays disarmed until
    // WatchdogBegin.
    if (timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &watchdog) != 0)
      return std::string("cannot make the CPU-time watchdog: ") + std::strerror(errno);
    watchdog_made = true;
  }
  // The filter comes last because timer_create and the other setup calls above are not on its
  // allow list.
  return c.filter ? InstallFilter() : "";
}

void WatchdogBegin() {
  if (!watchdog_made) return;
  itimerspec due{};
  const double s = settings.cpu_seconds;
  due.it_value.tv_sec = static_cast<time_t>(s);
  // For 2.5 s this gives tv_sec 2 and tv_nsec 500000000.
  due.it_value.tv_nsec = static_cast<long>((s - static_cast<double>(due.it_value.tv_sec)) * 1e9);
  // An all-zero it_value would disarm the timer; a fraction under 1 ns rounds to zero, so it is
  // raised to 1 ns.
  if (due.it_value.tv_sec == 0 && due.it_value.tv_nsec == 0) due.it_value.tv_nsec = 1;
  // it_interval stays zero, so the timer fires once; each Begin restarts the full budget.
  timer_settime(watchdog, 0, &due, nullptr);
}

void WatchdogEnd() {
  if (!watchdog_made) return;
  itimerspec off{};
  // An all-zero value disarms the timer and discards what remained, so the next call starts
  // afresh.
  timer_settime(watchdog, 0, &off, nullptr);
}

}  // namespace host::remote
