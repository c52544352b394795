#include "module_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/pidfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "files.h"
#include "numbers.h"

extern char** environ;

namespace host::remote {

namespace {

// What the new process does before it becomes the module host: only system
// calls, on a copy of the panel's memory prepared beforehand.
struct ChildSetup {
  const char* path = nullptr;
  char** argv = nullptr;
  char** envp = nullptr;
  int channel = -1, output = -1, page = -1, report = -1;
  bool user_namespace = false;
  char uid_map[48] = {}, gid_map[48] = {};
  rlimit core{}, file_size{}, address_space{};
  bool limit_address_space = false;
};

void WriteProcFile(const char* path, const char* text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;  // a kernel that refuses: the namespace works without the mapping
  ssize_t ignored = write(fd, text, strlen(text));
  (void)ignored;
  close(fd);
}

[[noreturn]] void ChildFails(int report, int error) {
  ssize_t ignored = write(report, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

int ChildMain(void* arg) {
  const ChildSetup& s = *static_cast<const ChildSetup*>(arg);
  if (s.user_namespace) {
    // Its own user, as the panel's: a single line needs no privilege.
    WriteProcFile("/proc/self/setgroups", "deny");
    WriteProcFile("/proc/self/uid_map", s.uid_map);
    WriteProcFile("/proc/self/gid_map", s.gid_map);
  }
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The panel may have ended before that line: its end of the channel is
  // closed then.
  pollfd hangup{s.channel, POLLRDHUP, 0};
  if (poll(&hangup, 1, 0) == 1 && (hangup.revents & (POLLHUP | POLLRDHUP))) _exit(1);
  setpgid(0, 0);
  setrlimit(RLIMIT_CORE, &s.core);
  setrlimit(RLIMIT_FSIZE, &s.file_size);
  if (s.limit_address_space) setrlimit(RLIMIT_AS, &s.address_space);
  // Into place: first above whatever they are now, then down.
  const int channel = fcntl(s.channel, F_DUPFD, 10);
  const int output = fcntl(s.output, F_DUPFD, 10);
  const int page = s.page >= 0 ? fcntl(s.page, F_DUPFD, 10) : -1;
  const int report = fcntl(s.report, F_DUPFD_CLOEXEC, 10);
  if (channel < 0 || output < 0 || report < 0 || (s.page >= 0 && page < 0)) ChildFails(s.report, errno);
  if (dup2(channel, 0) < 0 || dup2(channel, 1) < 0 || dup2(output, 2) < 0 || (page >= 0 && dup2(page, 3) < 0))
    ChildFails(report, errno);
  // Nothing else of the panel's (a server's listening socket, open files).
  const unsigned first = page >= 0 ? 4 : 3;
  if (static_cast<unsigned>(report) > first) close_range(first, static_cast<unsigned>(report) - 1, 0);
  close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
  execve(s.path, s.argv, s.envp);
  ChildFails(report, errno);
}

// Every module process is started from this one thread, which lives as long
// as the panel's process: a process's parent-death signal comes when the
// thread that started it ends, and the workbench's threads come and go.
class Spawner {
 public:
  static Spawner& Get() {
    static Spawner* spawner = new Spawner;  // never destroyed: see above
    return *spawner;
  }

  // clone() on the spawner's thread; the result, or -errno.
  pid_t Clone(ChildSetup& setup, int flags) {
    std::lock_guard one(call_mutex_);
    std::unique_lock lock(mutex_);
    setup_ = &setup;
    flags_ = flags;
    has_job_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return !has_job_; });
    return result_;
  }

 private:
  Spawner() {
    std::thread([this] { Loop(); }).detach();
  }

  void Loop() {
    alignas(16) static char stack[1 << 16];
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return has_job_; });
      pid_t pid = clone(ChildMain, stack + sizeof stack, flags_ | SIGCHLD, setup_);
      result_ = pid < 0 ? -errno : pid;
      has_job_ = false;
      cv_.notify_all();
    }
  }

  std::mutex call_mutex_;
  std::mutex mutex_;
  std::condition_variable cv_;
  ChildSetup* setup_ = nullptr;
  int flags_ = 0;
  bool has_job_ = false;
  pid_t result_ = 0;
};

