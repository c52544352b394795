// A module whose install routine throws a C++ exception, as a module written
// in C++ by someone else might: the sound test module of tests/malformed,
// its install routine replaced when the library is loaded.
#include <stdexcept>

#include "gauge_module.h"

namespace broken {
extern gauge::GaugeHeader gauge_header;
}

namespace {

void GAUGE_CALL ThrowingInstall(uint32_t) { throw std::runtime_error("the module's install routine gave up"); }

struct Replace {
  Replace() { broken::gauge_header.install_routine = &ThrowingInstall; }
} replace;

}  // namespace
