// The pictures of each instrument; each is defined in the instrument's own
// folder (gauges/<folder>/art.cpp).
#pragma once

#include "art.h"

namespace art {

Instrument DualDmeArt();
Instrument FineAltimeterArt();
Instrument RmiArt();
Instrument TachometerArt();
Instrument RadioAltimeterArt();
Instrument MetricAltimeterArt();

}  // namespace art
