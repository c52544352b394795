// The native module host confining itself before it loads its module: what
// the panel cannot set from outside (host/remote/module_process.h sets the
// rest: namespaces, process group, parent-death signal, resource limits).
//
//   - A CPU-time watchdog: each call into the module (its loading, a
//     routine, a click) may take `cpu_seconds` of CPU time; past that the
//     process ends.
//   - A system-call filter (seccomp, through libseccomp), installed last:
//     the module host reads files, maps memory, talks on its channel, prints
//     and ends. Starting a process or a program, signalling another process,
//     tracing or reading another process's memory, making a socket, opening
//     a file for writing or changing files, and every call not on its list,
//     end the process instead.
//
// Before the process ends on a limit, it names the limit on the shared page
// (protocol.h, kCauseOffset): "made a system call its filter refuses: clone
// (starting a process)", "exceeded its CPU time limit of 10 s", "exceeded
// its memory limit of 512 MiB". The handlers do nothing that is not safe in
// a signal handler. The module host is the first process of its PID
// namespace, for which the kernel ignores signals without a handler that
// the process raises itself (abort): those are handled here too.
#pragma once

#include <cstdint>
#include <string>

#include "tool_defaults.h"

namespace host::remote {

struct Confinement {
  char* page = nullptr;                           // the shared page (protocol.h), or null
  double cpu_seconds = MODULE_CPU_SECONDS;        // per call; 0: no watchdog
  uint64_t memory_mib = MODULE_MEMORY_MIB;        // the panel's memory limit
  bool address_space = false;                     // the panel limited the address space to it
  uint64_t file_size_mib = MODULE_FILE_SIZE_MIB;  // the panel's file-size limit
  bool filter = true;
};

// Installs the handlers, the watchdog and, last, the filter. Returns what
// could not be done ("" when confined).
std::string Confine(const Confinement& confinement);

// Around each call into the module: the watchdog counts from Begin to End.
void WatchdogBegin();
void WatchdogEnd();

}  // namespace host::remote