std::string SignalName(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return "signal " + std::to_string(sig) + (abbrev ? " (SIG" + std::string(abbrev) + ")" : "");
}

std::string Mib(uint64_t mib) { return std::to_string(mib) + " MiB"; }

int Millis(ModuleProcess::Clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 1 << 30));
}

}  // namespace

std::string SetLimit(ProcessLimits& limits, const std::string& setting) {
  const size_t eq = setting.find('=');
  const std::string name = setting.substr(0, eq);
  const std::string text = eq == std::string::npos ? "" : setting.substr(eq + 1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  const bool number = !text.empty() && error == std::errc() && end == text.data() + text.size();
  auto whole = [&](double low, double high) {
    return number && value >= low && value <= high && value == std::floor(value);
  };
  if (name == "memory") {
    if (!whole(16, 1048576)) return "memory=MIB: a whole number of MiB from 16 to 1048576";
    limits.memory_mib = static_cast<uint64_t>(value);
  } else if (name == "cpu") {
    if (!(number && value > 0 && value <= 86400)) return "cpu=SECONDS: seconds above 0, at most 86400";
    limits.cpu_seconds = value;
  } else if (name == "output") {
    if (!whole(1, 1048576)) return "output=KIB: a whole number of KiB from 1 to 1048576";
    limits.output_kib = static_cast<uint64_t>(value);
  } else if (name == "file-size") {
    if (!whole(0, 1048576)) return "file-size=MIB: a whole number of MiB from 0 to 1048576";
    limits.file_size_mib = static_cast<uint64_t>(value);
  } else {
    return "'" + setting + "': the limits are memory=MIB, cpu=SECONDS, output=KIB and file-size=MIB";
  }
  return "";
}

std::unique_ptr<ModuleProcess> ModuleProcess::Start(const std::vector<std::string>& argv, const ProcessLimits& limits,
                                                    bool native) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  std::unique_ptr<ModuleProcess> p(new ModuleProcess);
  p->limits_ = limits;
  p->native_ = native;
  auto fail = [](const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); };

  // The child's ends (and the page's descriptor) are closed when this
  // ends, whatever happens; the panel's ends belong to `p`.
  struct ChildEnds {
    int channel = -1, output = -1, report_read = -1, report_write = -1, page = -1;
    ~ChildEnds() {
      for (int fd : {channel, output, report_read, report_write, page})
        if (fd >= 0) close(fd);
    }
  } ends;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fail("cannot make a channel");
  p->channel_ = pair[0];
  ends.channel = pair[1];
  if (pipe2(pair, O_CLOEXEC) != 0) fail("cannot make a pipe");
  p->output_ = pair[0];
  ends.output = pair[1];
  if (pipe2(pair, O_CLOEXEC) != 0) fail("cannot make a pipe");
  ends.report_read = pair[0];
  ends.report_write = pair[1];
  std::vector<std::string> args = argv;
  if (native) {
    // Without it (a file-size limit of the panel's below a page) the
    // faults name the call the panel made, not the place or the limit.
    ends.page = memfd_create("gauge-module-where", MFD_CLOEXEC);
    void* mapped = MAP_FAILED;
    if (ends.page >= 0 && ftruncate(ends.page, kPageSize) == 0)
      mapped = mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, ends.page, 0);
    if (mapped != MAP_FAILED) {
      p->page_ = static_cast<char*>(mapped);
      args.insert(args.begin() + 1, {"--where-fd", "3"});
    } else if (ends.page >= 0) {
      close(ends.page);
      ends.page = -1;
    }
  }

  std::vector<char*> arg_pointers;
  for (auto& a : args) arg_pointers.push_back(a.data());
  arg_pointers.push_back(nullptr);
  ChildSetup setup;
  setup.path = args[0].c_str();
  setup.argv = arg_pointers.data();
  setup.envp = environ;
  setup.channel = ends.channel;
  setup.output = ends.output;
  setup.page = ends.page;
  setup.report = ends.report_write;
  std::snprintf(setup.uid_map, sizeof setup.uid_map, "%u %u 1\n", getuid(), getuid());
  std::snprintf(setup.gid_map, sizeof setup.gid_map, "%u %u 1\n", getgid(), getgid());
  setup.core = {0, 0};
  const rlim_t file_size = static_cast<rlim_t>(limits.file_size_mib) << 20;
  setup.file_size = {file_size, file_size};
  const rlim_t memory = static_cast<rlim_t>(limits.memory_mib) << 20;
  setup.address_space = {memory, memory};
  setup.limit_address_space = native && limits.address_space;

  int flags = native && limits.namespaces ? CLONE_NEWUSER | CLONE_NEWPID : 0;
  setup.user_namespace = flags != 0;
  pid_t pid = Spawner::Get().Clone(setup, flags);
  if (pid < 0 && flags != 0) {
    // Namespaces refused (by a setting of the kernel or a container): the
    // process goes without them; the filter still refuses new processes.
    setup.user_namespace = false;
    flags = 0;
    pid = Spawner::Get().Clone(setup, flags);
  }
  for (int* fd : {&ends.channel, &ends.output, &ends.report_write, &ends.page}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (pid < 0) {
    errno = -pid;
    fail("cannot start a process");
  }
  p->pid_ = pid;
  p->namespaced_ = flags != 0;
  // The program runs when the report pipe closes empty (it is closed on exec).
  int error = 0;
  ssize_t got;
  do {
    got = read(ends.report_read, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof error)) {
    int status;
    waitpid(pid, &status, 0);
    p->reaped_ = true;
    throw std::runtime_error(std::strerror(error));
  }
  p->pidfd_ = pidfd_open(pid, 0);
  p->statm_ = open(("/proc/" + std::to_string(pid) + "/statm").c_str(), O_RDONLY | O_CLOEXEC);
  fcntl(p->output_, F_SETFL, fcntl(p->output_, F_GETFL) | O_NONBLOCK);
  return p;
}

