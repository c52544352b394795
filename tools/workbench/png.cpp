// PNG in memory: the renderer's pixels (0x00RRGGBB words) are cairo's RGB24
// layout already, so cairo writes them out as they are.
#include <cairo.h>

#include <stdexcept>

#include "workbench.h"

namespace workbench {

std::string EncodePng(const host::render::Image& image) {
  if (image.width <= 0 || image.height <= 0) throw std::runtime_error("an empty picture has no PNG");
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, image.width);
  if (stride != image.width * 4) throw std::runtime_error("unexpected cairo stride");
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(image.pixels.data())), CAIRO_FORMAT_RGB24, image.width,
      image.height, stride);
  std::string out;
  cairo_status_t status = cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(status));
  return out;
}

}  // namespace workbench
