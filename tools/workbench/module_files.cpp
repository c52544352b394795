/*
 * Loads module files only through descriptors the kernel has resolved. A path's parent folder is
 * matched to the module folder by device and inode, a name is opened beneath that folder (openat2,
 * or a /proc read-back where openat2 is refused), and the copy is read from that same descriptor
 * into a file made fresh. ModuleCopies owns a temporary folder tagged with an owner file that
 * holds its process id and start time. Its constructor first sweeps folders whose owner process is
 * gone, and NewFolder then hands out numbered subfolders beneath it.
 */
#include "module_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace workbench {

namespace fs = std::filesystem;

namespace {

// A process is known by its id and its start time (field 22 of
// /proc/PID/stat), so that a reused id does not pass for the owner.
std::string ProcessStart(pid_t pid) {
  // A process that has gone leaves no stat file to read, so the result is "", which differs from
  // any start time recorded in an owner file.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return "";
  size_t close = stat.rfind(')');  // the command name may hold blanks
  if (close == std::string::npos) return "";
  // Skipping the two characters ") " puts the stream at field 3 (the state), so the loop counts
  // from 3 and returns the 20th token it reads as field 22.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) return field;
  return "";
}

// mkdtemp replaces the six X's with six characters, so RemoveStaleModuleCopies accepts only names
// of exactly this prefix's length plus 6.
constexpr const char* kCopiesPrefix = "gauge-workbench-";
constexpr const char* kOwnerFile = "owner";

// An open descriptor, closed when it goes.
struct Fd {
  // A negative value, such as a failed open stored as is, means no descriptor, and the destructor
  // skips it; copying is deleted so one descriptor is never closed twice.
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// True only when both fstat calls succeed and device and inode both match; a failed fstat counts
// as a different file.
bool SameFile(int a, int b) {
  struct stat sa {
  }, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string OutsideMessage(const std::string& name) {
  return "'" + name + "' leads out of the module folder (a symbolic link to a file outside it, or an absolute one)";
}

// `name` opened for reading beneath the folder `dir`; -1 with errno.
// Kernels without openat2 (before 5.6, or a filter that refuses it): the
// file is opened, then the path the kernel opened is read back from /proc
// and must lie in the folder, which checks the same thing after the fact.
int OpenBeneath(int dir, const std::string& name) {
  // O_NONBLOCK keeps a read-only open of a FIFO under the name from waiting for a writer; CopyFrom
  // clears the flag once the file is known to be regular.
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // RESOLVE_BENEATH fails with EXDEV when any step, absolute links included, leaves dir;
  // RESOLVE_NO_MAGICLINKS refuses /proc-style links, with ELOOP.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
  // Only ENOSYS (no such call) and EPERM (refused by a filter) fall through to the second route;
  // any other result, ENOENT and EXDEV included, goes back to the caller with errno as set.
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);

  // This open follows links freely, so the check comes afterwards, on the path the kernel actually
  // opened.
  const int opened = openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (opened < 0) return -1;
  char folder[PATH_MAX] = {}, file[PATH_MAX] = {};
  const std::string dir_link = "/proc/self/fd/" + std::to_string(dir);
  const std::string file_link = "/proc/self/fd/" + std::to_string(opened);
  const ssize_t a = readlink(dir_link.c_str(), folder, sizeof folder - 1);
  const ssize_t b = readlink(file_link.c_str(), file, sizeof file - 1);
  // If the folder reads back as /m, the prefix is "/m/", so /m/x.so passes and /mx/y.so does not;
  // a failed readlink leaves an empty prefix, and the a <= 0 test refuses it.
  const std::string prefix = std::string(folder, a > 0 ? a : 0) + "/";
  if (a <= 0 || b <= 0 || std::string(file, b).rfind(prefix, 0) != 0) {
    close(opened);
    // The same code RESOLVE_BENEATH gives, so callers treat both routes alike.
    errno = EXDEV;
    return -1;
  }
  return opened;
}

void CopyFrom(int source, const std::string& what, const fs::path& dest) {
  struct stat st {};
  if (fstat(source, &st) != 0 || !S_ISREG(st.st_mode)) throw ModuleFileError(what + " is not a regular file");
  const int flags = fcntl(source, F_GETFL);
  if (flags >= 0) fcntl(source, F_SETFL, flags & ~O_NONBLOCK);
  std::error_code ec;
  // Any old dest is removed first, and the new file is made with O_EXCL and O_NOFOLLOW, so nothing
  // already at dest (a link included) is written through; a failed removal shows up as the open
  // failing with EEXIST.
  fs::remove(dest, ec);
  Fd out(open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
  if (out.fd < 0) throw std::runtime_error("cannot write " + dest.string() + ": " + std::strerror(errno));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(source, buffer, sizeof buffer);
    // Interrupted reads and writes are retried, and the inner loop keeps writing until short
    // writes add up to the n bytes read.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("cannot read " + what + ": " + std::strerror(errno));
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out.fd, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw std::runtime_error("cannot write " + dest.string() + ": " + std::strerror(errno));
      done += w;
    }
  }
}

}  // namespace