ModuleProcess::~ModuleProcess() {
  if (pid_ > 0 && !reaped_) {
    Kill();
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  for (int fd : {pidfd_, channel_, output_, statm_})
    if (fd >= 0) close(fd);
  if (page_ != nullptr) munmap(page_, kPageSize);
}

bool ModuleProcess::Send(const std::vector<uint8_t>& message) {
  if (closed_) return false;
  // A process that writes more than it was asked for (its module can write
  // on the channel) may be waiting in its own writes while this waits in
  // its: what it sends meanwhile is taken in, up to two whole messages, and
  // a process that reads nothing for kSendWait is given up.
  const auto deadline = Clock::now() + kSendWait;
  size_t done = 0;
  while (done < message.size()) {
    const ssize_t n = send(channel_, message.data() + done, message.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    pollfd fds[2] = {{channel_, POLLOUT | POLLIN, 0}, {output_, POLLIN, 0}};
    if (poll(fds, output_ >= 0 ? 2 : 1, std::min(Millis(deadline - now), 50)) < 0 && errno != EINTR) return false;
    if (output_ >= 0 && fds[1].revents) DrainOutput();
    if (fds[0].revents & POLLIN) {
      uint8_t buffer[1 << 16];
      const ssize_t got = recv(channel_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got == 0) {
        closed_ = true;
        return false;
      }
      if (got > 0) {
        if (in_.size() + static_cast<size_t>(got) > 2 * (kHeaderSize + kMaxPayload)) return false;
        in_.insert(in_.end(), buffer, buffer + got);
      }
    }
  }
  return true;
}

bool ModuleProcess::TakeMessage(Message& out) {
  if (in_.size() < kHeaderSize) return false;
  MessageHeader h = ParseHeader(in_);
  if (in_.size() - kHeaderSize < h.length) return false;
  out.type = h.type;
  out.payload.assign(in_.begin() + kHeaderSize, in_.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + h.length));
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + h.length));
  return true;
}

