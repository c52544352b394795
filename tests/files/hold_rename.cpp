// Loaded into a tool with LD_PRELOAD by the fault table (files_test.cpp):
// holds the tool at the moment its file is whole and about to replace the
// target, so that a signal or a kill arrives in the middle of a write, every
// time. When the tool renames one of its temporaries (".gauge-tmp-" in the
// name) it creates the file named by GAUGE_TEST_HOLD, for the test to see,
// and waits there for ever.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  static const Rename next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  const char* hold = std::getenv("GAUGE_TEST_HOLD");
  if (hold != nullptr && std::strstr(from, ".gauge-tmp-") != nullptr) {
    const int fd = ::open(hold, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    for (;;) ::pause();
  }
  return next(from, to);
}
