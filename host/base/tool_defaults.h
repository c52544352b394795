// Settings the tools share, each written once: the programs' defaults and
// their --help read them from here.
#pragma once

namespace host {

// A module process that has not answered a call after this many seconds
// hangs, and its process is ended (--answer-seconds).
inline constexpr double ANSWER_SECONDS = 20;
// The most --answer-seconds takes: a day.
inline constexpr double MAX_ANSWER_SECONDS = 86400;

// The limits of a module process unless --module-limit sets others.
inline constexpr unsigned MODULE_MEMORY_MIB = 512;    // its memory
inline constexpr double MODULE_CPU_SECONDS = 10;      // CPU time of one call
inline constexpr unsigned MODULE_OUTPUT_KIB = 1024;   // what one call may print
inline constexpr unsigned MODULE_FILE_SIZE_MIB = 16;  // the largest file it may write

}  // namespace host
