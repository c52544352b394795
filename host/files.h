// Reading and writing the files the tools take and make.
//
// Reading: only regular files, each kind with a stated size limit, so that a
// device (/dev/zero, /dev/urandom), a pipe or a folder given by mistake gets
// a clear message at once instead of a read that never ends or an empty file.
//
// Writing: a file is never left half-written. The bytes go to a temporary
// file beside the target, every write and the close are checked, and only
// then is the temporary renamed over the target. On any failure (full disk,
// file-size limit, no permission) the old file stays as it was, the
// temporary is removed, and the caller gets a FileError to turn into its exit
// status. A target that exists and is not a regular file (/dev/stdout, a
// pipe) is written in place, still checked.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace host::files {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Size limits of the inputs the tools read.
inline constexpr uint64_t SCENARIO_LIMIT = 4u << 20;  // a scenario: 4 MiB of text
inline constexpr uint64_t MODULE_LIMIT = 256u << 20;  // a .gau module: 256 MiB

// The whole content of the regular file at `path`, at most `limit` bytes.
// `what` names the kind of file in messages ("scenario", "module"). Throws
// FileError: "PATH: is a folder, not a scenario file", "PATH: is a device
// or a pipe, not a regular file", "PATH: is 5000000 bytes, more than the
// 4194304 a scenario may have", "PATH: cannot open: No such file or
// directory". Control bytes in PATH are shown escaped.
std::string ReadFile(const std::string& path, uint64_t limit, const std::string& what);

// What is wrong with `path` as an input of at most `limit` bytes, without
// reading it ("is a folder, not a module file"), or "" when it is a regular
// file within the limit.
std::string InputProblem(const std::string& path, uint64_t limit, const std::string& what);

// A file being written: stream() takes the bytes, Commit() checks and puts
// them in place. Destroyed without a successful Commit(), it removes the
// temporary and leaves the target as it was.
class OutputFile {
 public:
  // Creates the temporary beside `path`. Throws FileError.
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::ostream& stream();
  // Flushes what was written so far to the temporary (or the target written
  // in place), so that it survives if the process dies. Returns false once
  // a write has failed.
  bool Flush();
  // Checks every write, closes and renames. Throws FileError naming the
  // target and the reason; the target then holds its old content.
  void Commit();
  const std::string& path() const { return path_; }

 private:
  struct Impl;
  std::string path_;
  std::unique_ptr<Impl> impl_;
};

// Writes `bytes` to `path` as OutputFile does. Throws FileError.
void WriteFile(const std::string& path, std::string_view bytes);

// `text` with control bytes and DEL shown as \n, \r, \t or \xNN, so that a
// message stays one line and the terminal shows what the file holds instead
// of obeying it. Other bytes (UTF-8 included) are kept.
std::string Printable(std::string_view text);

}  // namespace host::files