bool ModuleProcess::Unasked() {
  if (!in_.empty()) return true;
  if (closed_) return false;
  uint8_t byte;
  return recv(channel_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

ModuleProcess::Got ModuleProcess::Receive(Message& out, Clock::time_point until) {
  bool looked = false;  // at least once, however late
  for (;;) {
    // Each answer is looked at with the process's memory as it gave it.
    if (TakeMessage(out)) return OverLimit(false) ? Got::Limit : Got::Message;
    if (closed_) return Got::Closed;
    if (OverLimit(true)) return Got::Limit;
    const auto now = Clock::now();
    if (looked && now >= until) return Got::Nothing;
    looked = true;
    const int wait = until > now ? std::min(Millis(until - now), static_cast<int>(kWatchInterval.count())) : 0;
    pollfd fds[2] = {{channel_, POLLIN, 0}, {output_, POLLIN, 0}};
    int ready = poll(fds, output_ >= 0 ? 2 : 1, wait);
    if (ready < 0 && errno != EINTR) {
      closed_ = true;
      continue;
    }
    if (ready > 0 && output_ >= 0 && fds[1].revents) DrainOutput();
    if (ready > 0 && fds[0].revents) {
      // What is there now, without waiting for the rest of a message, and
      // no further than one whole message (or one buffer past the header:
      // a whole answer in one read): a process that sends more than it is
      // asked for waits in its own writes, and what it sent past its answer
      // is kept to be found (Unasked).
      uint8_t buffer[1 << 16];
      for (;;) {
        size_t want = sizeof buffer;
        if (in_.size() >= kHeaderSize) {
          const size_t whole = kHeaderSize + ParseHeader(in_).length;
          if (in_.size() >= whole) break;
          want = std::min(want, whole - in_.size());
        }
        ssize_t n = recv(channel_, buffer, want, MSG_DONTWAIT);
        if (n > 0) {
          in_.insert(in_.end(), buffer, buffer + n);
          continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) closed_ = true;
        break;
      }
    }
  }
}

void ModuleProcess::DrainOutput() {
  char buffer[1 << 16];
  while (output_ >= 0) {
    ssize_t n = read(output_, buffer, sizeof buffer);
    if (n > 0) {
      output_this_call_ += static_cast<uint64_t>(n);
      output_total_ += static_cast<uint64_t>(n);
      AddOutput(buffer, static_cast<size_t>(n));
      // A flood is not read further: the call is over the limit already.
      if (output_this_call_ > limits_.output_kib * 1024) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {  // every writer is gone
      close(output_);
      output_ = -1;
    }
    return;
  }
}

void ModuleProcess::AddOutput(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == '\n') {
      output_lines_.push_back(std::move(partial_));
      partial_.clear();
      if (output_lines_.size() > kOutputLines) output_lines_.pop_front();
    } else if (partial_.size() <= kOutputLineBytes) {
      partial_ += p[i];
    }
  }
}

std::string ModuleProcess::LastOutput() {
  DrainOutput();
  std::vector<std::string> lines(output_lines_.begin(), output_lines_.end());
  if (!partial_.empty()) lines.push_back(partial_);
  while (lines.size() > kOutputLines) lines.erase(lines.begin());
  if (lines.empty()) return "";
  std::string out = "; its last output:";
  for (std::string& line : lines) {
    if (line.size() > kOutputLineBytes) line = line.substr(0, kOutputLineBytes) + "...";
    out += " \"" + files::Printable(line) + "\"";
  }
  return out;
}

bool ModuleProcess::OverLimit(bool throttled) {
  if (!cause_.empty()) return true;
  if (output_this_call_ > limits_.output_kib * 1024) {
    cause_ = "printed more than " + std::to_string(limits_.output_kib) + " KiB in one call";
    return true;
  }
  const auto now = Clock::now();
  if (statm_ < 0 || (throttled && now - last_watch_ < kWatchInterval)) return false;
  last_watch_ = now;
  char text[128];
  ssize_t n = pread(statm_, text, sizeof text - 1, 0);
  if (n <= 0) return false;
  text[n] = '\0';
  unsigned long long size = 0, resident = 0;
  if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return false;
  if (resident * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) > (limits_.memory_mib << 20)) {
    cause_ = "exceeded its memory limit of " + Mib(limits_.memory_mib) + " (resident)";
    return true;
  }
  return false;
}

