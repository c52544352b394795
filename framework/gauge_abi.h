// Calling convention, export and fixed-width types shared by the modules and
// the host.
//
// The simulator is a 32-bit Windows program: every function that crosses the
// module boundary (routines, callbacks, mouse functions, host services, the
// library entry) is __stdcall there. On the 64-bit Linux build there is only
// one convention and the macro is empty.
#pragma once

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define GAUGE_CALL __stdcall
#define GAUGE_TARGET_WIN32 1
#else
#define GAUGE_CALL
#define GAUGE_TARGET_WIN32 0
#endif

#if defined(_WIN32)
#define GAUGE_EXPORT __declspec(dllexport)
#else
#define GAUGE_EXPORT __attribute__((visibility("default")))
#endif

// True where addresses are 32 bits wide, i.e. where the records must have the
// exact byte layout the simulator reads.
#define GAUGE_ABI_32 (UINTPTR_MAX == 0xFFFFFFFFu)
