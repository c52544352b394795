#include "files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#if !defined(_WIN32)
#include <mutex>
#endif
#include <set>
#include <streambuf>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#endif

namespace host::files {

namespace fs = std::filesystem;

namespace {

std::string Reason(int error) { return std::strerror(error); }

[[noreturn]] void Throw(const std::string& path, const std::string& message) {
  throw FileError(Printable(path) + ": " + message);
}

std::string TooLarge(uint64_t size, uint64_t limit, const std::string& what) {
  return "is " + std::to_string(size) + " bytes, more than the " + std::to_string(limit) + " a " + what + " may have";
}

// A stream buffer over a C stream that remembers its first failed write.
class CheckedBuf : public std::streambuf {
 public:
  explicit CheckedBuf(FILE* f) : file_(f) { setp(buffer_, buffer_ + sizeof buffer_); }
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }
  bool FlushAll() {
    Drain();
    if (!failed() && std::fflush(file_) != 0) error_ = errno ? errno : EIO;
    return !failed();
  }

 protected:
  int_type overflow(int_type c) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return FlushAll() ? 0 : -1; }

 private:
  bool Drain() {
    const size_t n = static_cast<size_t>(pptr() - pbase());
    if (n > 0 && !failed()) {
      errno = 0;
      if (std::fwrite(pbase(), 1, n, file_) != n) error_ = errno ? errno : EIO;
    }
    setp(buffer_, buffer_ + sizeof buffer_);
    return !failed();
  }

  FILE* file_;
  int error_ = 0;
  char buffer_[8192];
};

}  // namespace

namespace {

// The length of the UTF-8 sequence at `at` (2 to 4), or 0 when the bytes
// there are not one (overlong forms, surrogates and code points past
// U+10FFFF are not).
size_t Utf8Length(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = byte(at);
  size_t n = 0;
  uint32_t code = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, code = c & 0x07;
  } else {
    return 0;
  }
  if (at + n > text.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  if ((n == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
      (n == 4 && (code < 0x10000 || code > 0x10FFFF)))
    return 0;
  return n;
}

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  static const char* const kDigits = "0123456789abcdef";
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      AppendHex(out, "\\x", c, 2);
    } else if (c < 0x80) {
      out += text[i];
    } else if (const size_t n = Utf8Length(text, i); n == 0) {
      AppendHex(out, "\\x", c, 2);  // not UTF-8: a raw 0x80 to 0x9F is a C1 control to the terminal
    } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      AppendHex(out, "\\u", static_cast<unsigned char>(text[i + 1]), 4);  // U+0080 to U+009F: C1 controls
      i += n;
      continue;
    } else {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    ++i;
  }
  return out;
}

// ---------------------------------------------------------------- reading

std::string ReadFile(const std::string& path, uint64_t limit, const std::string& what) {
  std::string text;
#if defined(_WIN32)
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) Throw(path, "cannot open: no such file");
  if (fs::is_directory(status)) Throw(path, "is a folder, not a " + what + " file");
  if (!fs::is_regular_file(status)) Throw(path, "is a device or a pipe, not a regular " + what + " file");
  const uint64_t size = fs::file_size(path, ec);
  if (ec) Throw(path, "cannot read: " + ec.message());
  if (size > limit) Throw(path, TooLarge(size, limit, what));
  std::ifstream in(path, std::ios::binary);
  if (!in) Throw(path, "cannot open");
  text.resize(static_cast<size_t>(size));
  if (size > 0 && !in.read(text.data(), static_cast<std::streamsize>(size))) Throw(path, "cannot read");
  if (in.peek() != std::char_traits<char>::eof()) Throw(path, "grew while it was read");
#else
  // Opened without blocking, so that a pipe with no writer does not hold us
  // before fstat says what it is.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) Throw(path, "cannot open: " + Reason(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) Throw(path, "cannot read: " + Reason(errno));
  if (S_ISDIR(st.st_mode)) Throw(path, "is a folder, not a " + what + " file");
  if (!S_ISREG(st.st_mode)) Throw(path, "is a device, a pipe or a socket, not a regular " + what + " file");
  if (static_cast<uint64_t>(st.st_size) > limit) Throw(path, TooLarge(static_cast<uint64_t>(st.st_size), limit, what));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  text.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      // The file may have grown since fstat: read on, up to the limit.
      if (text.size() > limit) Throw(path, TooLarge(text.size(), limit, what));
      text.resize(std::min<uint64_t>(limit + 1, text.size() + 65536));
    }
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Throw(path, "cannot read: " + Reason(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > limit) Throw(path, TooLarge(got, limit, what));
  text.resize(got);
#endif
  return text;
}

