/*
 * Turns a parsed Layout into a panel picture in stages: LoadBackground reads and decodes the
 * optional background, LayoutModuleFiles and LoadLayoutModules find and load each layout gauge's
 * module into a given host, PlaceLayout works out where each gauge goes, and RenderLayout paints
 * the background, lights it for day or night, and draws each gauge at its place. The gauge, file
 * and placement vectors are indexed in step with layout.gauges. Every error is a LayoutError
 * naming the layout and the line of the entry at fault.
 */
#include "panel_layout.h"

#include <cmath>
#include <filesystem>

#include "bitmap.h"
#include "files.h"
#include "instrument_profile.h"

namespace host::render {
namespace {

// Fills every panel pixel the background does not cover, including all of it when there is none.
constexpr uint32_t kPanelColour = 0x292B2E;  // without a background

// The message reads "name:line: message" and is passed through files::Printable before it is
// thrown.
[[noreturn]] void FailAt(const Layout& layout, int line, const std::string& message) {
  throw LayoutError(files::Printable(layout.name + ":" + std::to_string(line) + ": " + message));
}

// Multiplies the red, green and blue bytes by their own factors and rounds, dropping the top byte:
// 0x808080 with 0.5 on each gives 0x404040.
uint32_t Scaled(uint32_t p, const double (&k)[3]) {
  auto ch = [&](int shift, double f) { return static_cast<uint32_t>(std::lround(((p >> shift) & 0xFF) * f)) << shift; };
  return ch(16, k[0]) | ch(8, k[1]) | ch(0, k[2]);
}

}  // namespace

Image LoadBackground(const Layout& layout) {
  namespace fs = std::filesystem;
  // No background gives an empty Image; PlaceLayout and RenderLayout treat width 0 as no
  // background.
  if (!layout.background) return {};
  const int line = layout.background_line;
  // A relative name is taken from the layout's folder, or from the current folder when that is
  // empty.
  const fs::path path = fs::path(layout.dir.empty() ? "." : layout.dir) / *layout.background;
  const std::string shown = "background '" + path.string() + "'";
  std::string bytes;
  try {
    // The read is capped at kMaxBackgroundBytes; a read error is reported at the background's
    // line.
    bytes = files::ReadFile(path.string(), kMaxBackgroundBytes, "picture");
  } catch (const files::FileError& e) {
    FailAt(layout, line, e.what());
  }
  // Each kind's header is checked before its pixels are decoded: a small
  // file may claim a huge picture.
  Image image;
  try {
    // The kind is chosen by the file's opening bytes, the PNG signature or "BM".
    if (bytes.size() >= 4 && bytes.compare(0, 4, "\x89PNG") == 0) {
      image = DecodePng(bytes, kMaxPanelPixels);
    } else if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
      const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
      const Bitmap b = DecodeBitmap(std::span<const uint8_t>(data, bytes.size()), 0);  // checks its header first
      image.width = b.width;
      image.height = b.height;
      image.pixels.resize(static_cast<size_t>(b.width) * b.height);
      for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
          const Rgb c = b.At(x, y);
          // Each Rgb is packed as 0xRRGGBB, the layout the panel pixels use.
          image.pixels[static_cast<size_t>(y) * b.width + x] = uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
        }
    } else {
      FailAt(layout, line, shown + " is neither a PNG nor a BMP file");
    }
  } catch (const LayoutError&) {
    throw;
  } catch (const std::exception& e) {
    FailAt(layout, line, shown + ": " + e.what());
  }
  // Checked after decoding so it covers both kinds, the BMP path too, which gets no pixel limit.
  if (image.width > kMaxPanelPixels || image.height > kMaxPanelPixels)
    FailAt(layout, line, shown + " is larger than " + std::to_string(kMaxPanelPixels) + " pixels across or down");
  return image;
}

// One path per layout gauge, in layout order, as module_dir/module plus suffix; the first missing
// file fails at that gauge's line.
std::vector<std::string> LayoutModuleFiles(const Layout& layout, const std::string& module_dir,
                                           const std::string& suffix) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (const LayoutGauge& g : layout.gauges) {
    const fs::path file = fs::path(module_dir) / (g.module + suffix);
    if (!fs::is_regular_file(file))
      FailAt(layout, g.line, "no module " + g.module + " (no file " + file.string() + ")");
    files.push_back(file.string());
  }
  return files;
}

