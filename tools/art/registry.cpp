// The list of instruments and their pictures.
#include <stdexcept>
#include <string>

#include "instruments.h"

namespace art {

// Built once, on the first call, from each instrument's art function in this order. FindInstrument
// and FindPicture return pointers into it, which stay valid for the rest of the program.
const std::vector<Instrument>& Instruments() {
  static const std::vector<Instrument> all = {
      DualDmeArt(),        FineAltimeterArt(),  RmiArt(),
      TachometerArt(),     RadioAltimeterArt(), MetricAltimeterArt(),
  };
  return all;
}

// Linear search where the first match wins; nullptr means no instrument has that folder.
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
  // A draw function that returns other dimensions than the picture declares raises
  // std::runtime_error naming both sizes.
  IndexedImage image = picture.draw();
  if (image.width != picture.width || image.height != picture.height)
    throw std::runtime_error("picture " + std::to_string(picture.id) + " drawn at " +
                             std::to_string(image.width) + "x" + std::to_string(image.height) +
                             " instead of " + std::to_string(picture.width) + "x" +
                             std::to_string(picture.height));
  return image;
}

}  // namespace art
