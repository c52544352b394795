// How a native (Linux) module carries its bitmaps: embedded in the library's
// read-only data, each as a device-independent bitmap (no 14-byte file
// header), and listed by the export GaugeBitmapDirectory, an array of these
// records ended by one whose id is 0. The .gau carries the same bitmaps as
// BITMAP resources instead. add_gauge() writes the directory in assembly, so
// its layout is pinned here.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace gauge {

struct EmbeddedBitmap {
  int32_t id;  // resource number; 0 ends the directory
  int32_t reserved;
  const void* data;
  uint64_t size;  // bytes at data
};

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(offsetof(EmbeddedBitmap, id) == 0, "EmbeddedBitmap.id must sit at byte 0");
static_assert(offsetof(EmbeddedBitmap, reserved) == 4, "EmbeddedBitmap.reserved must sit at byte 4");
static_assert(offsetof(EmbeddedBitmap, data) == 8, "EmbeddedBitmap.data must sit at byte 8");
static_assert(offsetof(EmbeddedBitmap, size) == 16, "EmbeddedBitmap.size must sit at byte 16");
static_assert(sizeof(EmbeddedBitmap) == 24, "EmbeddedBitmap must be 24 bytes");
#endif

}  // namespace gauge