std::string ModuleProcess::Place() const {
  if (page_ == nullptr) return "";
  return std::string(page_, strnlen(page_, kCauseOffset - 1));
}

std::string ModuleProcess::Cause() const {
  if (page_ != nullptr) {
    const char* named = page_ + kCauseOffset;
    std::string text(named, strnlen(named, kPageSize - kCauseOffset - 1));
    if (!text.empty()) return text;
  }
  return cause_;
}

void ModuleProcess::SetPlace(const std::string& text) {
  if (page_ == nullptr) return;
  const size_t n = std::min(text.size(), kCauseOffset - 1);
  std::memcpy(page_, text.data(), n);
  page_[n] = '\0';
}

std::string ModuleProcess::HowEnded(int status) const {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    std::string killed = "killed by " + SignalName(sig);
    if (sig == SIGXFSZ) return "exceeded its file size limit of " + Mib(limits_.file_size_mib) + " (" + killed + ")";
    if (sig == SIGSYS) return "made a system call its filter refuses (" + killed + ")";
    return killed;
  }
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  return "ended (status " + std::to_string(status) + ")";
}

void ModuleProcess::Kill() {
  if (pid_ <= 0 || reaped_) return;
  if (pidfd_ < 0 || pidfd_send_signal(pidfd_, SIGKILL, nullptr, 0) != 0) kill(pid_, SIGKILL);
  // Without a namespace of its own, what it may have started in its group
  // goes with it. (Not under Wine: the group holds Wine's own services.)
  if (!namespaced_ && native_) kill(-pid_, SIGKILL);
}

std::string ModuleProcess::End(double seconds) {
  if (reaped_) return how_;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(std::clamp(seconds, 0.0, 1e6)));
  int status = 0;
  for (;;) {
    DrainOutput();
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      how_ = HowEnded(status);
      break;
    }
    if (r < 0 && errno != EINTR) {
      how_ = "ended (its status is unknown)";
      break;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      Kill();
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      how_ = "did not end within " + FormatNumber(seconds) + " s and was killed";
      break;
    }
    pollfd fds[2] = {{pidfd_, POLLIN, 0}, {output_, POLLIN, 0}};
    const int wait = std::min(Millis(deadline - now), 50);
    if (pidfd_ >= 0)
      poll(fds, output_ >= 0 ? 2 : 1, wait);
    else
      poll(&fds[1], output_ >= 0 ? 1 : 0, std::min(wait, 2));
  }
  reaped_ = true;
  DrainOutput();
  // A limit the process named itself says more than the exit it made.
  const std::string named = Cause();
  if (!named.empty()) how_ = named;
  return how_;
}

// ----------------------------------------------------------------- reaper

Reaper::~Reaper() {
  std::vector<std::unique_ptr<Job>> jobs;
  {
    std::lock_guard lock(mutex_);
    jobs.swap(jobs_);
  }
  for (auto& job : jobs) job->thread.join();
}

void Reaper::Prune() {
  std::erase_if(jobs_, [](std::unique_ptr<Job>& job) {
    if (!job->done) return false;
    job->thread.join();
    return true;
  });
}

void Reaper::End(std::unique_ptr<ModuleProcess> process, const std::string& gauge, double grace) {
  std::lock_guard lock(mutex_);
  Prune();
  auto job = std::make_unique<Job>();
  Job* j = job.get();
  j->thread = std::thread([this, j, p = std::move(process), gauge, grace]() mutable {
    const std::string where = p->Place();
    const std::string how = p->End(grace);
    const std::string output = p->LastOutput();
    p.reset();
    if (how != ModuleProcess::kExitedCleanly && report_)
      report_(gauge, kProcessFault + how + (where.empty() ? "" : " in " + where) + output);
    j->done = true;
  });
  jobs_.push_back(std::move(job));
}

size_t Reaper::ending() {
  std::lock_guard lock(mutex_);
  Prune();
  return jobs_.size();
}

}  // namespace host::remote
