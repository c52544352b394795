// bmp2png: converts an 8-bit .bmp of the bitmap program to PNG for viewing.
// With a scale N the picture is enlarged N times (nearest neighbour).
// Exit status (docs/tools.md): 0 written, 2 bad usage, a file that cannot
// be read or decoded, or a picture that cannot be written.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "art.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bmp2png <in.bmp> <out.png> [scale]\n";
    return 2;
  }
  const int scale = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  try {
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const art::IndexedImage img = art::DecodeBmp(bytes);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, img.width * scale, img.height * scale);
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < img.height * scale; ++y)
      for (int x = 0; x < img.width * scale; ++x) {
        const art::Rgb c = img.At(x / scale, y / scale);
        auto* p = reinterpret_cast<uint32_t*>(data + y * stride) + x;
        *p = 0xFF000000u | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
      }
    cairo_surface_mark_dirty(s);
    const bool ok = cairo_surface_write_to_png(s, argv[2]) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    if (!ok) std::cerr << "bmp2png: cannot write " << argv[2] << '\n';
    return ok ? 0 : 2;
  } catch (const std::exception& e) {
    std::cerr << "bmp2png: " << e.what() << '\n';
    return 2;
  }
}
