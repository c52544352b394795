// Fuzz target for the host's bitmap decoder: the input is a BITMAP resource
// (a device-independent bitmap, with or without its file header) as a module
// file carries it, and module files come from anywhere. A malformed bitmap
// must end in the decoder's error, which the host turns into a fault for the
// element; a crash, a sanitizer report or a runaway allocation is a finding.
// A bitmap that decodes must hold width x height pixels that all index its
// colour table.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <stdexcept>

#include "bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::Bitmap b;
  try {
    b = host::DecodeBitmap(std::span<const uint8_t>(data, size), 4096);
  } catch (const std::runtime_error&) {
    return 0;
  }
  bool sound = b.width > 0 && b.height > 0 && b.palette_size >= 1 && b.palette_size <= 256 &&
               b.pixels.size() == static_cast<size_t>(b.width) * static_cast<size_t>(b.height);
  for (uint8_t index : b.pixels) sound = sound && index < b.palette_size;
  if (!sound) {
    std::fprintf(stderr, "FINDING: decoded bitmap %d x %d with %d colours and %zu pixels\n", b.width, b.height,
                 b.palette_size, b.pixels.size());
    std::abort();
  }
  // Encoding what was decoded and decoding it again gives the same picture.
  host::Bitmap again = host::DecodeBitmap(host::EncodeBmpFile(b), 4096);
  if (again.width != b.width || again.height != b.height || again.pixels != b.pixels) {
    std::fprintf(stderr, "FINDING: bitmap changed through encoding\n");
    std::abort();
  }
  return 0;
}
