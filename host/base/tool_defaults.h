// Settings the tools share, each written once: the programs' defaults and
// their --help read them from here.
#pragma once

namespace host {

// A module process that has not answered a call after this many seconds
// hangs, and its process is ended (--answer-seconds).
inline constexpr double ANSWER_SECONDS = 20;
// The most --answer-seconds takes: a day.
inline constexpr double MAX_ANSWER_SECONDS = 86400;

}  // namespace host
