// gauge-module-host: runs exactly one instrument module in a process of its
// own, for a panel that must survive whatever the module does. The panel
// starts it with the protocol's channel on standard input and output
// (host/remote/protocol.h) and sends the module's path in the first message.
// What the module prints goes to standard error, never into the channel.
// The native module host confines itself before it reads a request
// (host/remote/confinement.h), with the limits the panel gives it.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>

#include "confinement.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "channel.h"
#include "module_server.h"
#include "protocol.h"
#include "scenario.h"

#ifdef _WIN32
namespace {

// The Windows module host has no shared page for the panel (that is a Linux
// file descriptor): a module that faults reports itself, with the exception
// and the place, before the process ends, instead of Wine's debugger.
int channel_out = -1;

LONG WINAPI ReportAndEnd(EXCEPTION_POINTERS* info) {
  DWORD code = info->ExceptionRecord->ExceptionCode;
  const char* name = code == EXCEPTION_ACCESS_VIOLATION      ? " (access violation)"
                     : code == EXCEPTION_STACK_OVERFLOW      ? " (stack overflow)"
                     : code == EXCEPTION_ILLEGAL_INSTRUCTION ? " (illegal instruction)"
                     : code == EXCEPTION_INT_DIVIDE_BY_ZERO  ? " (division by zero)"
                                                             : "";
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  std::string place = host::ModuleServer::Place();
  host::remote::WriteMessage(channel_out, host::remote::EncodeError(std::string("Windows exception ") + hex + name +
                                                                    (place.empty() ? "" : " in " + place)));
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace
#endif

namespace {

int Usage() {
  std::fprintf(stderr,
               "Usage: gauge-module-host [--where-fd FD] [--cpu-seconds S] [--memory-mib N]\n"
               "                         [--address-space-limited] [--file-size-mib N] [--no-filter]\n"
               "Started by a panel (gauge-run, gauge-render, gauge-workbench), which talks to it\n"
               "on standard input and output and sets its limits; not for use by hand.\n");
  return 2;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The leak check at exit stops the process's threads from a clone of it,
// which the module process's system call filter refuses: a sanitized module
// host checks memory while it runs, not for leaks as it ends.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

int main(int argc, char** argv) {
  char* where = nullptr;
  size_t where_size = 0;
#ifndef _WIN32
  host::remote::Confinement confinement;
#endif
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
#ifndef _WIN32
    auto number = [&]() -> std::optional<double> {
      if (i + 1 >= argc) return std::nullopt;
      auto v = host::ParseNumber(argv[++i]);
      if (!v || !(*v >= 0 && *v <= 1e9)) return std::nullopt;
      return v;
    };
#endif
    if (a == "--where-fd" && i + 1 < argc) {
      int fd = std::atoi(argv[++i]);
#ifndef _WIN32
      // A shared page from the panel: where the module is, while it runs.
      void* page = mmap(nullptr, host::remote::kPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (page != MAP_FAILED) {
        where = static_cast<char*>(page);
        where_size = host::remote::kCauseOffset;
      }
      close(fd);
#else
      (void)fd;
#endif
#ifndef _WIN32
    } else if (a == "--cpu-seconds") {
      auto v = number();
      if (!v) return Usage();
      confinement.cpu_seconds = *v;
    } else if (a == "--memory-mib") {
      auto v = number();
      if (!v) return Usage();
      confinement.memory_mib = static_cast<uint64_t>(*v);
    } else if (a == "--file-size-mib") {
      auto v = number();
      if (!v) return Usage();
      confinement.file_size_mib = static_cast<uint64_t>(*v);
    } else if (a == "--address-space-limited") {
      confinement.address_space = true;
    } else if (a == "--no-filter") {
      confinement.filter = false;
#endif
    } else {
      return Usage();
    }
  }
  // The channel keeps the real standard output; the module's prints go to
  // standard error.
#ifdef _WIN32
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  int out = _dup(1);
  if (out < 0 || _dup2(2, 1) < 0) return 2;
#else
  int out = dup(1);
  if (out < 0 || dup2(2, 1) < 0) return 2;
#endif
  host::ModuleServer server(where, where_size);
#ifdef _WIN32
  channel_out = out;
  SetUnhandledExceptionFilter(&ReportAndEnd);
#else
  confinement.page = where;
  const std::string refused = host::remote::Confine(confinement);
  if (!refused.empty()) {
    host::remote::WriteMessage(out, host::remote::EncodeError("the module host cannot confine itself: " + refused));
    return 2;
  }
  server.SetWatch(&host::remote::WatchdogBegin, &host::remote::WatchdogEnd);
  server.SetOutOfMemory("exceeded its memory limit of " + std::to_string(confinement.memory_mib) + " MiB");
#endif
  return server.Serve(0, out);
}
