// Finding an instrument and its pictures in the generated list, and drawing
// one at its declared size.
#include <stdexcept>
#include <string>

#include "art.h"

namespace art {

const Instrument* FindInstrument(std::string_view folder) {
  for (const Instrument& i : Instruments())
    if (i.folder == folder) return &i;
  return nullptr;
}

const Picture* FindPicture(const Instrument& instrument, int id) {
  for (const Picture& p : instrument.pictures)
    if (p.id == id) return &p;
  return nullptr;
}

IndexedImage Render(const Picture& picture) {
  IndexedImage image = picture.draw();
  if (image.width != picture.width || image.height != picture.height)
    throw std::runtime_error("picture " + std::to_string(picture.id) + " drawn at " + std::to_string(image.width) +
                             "x" + std::to_string(image.height) + " instead of " + std::to_string(picture.width) + "x" +
                             std::to_string(picture.height));
  return image;
}

}  // namespace art