std::string InputProblem(const std::string& path, uint64_t limit, const std::string& what) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return "no such file";
  if (fs::is_directory(status)) return "is a folder, not a " + what + " file";
  if (!fs::is_regular_file(status)) return "is a device, a pipe or a socket, not a regular " + what + " file";
  const uint64_t size = fs::file_size(path, ec);
  if (!ec && size > limit) return TooLarge(size, limit, what);
  return "";
}

// ---------------------------------------------------------------- the tool

namespace {

std::string& ToolName() {
  static std::string name =
#if defined(__GLIBC__)
      program_invocation_short_name;
#else
      "tool";
#endif
  return name;
}

// One line on stderr from the file layer, headed by the tool's name.
void Note(const std::string& text) { std::cerr << ToolName() << ": " << text << "\n"; }

}  // namespace

#if !defined(_WIN32)
namespace {

// The temporaries being written, for the signal handler: fixed slots of
// plain characters, since a handler may not allocate or lock. A slot is
// claimed (1), filled, then published (2); the handler takes only
// published ones. More files at once than slots are still written whole,
// only not cleaned up by a signal.
constexpr size_t kSlots = 16;
constexpr size_t kPathBytes = 4096;

struct LiveTemporary {
  std::atomic<int> state{0};           // 0 free, 1 being filled, 2 published
  char temporary[kPathBytes] = {};     // the path as the system takes it
  char partial[kPathBytes] = {};       // where a crash moves it; "" to remove it
  char target_shown[kPathBytes] = {};  // the target, printable, for the line
  char partial_shown[kPathBytes] = {};
};
LiveTemporary g_live[kSlots];

struct sigaction g_previous[NSIG];
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
char g_tool[64] = "tool";

void Copy(char (&to)[kPathBytes], const std::string& from) {
  const size_t n = std::min(from.size(), kPathBytes - 1);
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

int Publish(const std::string& temporary, const std::string& target, Partial partial) {
  if (temporary.size() >= kPathBytes) return -1;
  for (size_t i = 0; i < kSlots; ++i) {
    int free = 0;
    if (!g_live[i].state.compare_exchange_strong(free, 1)) continue;
    LiveTemporary& slot = g_live[i];
    Copy(slot.temporary, temporary);
    const std::string kept = target + ".partial";
    Copy(slot.partial, partial == Partial::keep && kept.size() < kPathBytes ? kept : "");
    Copy(slot.target_shown, Printable(target));
    Copy(slot.partial_shown, Printable(kept));
    slot.state.store(2);
    return static_cast<int>(i);
  }
  return -1;
}

void Withdraw(int slot) {
  if (slot >= 0) g_live[slot].state.store(0);
}

// Writes the pieces to stderr; only async-signal-safe calls.
void Say(std::initializer_list<const char*> pieces) {
  for (const char* p : pieces) {
    size_t n = std::strlen(p);
    while (n > 0) {
      const ssize_t w = ::write(STDERR_FILENO, p, n);
      if (w <= 0) return;
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "a signal";
  }
}

void OnSignal(int sig, siginfo_t* info, void*) {
  const int saved = errno;
  bool crash = true;
  for (int s : kStopSignals) crash = crash && s != sig;
  for (LiveTemporary& slot : g_live) {
    int published = 2;
    if (!slot.state.compare_exchange_strong(published, 1)) continue;
    if (crash && slot.partial[0] != '\0' && ::rename(slot.temporary, slot.partial) == 0) {
      Say({g_tool, ": ended by ", SignalName(sig), "; what was written of ", slot.target_shown, " is kept in ",
           slot.partial_shown, "\n"});
    } else {
      ::unlink(slot.temporary);
      Say({g_tool, crash ? ": ended by " : ": stopped by ", SignalName(sig), "; ", slot.target_shown,
           " is left as it was\n"});
    }
  }
  // Then as the signal would have gone without us (the default, or a
  // sanitizer's report): its previous action. A fault the processor raised
  // comes again when the instruction is retried on return; a signal sent
  // by a process is raised again.
  ::sigaction(sig, &g_previous[sig], nullptr);
  errno = saved;
  if (info == nullptr || info->si_code <= 0) ::raise(sig);
}

void Handle(int sig, bool unless_ignored) {
  struct sigaction previous {};
  if (::sigaction(sig, nullptr, &previous) != 0) return;
  if (unless_ignored && previous.sa_handler == SIG_IGN) return;
  g_previous[sig] = previous;
  struct sigaction action {};
  action.sa_sigaction = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
  // SA_NODEFER: a crash signal raised again reaches its previous action at
  // once (a stop signal waits for the handler's return, being in the mask).
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  ::sigaction(sig, &action, nullptr);
}

}  // namespace
#endif

// Standard output through a buffer that remembers its first failed write
// and why: the C stream's error flag keeps no reason. Never destroyed, so
// that std::cout may still flush into it as the process ends.
CheckedBuf* g_stdout = nullptr;

void StartTool(const char* name) {
  ToolName() = name;
  if (!g_stdout) {
    std::cout.flush();
    g_stdout = new CheckedBuf(stdout);
    std::cout.rdbuf(g_stdout);
  }
#if !defined(_WIN32)
  // On a terminal each piece shows as it is written, as it did through the
  // C stream.
  if (::isatty(STDOUT_FILENO)) std::cout << std::unitbuf;
  std::snprintf(g_tool, sizeof g_tool, "%s", name);
  std::signal(SIGXFSZ, SIG_IGN);
  for (int sig : kStopSignals) Handle(sig, true);
  for (int sig : kCrashSignals) Handle(sig, false);
#endif
}

int FinishOutput(int status) {
  std::cout.flush();
  int error = g_stdout && !g_stdout->FlushAll() ? g_stdout->error() : 0;
  errno = 0;
  if (std::fflush(stdout) != 0 && error == 0) error = errno ? errno : EIO;
  if (error == 0 && !std::ferror(stdout) && !std::cout.bad()) return status;
  Note("cannot write the output: " + (error != 0 ? Reason(error) : std::string("some of it was lost")));
  return 2;
}

void Exit(int status) { std::exit(FinishOutput(status)); }

// ---------------------------------------------------------------- writing

namespace {

constexpr const char* kTemporaryMark = ".gauge-tmp-";

}  // namespace

std::vector<std::string> RemoveStaleTemporaries(const std::string& dir) {
  std::vector<std::string> removed;
#if !defined(_WIN32)
  std::error_code ec;
  for (fs::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const size_t mark = name.rfind(kTemporaryMark);
    if (name.empty() || name[0] != '.' || mark == std::string::npos) continue;
    // ".NAME.gauge-tmp-PID-XXXXXX"
    const std::string rest = name.substr(mark + std::strlen(kTemporaryMark));
    const size_t dash = rest.find('-');
    if (dash == std::string::npos || dash == 0 || rest.size() - dash - 1 != 6) continue;
    char* stop = nullptr;
    const long pid = std::strtol(rest.c_str(), &stop, 10);
    if (stop != rest.c_str() + dash || pid <= 0) continue;
    const std::string path = it->path().string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // The writer holds its lock until it is done; a process that has ended
    // holds none. A PID that is alive is left be even unlocked: the file may
    // be a moment old, not yet locked.
    if (pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.c_str()) == 0) removed.push_back(path);
    ::close(fd);
  }
#else
  (void)dir;
#endif
  return removed;
}

#if !defined(_WIN32)
namespace {

// Each folder once per process: a tool that writes a hundred pictures into
// one folder reads it once.
void CleanFolderOnce(const std::string& dir) {
  static std::mutex mutex;
  static std::set<std::string> done;
  {
    std::lock_guard lock(mutex);
    if (!done.insert(dir).second) return;
  }
  for (const std::string& path : RemoveStaleTemporaries(dir))
    Note("removed " + Printable(path) + ", the temporary file of a run that ended before it was done");
}

}  // namespace
#endif

struct OutputFile::Impl {
  FILE* file = nullptr;
  std::string temporary;  // empty when the target is written in place
  int slot = -1;          // its place in the signal handler's list
  std::unique_ptr<CheckedBuf> buf;
  std::unique_ptr<std::ostream> stream;
  bool committed = false;
};

OutputFile::OutputFile(const std::string& path, Partial partial) : path_(path), impl_(std::make_unique<Impl>()) {
#if !defined(_WIN32)
  // Past a file-size limit, write() must fail with EFBIG for us to report
  // it, not end the process with SIGXFSZ before the temporary is removed.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (fs::is_directory(status)) Throw(path, "is a folder: cannot write a file there");
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    impl_->file = std::fopen(path.c_str(), "wb");
    if (!impl_->file) Throw(path, "cannot write: " + Reason(errno));
  } else {
    const fs::path target(path);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
#if defined(_WIN32)
    const std::string stem = "." + target.filename().string() + ".tmp-";
    for (int attempt = 0; attempt < 100 && !impl_->file; ++attempt) {
      std::string name = (dir / (stem + std::to_string(_getpid()) + "-" + std::to_string(attempt))).string();
      if (fs::exists(name)) continue;
      impl_->file = std::fopen(name.c_str(), "wb");
      if (impl_->file) impl_->temporary = name;
    }
    if (!impl_->file) Throw(path, "cannot write: " + Reason(errno));
    (void)partial;
#else
    CleanFolderOnce(dir.string());
    std::string name =
        (dir / ("." + target.filename().string() + kTemporaryMark + std::to_string(::getpid()) + "-XXXXXX")).string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) Throw(path, "cannot write: " + Reason(errno));
    // Locked while it is written: the mark of a live writer (see above).
    ::flock(fd, LOCK_EX | LOCK_NB);
    impl_->slot = Publish(name, path, partial);
    // mkstemp makes the file private; give it the mode the target has, or
    // the one a new file would get.
    struct stat old {};
    mode_t mode;
    if (::stat(path.c_str(), &old) == 0) {
      mode = old.st_mode & 07777;
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    impl_->file = ::fdopen(fd, "wb");
    if (!impl_->file) {
      const int error = errno;
      ::close(fd);
      ::unlink(name.c_str());
      Withdraw(impl_->slot);
      Throw(path, "cannot write: " + Reason(error));
    }
    impl_->temporary = name;
#endif
  }
  impl_->buf = std::make_unique<CheckedBuf>(impl_->file);
  impl_->stream = std::make_unique<std::ostream>(impl_->buf.get());
}

