/*
 * Reads whole input files after checking that each is a regular file within a size limit, and
 * writes outputs so that a failed write leaves the target untouched. OutputFile keeps its FILE,
 * temporary name, a CheckedBuf and the ostream over it in Impl: callers write through stream(),
 * then Commit() flushes, syncs, closes and renames the temporary over the target. Each FileError
 * starts with the path passed through Printable.
 */
#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <streambuf>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#else
#include <fcntl.h>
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
  // Called when the 8192-byte buffer is full: drains it, then puts c first in the emptied buffer.
  // Returning eof after a failed write makes the ostream set badbit, which Commit() also checks.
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
  // errno is cleared first so a short write reports its own cause, or EIO when it sets none. The
  // buffer is reset even after a failure, so later output is discarded and error_ keeps the first
  // error.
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

// Example: the bytes a, 0x01 and newline become a\x01\n, seven characters.
std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      static const char* const kDigits = "0123456789abcdef";
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 0xF];
    } else {
      out += ch;
    }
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
  // A byte past the size file_size gave means the file grew during the read; that is reported
  // instead of returning a prefix.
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
  // The buffer starts at the fstat size; when full it grows by 64 KiB but never past limit + 1, so
  // growth beyond the limit shows as one byte too many. Example: a 100-byte file grows the buffer
  // to 65636, the next read returns 0, and the text is cut back to 100.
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

// A size that cannot be read is not treated as a problem: "" then only says the file is regular.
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

// ---------------------------------------------------------------- writing

struct OutputFile::Impl {
  // Null once Commit() has closed it, even when Commit() then throws.
  FILE* file = nullptr;
  std::string temporary;  // empty when the target is written in place
  std::unique_ptr<CheckedBuf> buf;
  std::unique_ptr<std::ostream> stream;
  bool committed = false;
};

// A missing or regular target gets a temporary in its own folder; an existing target of another
// kind, such as a pipe, is opened and written directly with temporary left empty.
OutputFile::OutputFile(const std::string& path) : path_(path), impl_(std::make_unique<Impl>()) {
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
    const std::string stem = "." + target.filename().string() + ".tmp-";
#if defined(_WIN32)
    for (int attempt = 0; attempt < 100 && !impl_->file; ++attempt) {
      std::string name = (dir / (stem + std::to_string(_getpid()) + "-" + std::to_string(attempt))).string();
      if (fs::exists(name)) continue;
      impl_->file = std::fopen(name.c_str(), "wb");
      if (impl_->file) impl_->temporary = name;
    }
    if (!impl_->file) Throw(path, "cannot write: " + Reason(errno));
#else
    std::string name = (dir / (stem + "XXXXXX")).string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) Throw(path, "cannot write: " + Reason(errno));
    // mkstemp makes the file private; give it the mode the target has, or
    // the one a new file would get.
    struct stat old {};
    mode_t mode;
    // umask can only be read by setting it, so it is set to 0 and put straight back. Example:
    // umask 022 gives mode 0644.
    if (::stat(path.c_str(), &old) == 0) {
      mode = old.st_mode & 07777;
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    impl_->file = ::fdopen(fd, "wb");
    // The descriptor and temporary are removed here because a constructor that throws never runs
    // the destructor.
    if (!impl_->file) {
      const int error = errno;
      ::close(fd);
      ::unlink(name.c_str());
      Throw(path, "cannot write: " + Reason(error));
    }
    impl_->temporary = name;
#endif
  }
  impl_->buf = std::make_unique<CheckedBuf>(impl_->file);
  impl_->stream = std::make_unique<std::ostream>(impl_->buf.get());
}

OutputFile::~OutputFile() {
  // Without a completed Commit(), the FILE is closed if still open and any temporary removed,
  // leaving the target as it was.
  if (impl_->committed) return;
  if (impl_->file) std::fclose(impl_->file);
  if (!impl_->temporary.empty()) std::remove(impl_->temporary.c_str());
}

std::ostream& OutputFile::stream() { return *impl_->stream; }

bool OutputFile::Flush() { return impl_->file && impl_->buf->FlushAll(); }

void OutputFile::Commit() {
  if (impl_->committed) return;
  // Each step runs only while all earlier ones succeeded: drain and flush, check the stream, sync,
  // close, rename. The reported error is the first one, or EIO when none set errno.
  bool ok = impl_->buf->FlushAll() && !impl_->stream->bad();
  int error = impl_->buf->error();
#if !defined(_WIN32)
  // Only a temporary is synced, so its bytes are on disk before it replaces the target.
  if (ok && !impl_->temporary.empty() && ::fsync(::fileno(impl_->file)) != 0) {
    ok = false;
    error = errno;
  }
#endif
  // fclose runs even after a failure so the FILE is released; its error counts only when nothing
  // failed earlier.
  const int closed = std::fclose(impl_->file);
  if (ok && closed != 0) {
    ok = false;
    error = errno;
  }
  impl_->file = nullptr;
  if (!ok) Throw(path_, "cannot write: " + Reason(error ? error : EIO) + "; the file is left as it was");
  if (!impl_->temporary.empty()) {
    std::error_code ec;
    // If the rename fails, the temporary stays until the destructor removes it.
    fs::rename(impl_->temporary, path_, ec);
    if (ec) Throw(path_, "cannot replace the file: " + ec.message() + "; the file is left as it was");
  }
  impl_->committed = true;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  OutputFile out(path);
  out.stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.Commit();
}

}  // namespace host::files
