// Module files as the kernel opens them.
//
// A page names modules by name or by path, and the workbench loads only
// files of its module folder. The check is made on what the kernel
// resolves, never on the words: `/a/L/../../m/x.so`, where L is a symbolic
// link, reads as the module folder but opens a file wherever L leads. So a
// path's folder is opened and compared with the module folder by device and
// inode, the file is opened beneath the folder (openat2 with
// RESOLVE_BENEATH: no step of the resolution, symbolic links included, may
// leave it), and what is loaded is a private copy made from that open file,
// so that nothing can be swapped in between the check and the load.
//
// A symbolic link inside the module folder may point at another file of the
// folder by a relative path; one that leads out of the folder (or is
// absolute) is refused like a path outside.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace workbench {

// A module file that may not be loaded (outside the folder, missing, not a
// regular file); the message says which, for people.
class ModuleFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The name within the module folder `folder` of the file at `path`, when
// the folder `path` lies in, as the kernel resolves it, is the module
// folder itself; nothing otherwise (whether or not anything is there).
std::optional<std::string> NameInModuleFolder(const std::string& folder, const std::string& path);

// Whether opening `name` beneath the module folder leads out of it (a
// symbolic link that points outside, or an absolute one). A missing file
// does not: it is reported when it is loaded.
bool LeadsOutOfModuleFolder(const std::string& folder, const std::string& name);

// Copies the file `name` of the module folder to `dest` (a new file, or
// replacing one), from the file opened beneath the folder. Throws
// ModuleFileError when `name` leads out of the folder, is missing or is not
// a regular file, std::runtime_error when the copy cannot be written.
void CopyFromModuleFolder(const std::string& folder, const std::string& name, const std::filesystem::path& dest);

// Copies the file at `path` to `dest` from the opened file, links followed:
// for the paths the user names on the command line. Throws as above.
void CopyOpenedFile(const std::string& path, const std::filesystem::path& dest);

// Removes the folders of module copies ("gauge-workbench-XXXXXX") that
// workbenches whose process is gone left in `temp_dir` (after a crash or a
// kill); returns how many. Folders of running workbenches are kept: each
// folder's owner file names its process by id and start time (as
// /proc/PID/stat gives it), so that a reused id does not pass for the owner.
int RemoveStaleModuleCopies(const std::filesystem::path& temp_dir);

// The folder of one workbench's private copies of module files, in the
// system's temporary folder: the host loads a copy, never the file the
// build may rewrite. Made (after the folders that dead workbenches left
// are removed) with its owner file, and removed with everything in it when
// this goes. Each copy has a numbered folder of its own; the numbers come
// from an atomic counter, so this needs no lock of its own: Clear is
// called by whoever drives the panel (the workbench's driving lock).
class ModuleCopies {
 public:
  ModuleCopies();  // throws std::runtime_error when the folder cannot be made
  ~ModuleCopies();
  ModuleCopies(const ModuleCopies&) = delete;
  ModuleCopies& operator=(const ModuleCopies&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  // A new empty folder for one copy, "PREFIXn" (not made when the disk
  // refuses: the copy into it then fails).
  std::filesystem::path NewFolder(const std::string& prefix);
  // Every copy goes; the owner file stays, or another workbench starting
  // later would take this running one's folder for a dead one's.
  void Clear();

 private:
  std::filesystem::path folder_;
  std::atomic<int> generation_{0};
};

}  // namespace workbench