std::vector<Gauge*> LoadLayoutModules(PanelHost& host, const Layout& layout, const std::string& module_dir) {
  const std::vector<std::string> files = LayoutModuleFiles(layout, module_dir);
  std::vector<Gauge*> gauges;
  for (size_t i = 0; i < files.size(); ++i) {
    try {
      gauges.push_back(&host.Load(files[i]));
    } catch (const std::exception& e) {
      // Index i is the same entry in layout.gauges, so the error names the gauge that failed to
      // load.
      FailAt(layout, layout.gauges[i].line, "cannot load " + layout.gauges[i].module + ": " + e.what());
    }
  }
  return gauges;
}

std::vector<Placement> PlaceLayout(const Layout& layout, const std::vector<Gauge*>& gauges,
                                   const std::optional<Image>& background) {
  std::optional<PanelSize> bg;
  if (background && background->width > 0) bg = PanelSize{background->width, background->height};
  std::vector<Placement> placements;
  // Stops at the shorter of the two lists.
  for (size_t i = 0; i < gauges.size() && i < layout.gauges.size(); ++i)
    placements.push_back(Place(layout, layout.gauges[i], gauges[i]->width(), gauges[i]->height(),
                               gauges[i]->header().size_mm, bg, DefaultLayoutWidth(gauges[i]->name())));
  return placements;
}

Image RenderLayout(Renderer& renderer, const Layout& layout, const std::vector<Gauge*>& gauges,
                   const std::vector<Placement>& placements, const std::optional<Image>& background,
                   const RenderOptions& options) {
  std::optional<PanelSize> bg_size;
  if (background && background->width > 0) bg_size = PanelSize{background->width, background->height};
  const PanelSize size = SizeOf(layout, placements, bg_size);
  Image panel;
  panel.width = size.width;
  panel.height = size.height;
  panel.pixels.assign(static_cast<size_t>(size.width) * size.height, kPanelColour);
  const double day[3] = {1, 1, 1};
  // By night every panel pixel is scaled by the lamp colour times the dimming factor per channel;
  // by day the factors are 1 and nothing changes.
  const double spill[3] = {kNightLamp[0] * kNightDim, kNightLamp[1] * kNightDim, kNightLamp[2] * kNightDim};
  const double(&light)[3] = options.night ? spill : day;
  // The background is copied from the top-left corner, clipped to the smaller width and height of
  // the two.
  if (bg_size)
    for (int y = 0; y < std::min(size.height, background->height); ++y)
      for (int x = 0; x < std::min(size.width, background->width); ++x)
        panel.pixels[static_cast<size_t>(y) * size.width + x] =
            background->pixels[static_cast<size_t>(y) * background->width + x];
  // The plain panel colour is scaled too, so uncovered areas dim with the background.
  for (uint32_t& p : panel.pixels) p = Scaled(p, light);

  for (size_t i = 0; i < gauges.size() && i < placements.size(); ++i) {
    const Placement& place = placements[i];
    RenderOptions o = options;
    o.scale = place.scale;
    const auto areas = gauges[i]->MouseAreas();
    // Each gauge is drawn at its placement's scale, given its mouse areas.
    const Image picture = renderer.RenderFrame(gauges[i]->frame(), o, &areas);
    // The placement is rounded to the nearest whole pixel.
    const int x0 = static_cast<int>(std::lround(place.x)), y0 = static_cast<int>(std::lround(place.y));
    for (int y = 0; y < picture.height; ++y) {
      const int py = y0 + y;
      if (py < 0 || py >= panel.height) continue;
      for (int x = 0; x < picture.width; ++x) {
        const int px = x0 + x;
        if (px < 0 || px >= panel.width) continue;
        const uint32_t c = picture.pixels[static_cast<size_t>(y) * picture.width + x];
        // Pixels equal to 0 are not copied, so they show what lies beneath; later gauges are drawn
        // over earlier ones.
        if (c != 0) panel.pixels[static_cast<size_t>(py) * panel.width + px] = c;
      }
    }
  }
  return panel;
}

}  // namespace host::render