// Splits at the last slash: "/m/x.so" gives parent "/m" and name "x.so", "x.so" gives parent ".",
// and "/x.so" gives an empty parent, taken as "/". The parent is opened O_PATH, so the kernel
// follows any links in it before the inode comparison.
std::optional<std::string> NameInModuleFolder(const std::string& folder, const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // "." and ".." would name a folder, not a file in the parent, and a path that ends in a slash
  // leaves an empty name.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string parent = slash == std::string::npos ? "." : path.substr(0, slash);
  if (parent.empty()) parent = "/";
  Fd where(open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  Fd module_folder(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (where.fd < 0 || module_folder.fd < 0 || !SameFile(where.fd, module_folder.fd)) return std::nullopt;
  return name;
}

// An unopenable module folder answers false; only EXDEV or ELOOP count, so open failures of other
// kinds are left for the load to report.
bool LeadsOutOfModuleFolder(const std::string& folder, const std::string& name) {
  Fd dir(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return false;
  Fd file(OpenBeneath(dir.fd, name));
  return file.fd < 0 && (errno == EXDEV || errno == ELOOP);
}

void CopyFromModuleFolder(const std::string& folder, const std::string& name, const fs::path& dest) {
  Fd dir(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) throw ModuleFileError("cannot open the module folder " + folder + ": " + std::strerror(errno));
  Fd file(OpenBeneath(dir.fd, name));
  if (file.fd < 0) {
    // errno is read while the failed Fd is still alive; its destructor closes nothing and so
    // cannot change errno.
    if (errno == ENOENT) throw ModuleFileError("no module file " + (fs::path(folder) / name).string());
    if (errno == EXDEV || errno == ELOOP) throw ModuleFileError(OutsideMessage(name));
    throw ModuleFileError("cannot open " + (fs::path(folder) / name).string() + ": " + std::strerror(errno));
  }
  CopyFrom(file.fd, (fs::path(folder) / name).string(), dest);
}

// Unlike CopyFromModuleFolder, the path is opened directly, with no folder check.
void CopyOpenedFile(const std::string& path, const fs::path& dest) {
  Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.fd < 0) throw ModuleFileError("cannot open " + path + ": " + std::strerror(errno));
  CopyFrom(file.fd, path, dest);
}

int RemoveStaleModuleCopies(const fs::path& temp_dir) {
  int removed = 0;
  std::error_code ec;
  // An unreadable temp_dir sets ec and leaves the iteration empty, so 0 is returned.
  for (const auto& entry : fs::directory_iterator(temp_dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kCopiesPrefix, 0) != 0 || name.size() != std::string(kCopiesPrefix).size() + 6) continue;
    // Only real folders of this user; never through a link.
    struct stat st {};
    // lstat, not stat, so a link named like a copies folder is never followed into a folder
    // elsewhere.
    if (lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    std::ifstream owner(entry.path() / kOwnerFile);
    long pid = 0;
    std::string start;
    bool gone;
    if (owner >> pid >> start) {
      // A process that has gone, or an id now held by a process with another start time, fails the
      // comparison and marks the folder stale.
      gone = pid <= 0 || ProcessStart(static_cast<pid_t>(pid)) != start;
    } else {
      // No owner written: a workbench that is starting this moment, or one
      // that died before it wrote it. Give it an hour.
      gone = std::time(nullptr) - st.st_mtime > 3600;
    }
    if (!gone) continue;
    std::error_code rm;
    fs::remove_all(entry.path(), rm);
    // Counted only when remove_all reports no error.
    if (!rm) ++removed;
  }
  return removed;
}

// A sweep in another workbench can come between mkdtemp and the owner write below; it then finds
// no owner and falls back to the hour-long grace on the folder's mtime.
ModuleCopies::ModuleCopies() {
  // Those that crashed or killed workbenches left behind go first.
  const fs::path temp = fs::temp_directory_path();
  RemoveStaleModuleCopies(temp);
  std::string pattern = (temp / (std::string(kCopiesPrefix) + "XXXXXX")).string();
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("cannot make a folder for the module copies in " + temp.string());
  folder_ = pattern;
  std::ofstream owner(folder_ / kOwnerFile);
  owner << getpid() << " " << ProcessStart(getpid()) << "\n";
}

ModuleCopies::~ModuleCopies() {
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

fs::path ModuleCopies::NewFolder(const std::string& prefix) {
  // The counter is incremented first, so the first folder is PREFIX1; a failed create_directories
  // is ignored and the path is returned anyway.
  fs::path dir = folder_ / (prefix + std::to_string(++generation_));
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

// Errors are ignored, so one entry that cannot be removed does not stop the rest.
void ModuleCopies::Clear() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder_, ec))
    if (entry.path().filename() != kOwnerFile) fs::remove_all(entry.path(), ec);
}

}  // namespace workbench
