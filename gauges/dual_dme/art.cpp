// Bitmap of the dual DME readout: the background behind the six text fields.
//
// A dark face with rounded corners and a light grey rim; the column labels NM,
// KT and MIN under the fields. The numbers themselves are text the host draws,
// so the six text boxes are left plain face colour.
#include "art.h"

namespace art {
namespace {

constexpr Rgb kFace{16, 16, 16};
constexpr Rgb kRim{176, 176, 176};
constexpr Rgb kRimShade{112, 112, 112};
constexpr Rgb kLabel{200, 48, 24};

IndexedImage Background() {
  Canvas c(268, 106);
  c.FillRoundedRect(0.5, 0.5, 267, 105, 12, kRimShade);
  c.FillRoundedRect(1.5, 1.5, 265, 103, 11, kRim);
  c.FillRoundedRect(5, 5, 258, 96, 8, kFace);
  // Labels along the bottom edge, y 89 to 97, each in its column's span;
  // hard-edged, so that the small letters keep their colour.
  c.SetSmoothText(false);
  TextInBox(c, "NM", 76, 89, 14, 9, kSans, kLabel, true);
  TextInBox(c, "KT", 161, 89, 11, 9, kSans, kLabel, true);
  TextInBox(c, "MIN", 221, 89, 17, 9, kSans, kLabel, true);
  return Quantize(c, {kFace, kRim, kLabel});
}

}  // namespace

Instrument DualDmeArt() { return Instrument{"dual_dme", {{4096, 268, 106, Background}}}; }

}  // namespace art