OutputFile::~OutputFile() {
  if (impl_->committed) return;
  if (impl_->file) std::fclose(impl_->file);
  if (!impl_->temporary.empty()) std::remove(impl_->temporary.c_str());
#if !defined(_WIN32)
  Withdraw(impl_->slot);
#endif
}

std::ostream& OutputFile::stream() { return *impl_->stream; }

bool OutputFile::Flush() { return impl_->file && impl_->buf->FlushAll(); }

void OutputFile::Commit() {
  if (impl_->committed) return;
  bool ok = impl_->buf->FlushAll() && !impl_->stream->bad();
  int error = impl_->buf->error();
#if !defined(_WIN32)
  if (ok && !impl_->temporary.empty() && ::fsync(::fileno(impl_->file)) != 0) {
    ok = false;
    error = errno;
  }
#endif
  const int closed = std::fclose(impl_->file);
  if (ok && closed != 0) {
    ok = false;
    error = errno;
  }
  impl_->file = nullptr;
  if (!ok) Throw(path_, "cannot write: " + Reason(error ? error : EIO) + "; the file is left as it was");
  if (!impl_->temporary.empty()) {
    std::error_code ec;
    fs::rename(impl_->temporary, path_, ec);
    if (ec) Throw(path_, "cannot replace the file: " + ec.message() + "; the file is left as it was");
  }
#if !defined(_WIN32)
  Withdraw(impl_->slot);
#endif
  impl_->committed = true;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  OutputFile out(path);
  out.stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.Commit();
}

}  // namespace host::files
