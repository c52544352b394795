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
//
// Temporaries are named ".NAME.gauge-tmp-PID-XXXXXX" (NAME the target's
// file name, PID the writing process) and locked (flock) while they are
// written. What ends a tool part-way does not leave them behind:
//  - SIGINT, SIGTERM or SIGHUP: they are removed, one line says which file
//    was left as it was, and the process then ends by the signal as before;
//  - a crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT): they are removed,
//    except that a file opened with Partial::keep (a trace, written out as
//    it goes) is kept as NAME.partial beside the target, and the line names
//    it;
//  - SIGKILL or a power cut, which no process can answer: the next tool to
//    write into the same folder removes every such temporary of the same
//    user whose process has ended (its lock is free and its PID gone), and
//    says so.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace host::files {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Size limits of the inputs the tools read.
inline constexpr uint64_t SCENARIO_LIMIT = 4u << 20;  // a scenario: 4 MiB of text
inline constexpr uint64_t MODULE_LIMIT = 256u << 20;  // a .gau module: 256 MiB
inline constexpr uint64_t PICTURE_LIMIT = 64u << 20;  // a .png or .bmp picture: 64 MiB

// ---------------------------------------------------------------- the tool

// Called first in a tool's main: `name` heads the lines the file layer
// prints itself (removed temporaries, files left by a signal), and the
// signal handling above is set up. SIGXFSZ is ignored from then on, so
// that past a file-size limit a write fails (EFBIG) with a message instead
// of ending the process without a word; SIGINT, SIGTERM and SIGHUP are
// handled only where they were not ignored when the tool started.
void StartTool(const char* name);

// Flushes standard output and checks that nothing written to it was lost
// (a full disk, /dev/full, a file-size limit). Returns `status`, or 2 after
// a line on stderr ("gauge-run: cannot write the output: No space left on
// device") when something was. Every tool ends through it.
int FinishOutput(int status);
// std::exit(FinishOutput(status)).
[[noreturn]] void Exit(int status);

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

// What becomes of a file being written when the tool crashes part-way.
enum class Partial {
  discard,  // removed: half a picture is of no use
  keep,     // kept as PATH.partial: a trace up to the crash is what the user needs
};

// A file being written: stream() takes the bytes, Commit() checks and puts
// them in place. Destroyed without a successful Commit(), it removes the
// temporary and leaves the target as it was.
class OutputFile {
 public:
  // Creates the temporary beside `path` (first removing what ended runs
  // left in that folder, once per folder and process). Throws FileError.
  explicit OutputFile(const std::string& path, Partial partial = Partial::discard);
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

// The temporaries of ended runs in `dir` (see above), removed; returns
// their paths. OutputFile calls it; a tool may call it for a folder it
// writes into in other ways.
std::vector<std::string> RemoveStaleTemporaries(const std::string& dir);

// Every text from outside (names, paths, versions, messages, options) is
// shown through this: control bytes (C0), DEL and the C1 controls (as the
// bytes 0x80 to 0x9F and as their UTF-8 form U+0080 to U+009F) become \n,
// \r, \t, \xNN or \u00NN, and bytes that are not UTF-8 become \xNN, so
// that a message stays one line, a NUL cannot cut it short, and the
// terminal shows what the file holds instead of obeying it. Other UTF-8 is
// kept.
std::string Printable(std::string_view text);

}  // namespace host::files
