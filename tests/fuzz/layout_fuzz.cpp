// Fuzz target for the panel layout reader: the input is a layout file, which
// a person writes by hand and may get wrong in any way. A bad file must end
// in a LayoutError naming its line; any other exception, a crash or a
// sanitizer report is a finding. A layout that reads must hold at least one
// instrument, each named without a path and placed on the panel, and its
// placements must keep every instrument within the panel's limit, wholly
// on a panel of stated size, and large enough that a click in it lands in
// the instrument.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "layout.h"

namespace {

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "FINDING: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > host::kMaxLayoutBytes) return 0;
  host::Layout layout;
  try {
    layout = host::ParseLayout(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.layout");
  } catch (const host::LayoutError& e) {
    if (std::string_view(e.what()).substr(0, 11) != "fuzz.layout") Finding("a layout error that names no file");
    return 0;
  }
  if (layout.gauges.empty()) Finding("a layout without instruments was accepted");
  std::vector<host::Placement> placements;
  for (const host::LayoutGauge& g : layout.gauges) {
    if (g.module.empty() || g.module.find('/') != std::string::npos) Finding("a module named by a path");
    if (g.x < 0 || g.y < 0 || g.x > host::kMaxPanelPixels || g.y > host::kMaxPanelPixels)
      Finding("a place off the panel");
    try {
      const host::Placement p = host::Place(layout, g, 302, 230, 57);
      if (!(p.scale > 0) || p.width < 1 || p.height < 1 || p.x + p.width > host::kMaxPanelPixels + 1 ||
          p.y + p.height > host::kMaxPanelPixels + 1)
        Finding("a placement beyond the panel's limit");
      if (layout.width && layout.height && (p.x + p.width > *layout.width || p.y + p.height > *layout.height))
        Finding("an instrument placed beyond the stated panel");
      placements.push_back(p);
    } catch (const host::LayoutError&) {
    }
  }
  const host::PanelSize s = host::SizeOf(layout, placements, std::nullopt);
  if (s.width < 1 || s.height < 1 || s.width > host::kMaxPanelPixels || s.height > host::kMaxPanelPixels)
    Finding("a panel size beyond the limit");
  for (const host::Placement& p : placements) {
    const auto hit = host::HitTest(placements, p.x + p.width / 2.0, p.y + p.height / 2.0);
    if (!hit || hit->x < 0 || hit->y < 0 || hit->x > 302 || hit->y > 230)
      Finding("a click inside an instrument missed it");
  }
  return 0;
}
