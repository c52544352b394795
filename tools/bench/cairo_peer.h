// The panel drawn straight with cairo, as a careful cairo program would draw
// it, to measure the renderer against: each bitmap cropped to what can show
// and kept as a cairo surface, the static images painted once into a
// backdrop, and each frame only the rectangles of the items that changed
// put back from the backdrop and painted again (clipped to them) with
// cairo_paint: a turned image through cairo's bilinear filter, a sprite's
// card through its window as a mask, a string with cairo's own text.
// gauge-bench draws the same frames with it beside the renderer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "render.h"

typedef struct _cairo cairo_t;

class CairoPeer {
 public:
  CairoPeer();
  ~CairoPeer();
  CairoPeer(const CairoPeer&) = delete;
  CairoPeer& operator=(const CairoPeer&) = delete;

  // Draws the panel as the renderer lays it out (the instruments side by
  // side, tops aligned, the same margins; no labels): the first call, or
  // one with other instruments, everything; later calls the changes.
  void Draw(const std::vector<host::render::PanelEntry>& entries);
  // The picture, 0x00RRGGBB words in rows of width() (valid until the next
  // Draw).
  int width() const { return width_; }
  int height() const { return height_; }
  const uint32_t* pixels() const;
  // Where each instrument lies on the picture: x, y, width, height.
  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
  };
  const std::vector<Rect>& places() const { return places_; }

 private:
  struct Cropped;
  struct Part;
  const Cropped& SurfaceOf(const host::Bitmap& bitmap, bool transparent);
  const Cropped& MaskOf(const host::Bitmap& window);
  Rect BoxOf(const Part& part, const host::DrawItem& item);
  void DrawItem(const Part& part, const host::DrawItem& item, bool window_in_backdrop);
  void Setup(const std::vector<host::render::PanelEntry>& entries);

  int width_ = 0, height_ = 0;
  std::vector<Rect> places_;
  std::vector<Part> parts_;
  std::map<std::pair<const host::Bitmap*, bool>, std::unique_ptr<Cropped>> surfaces_;
  std::map<const host::Bitmap*, std::unique_ptr<Cropped>> masks_;
  struct Surfaces;
  std::unique_ptr<Surfaces> s_;
};
