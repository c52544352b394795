// The host's renderer: turns a frame (the display list that DrawElementList
// leaves) into a picture, the way the simulator would draw the instrument.
//
// Drawing rules, applied to every frame in its item order:
//  - static images and icons: the bitmap at (x, y); with image flag bit 0 set
//    pure black (0, 0, 0) is transparent;
//  - needles: the bitmap turned clockwise by `angle` about its pivot
//    (offset_x, offset_y), with the pivot put on (x, y). Integer coordinates
//    name pixels, so pivots are pixel centres;
//  - sprites: the window bitmap over what is below (its black transparent),
//    then the turning image, its centre pixel (width / 2, height / 2) on
//    the pixel (centre_x, centre_y), turned anticlockwise about it by
//    `sprite_angle`, shrunk by scale_x / scale_y, shown only on the pixels
//    of the window bitmap whose colour is exactly (1, 1, 1). Unturned and
//    unscaled, the image so stands on whole pixels, as sharp as drawn;
//  - strings: one line, centred in the box and clipped to it, the font sized
//    so that its full height (ascent plus descent) fills the box height,
//    each character centred in a cell at least as wide as a digit, so that
//    digits, blanks and points of right-aligned numbers stand in fixed
//    columns as on a readout; "Arial" is drawn with Liberation Sans,
//    "Courier New" with Liberation Mono; colours are 0x00BBGGRR;
//  - night: the panel in its lamps' warm light. Items with image flag bit 2
//    are lit: each channel scaled by kNightLamp. The others get only the
//    light that spills onto them: kNightDim of that.
// Outside the root image's own pixels the picture is black (single frame) or
// the panel's background (panel).
//
// The renderer only reads the frame and the bitmaps it points to: drawing
// never changes anything a module sees. Output is deterministic (fixed font
// options, no clocks): the same frame gives the same bytes on one machine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bitmap.h"
#include "frame.h"
#include "mouse_area.h"

typedef struct _cairo_surface cairo_surface_t;

namespace host::render {

inline constexpr double kNightLamp[3] = {1.00, 0.85, 0.62};  // red, green, blue
inline constexpr double kNightDim = 0.35;

// An opaque RGB picture, top-down rows; each pixel 0x00RRGGBB.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  Rgb At(int x, int y) const {
    const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
    return {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)};
  }
};

struct RenderOptions {
  double scale = 1.0;          // device pixels per root-image pixel
  bool night = false;          // the panel lamps' light; items without image flag bit 2 dimmed
  bool mouse_overlay = false;  // outline the mouse areas (needs `areas`)
  // Help text for a help number, shown in the mouse overlay; when empty the
  // overlay shows the number itself.
  std::function<std::string(int help_id)> help_text;
};

// One instrument on a panel picture.
struct PanelEntry {
  std::string label;  // written under the instrument, e.g. "ZT.KV-001"
  const Frame* frame = nullptr;
  const std::vector<MouseArea>* areas = nullptr;  // for the overlay
};

// Keeps every bitmap it has drawn ready to draw again (keyed by the Bitmap's
// address; converted once, with black made transparent as each item's flags
// say, and once more for each night lighting), and a picture of each instrument and
// of the panel that it redraws in place: a new frame redraws only the pixels
// of the items that changed since the last one. So keep one Renderer for as
// long as the bitmaps live and draw every frame of those modules with it.
// Call ClearCache() before drawing frames whose bitmaps were freed and
// replaced.
class Renderer {
 public:
  Renderer();
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  Image RenderFrame(const Frame& frame, const RenderOptions& options, const std::vector<MouseArea>* areas = nullptr);
  // The instruments side by side on a dark panel, tops aligned, each
  // labelled underneath.
  Image RenderPanel(const std::vector<PanelEntry>& entries, const RenderOptions& options);

  // The same pictures without a copy: the renderer's own, redrawn in place
  // (a picture per instrument, scale and night; one panel). The reference
  // stays valid, and the picture unchanged, until the next call on this
  // renderer.
  const Image& DrawFrame(const Frame& frame, const RenderOptions& options,
                         const std::vector<MouseArea>* areas = nullptr);
  const Image& DrawPanel(const std::vector<PanelEntry>& entries, const RenderOptions& options);
  void ClearCache();

  // For measurements (gauge-bench): when set, each DrawFrame and DrawPanel
  // first sizes `*map` to its picture (a byte a pixel, top-down rows, all 0)
  // and sets to 1 every pixel where a turned or scaled bitmap shows (its
  // bilinear sample there not wholly transparent): a pixel no renderer can
  // draw without a sample. Null (the default) turns it off.
  void MarkSamples(std::vector<uint8_t>* map);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One-off drawing with a renderer of its own.
Image RenderFrame(const Frame& frame, const RenderOptions& options, const std::vector<MouseArea>* areas = nullptr);
Image RenderPanel(const std::vector<PanelEntry>& entries, const RenderOptions& options);

// PNG in memory (png.cpp): 8-bit RGB, compressed by libdeflate at `level`,
// 1 (fastest: frames sent once) to 12 (smallest). Throws
// std::runtime_error for an empty picture, std::invalid_argument for a level
// outside 1 to 12.
inline constexpr int kPngFrameLevel = 1;
inline constexpr int kPngFileLevel = 6;
std::string ToPng(const Image& image, int level = kPngFileLevel);

// The largest picture read: kMaxPictureSide across and down, and at most
// kMaxPicturePixels in all (a quarter of a GiB once decoded).
inline constexpr int kMaxPictureSide = 16384;
inline constexpr int64_t kMaxPicturePixels = int64_t{1} << 26;

// PNG files. Both throw std::runtime_error naming the file on failure.
// WritePng replaces the file whole or not at all (files::WriteFile): on
// failure the old file stays. ReadPng reads a regular file of at most
// files::PICTURE_LIMIT bytes, as DecodePng.
void WritePng(const Image& image, const std::string& path);
Image ReadPng(const std::string& path, int max_side = kMaxPictureSide);

// A PNG's size from its header (the IHDR chunk that must come first),
// checked before anything is decoded: a small file can claim a huge
// picture, whose pixels would be allocated and inflated before any later
// check. Throws std::runtime_error ("is 23000 x 23000 pixels, more than
// 8192 across or down") for a file that is no PNG, claims no size, or a
// size beyond `max_side` or kMaxPicturePixels.
struct PictureSize {
  int width = 0, height = 0;
};
PictureSize PngSize(std::string_view bytes, int max_side = kMaxPictureSide);
// The PNG's pixels, after PngSize has passed its header.
Image DecodePng(std::string_view bytes, int max_side = kMaxPictureSide);

// A new cairo image surface (RGB24) holding the picture; the caller
// destroys it. Throws std::runtime_error when cairo cannot make it.
cairo_surface_t* NewSurface(const Image& image);

// The font family a string's face name is drawn with ("Liberation Sans" for
// "Arial", "Liberation Mono" for "Courier New"; other names are asked of
// fontconfig as they are).
std::string FontFamilyFor(const std::string& font_name);

// Where the mouse-area overlay puts its labels: each at the place it
// asks for unless a label placed before it is there; then at the nearest
// free place a label's height further down or up, kept inside the
// instrument (width x height). The overlay asks, for an area, for its top
// edge and, for a group, its bottom edge.
struct LabelBox {
  double x = 0, y = 0, w = 0, h = 0;
};
std::vector<LabelBox> PlaceLabels(const std::vector<LabelBox>& wanted, double width, double height);

}  // namespace host::render
