// A layout (host/scenario/layout.h) drawn: the modules it names loaded into a host,
// placed, and composed over the background into one panel picture.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "layout.h"
#include "panel_host.h"
#include "render.h"

namespace host::render {

// The largest background file read (a PNG or BMP of at most
// kMaxPanelPixels across and down is well below it).
inline constexpr size_t kMaxBackgroundBytes = files::PICTURE_LIMIT;

// Reads the layout's background (relative to the layout's folder: a regular
// file of at most kMaxBackgroundBytes) as a picture; throws LayoutError at
// the background's line when it cannot be read, is not a PNG or an 8-bit
// BMP, or its header gives a size larger than a panel may be (checked
// before its pixels are decoded).
Image LoadBackground(const Layout& layout);

// The file of each module the layout names (NAME + suffix in module_dir,
// in the layout's order). Throws LayoutError at the gauge's line for a
// module that has no file there.
std::vector<std::string> LayoutModuleFiles(const Layout& layout, const std::string& module_dir,
                                           const std::string& suffix = ".so");

// Loads each module the layout names (NAME.so of module_dir, in the
// layout's order) into the host. Throws LayoutError at the gauge's line when
// there is no such module or it does not load.
std::vector<Gauge*> LoadLayoutModules(PanelHost& host, const Layout& layout, const std::string& module_dir);

// Places the started modules: each one's root image size and size_mm, on
// the panel whose size the layout states or else the background's (Place).
std::vector<Placement> PlaceLayout(const Layout& layout, const std::vector<Gauge*>& gauges,
                                   const std::optional<Image>& background);

// The panel picture: the background (or the panel's own colour), then every
// instrument scaled to its place, in order. An instrument's pure black
// pixels, where its images are transparent and nothing is drawn, show what
// lies below, as the simulator lets the panel show round a round
// instrument. At night the background is in the lamps' spill.
Image RenderLayout(Renderer& renderer, const Layout& layout, const std::vector<Gauge*>& gauges,
                   const std::vector<Placement>& placements, const std::optional<Image>& background,
                   const RenderOptions& options);

}  // namespace host::render
