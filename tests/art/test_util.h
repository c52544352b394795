// Helpers shared by the bitmap tests.
#pragma once

#include <cmath>
#include <numbers>
#include <string>

#include "art.h"

namespace art_test {

// Draws a picture and reads it back from its .bmp bytes, the way the host
// gets it.
inline art::IndexedImage Load(const std::string& folder, int id) {
  const art::Instrument* inst = art::FindInstrument(folder);
  if (!inst) throw std::runtime_error("no instrument " + folder);
  const art::Picture* pic = art::FindPicture(*inst, id);
  if (!pic) throw std::runtime_error("no picture " + std::to_string(id));
  const std::vector<uint8_t> bytes = art::EncodeBmp(art::Render(*pic));
  return art::DecodeBmp(bytes);
}

// Pixel centre at a distance and a direction (degrees clockwise from twelve)
// from a pivot pixel.
struct Pixel {
  int x;
  int y;
};
inline Pixel At(int px, int py, double radius, double degrees) {
  const double r = degrees * std::numbers::pi / 180.0;
  return {static_cast<int>(std::floor(px + 0.5 + radius * std::sin(r))),
          static_cast<int>(std::floor(py + 0.5 - radius * std::cos(r)))};
}

inline bool IsBright(art::Rgb c) { return c.r >= 200 && c.g >= 200 && c.b >= 200; }
inline bool IsBlack(art::Rgb c) { return c == art::kBlack; }

}  // namespace art_test
