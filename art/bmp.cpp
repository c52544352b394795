// The bitmap program's .bmp files, written and read by the one codec.
#include "art.h"
#include "bmp8.h"

namespace art {

std::vector<uint8_t> EncodeBmp(const IndexedImage& image) {
  if (image.palette.size() != 256) throw std::runtime_error("malformed picture");
  return bmp8::Encode(image.width, image.height, std::span<const Rgb, 256>(image.palette.data(), 256), image.pixels);
}

IndexedImage DecodeBmp(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M') throw std::runtime_error("not a .bmp file");
  IndexedImage image;
  const bmp8::Size size = bmp8::Decode(bytes, std::span<Rgb, 256>(image.palette.data(), 256), image.pixels);
  image.width = size.width;
  image.height = size.height;
  return image;
}

}  // namespace art
