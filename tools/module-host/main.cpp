// gauge-module-host: runs exactly one instrument module in a process of its
// own, for a panel that must survive whatever the module does. The panel
// starts it with the protocol's channel on standard input and output
// (host/remote/protocol.h) and sends the module's path in the first message.
// What the module prints goes to standard error, never into the channel.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "channel.h"
#include "module_server.h"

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

int main(int argc, char** argv) {
  char* where = nullptr;
  size_t where_size = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--where-fd" && i + 1 < argc) {
      int fd = std::atoi(argv[++i]);
#ifndef _WIN32
      // A shared page from the panel: where the module is, while it runs.
      void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (page != MAP_FAILED) {
        where = static_cast<char*>(page);
        where_size = 4096;
      }
      close(fd);
#else
      (void)fd;
#endif
    } else {
      std::fprintf(stderr,
                   "Usage: gauge-module-host [--where-fd FD]\n"
                   "Started by a panel (gauge-run, gauge-render, gauge-workbench with --isolate),\n"
                   "which talks to it on standard input and output; not for use by hand.\n");
      return 2;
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
#endif
  return server.Serve(0, out);
}
