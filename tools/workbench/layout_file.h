// The files the workbench was started with besides its modules: the layout
// (--layout), which the page may save back after moving instruments, and
// the scenario (--scenario). Both are read again when they change on disk,
// as a rebuilt module is: a new text that does not read keeps the old one
// in use, and the page shows why, with the file and line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout.h"

namespace workbench {

// Where the page put an instrument: its top-left corner and, when it was
// resized, its width (panel pixels).
struct LayoutMove {
  std::string module;
  int x = 0, y = 0;
  std::optional<int> width;
};

// The layout's text with each moved instrument's numbers changed on its own
// line: X and Y, and W (added after Y when the line had no width). Comments,
// blank lines, the order of the lines and every other word stay as they
// were. `layout` is the text as read (it gives each instrument's line).
// Throws host::LayoutError for an instrument the layout does not place.
std::string MoveInLayout(std::string_view text, const host::Layout& layout, const std::vector<LayoutMove>& moves);

// A file's modification time and size when it was last read.
struct FileStamp {
  std::filesystem::file_time_type mtime{};
  std::uintmax_t size = 0;
  bool known = false;
};
// The stamp of the file at `path` now; unknown when it cannot be read.
FileStamp StampOf(const std::string& path);
// Whether the file changed since `last` and has been left alone for a
// moment (an editor or a build may still be writing it).
bool ChangedAndSettled(const FileStamp& now, const FileStamp& last);

// What the workbench watches of those files, under its own lock (taken after
// the workbench's state lock, never before it), and the layout in use
// (Options::layout and its background).
struct WatchedFiles {
  std::mutex saving;  // one save or reload at a time; taken before every other lock
  std::mutex mutex;
  FileStamp layout, scenario;
  // Why the file on disk is not the one in use ("" when it is), with its
  // file and line.
  std::string layout_error, scenario_error;
  uint64_t layout_version = 0;  // counts the layouts taken in use
};

}  // namespace workbench
