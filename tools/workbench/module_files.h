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

}  // namespace workbench
