// The workbench's settings that more than one place reads (the command
// line, the server, the panel's answers and the page through /api/info),
// each written once.
#pragma once

#include <cstddef>

namespace workbench {

// Where the server listens unless told otherwise (--host, --port).
inline constexpr const char* kDefaultListenAddress = "127.0.0.1";
inline constexpr int kDefaultPort = 8080;

// The simulation rate: panel cycles per second of wall time (--rate).
inline constexpr double kDefaultTickRate = 60.0;
inline constexpr double kMinTickRate = 1.0;
inline constexpr double kMaxTickRate = 240.0;

// Trace lines kept (the oldest go first), which is also the most one
// request for the trace may ask; the panel's answer carries at most
// kTracePanelLines of them.
inline constexpr size_t kTraceKeep = 5000;
inline constexpr size_t kTracePanelLines = 400;

}  // namespace workbench
