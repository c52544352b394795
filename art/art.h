// The drawing library the instruments' pictures are made with at build time
// (gauges/<instrument>/art.cpp): a drawing canvas on cairo, a deterministic
// quantiser to 8 bits per pixel, the .bmp files (bmp8.h, the codec the host
// reads them with too), and the list of instruments whose pictures the
// bitmap program (tools/art) draws.
//
// Conventions shared by every picture:
//  - pure black (0, 0, 0) is transparent for the host wherever an element's
//    image_flags bit 0 is set, so everything around a drawn shape is black;
//  - (1, 1, 1) is the sprite window colour: the host draws a sprite's turning
//    image only onto pixels of exactly that colour. Only pixels that a picture
//    marks as window can get it (see Canvas::MarkWindow); every other pixel is
//    quantised to a palette that lacks it.
//  - palette index 254 is black; index 255 is the window colour in pictures
//    that have a window and black otherwise.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bmp8.h"

namespace art {

using Rgb = bmp8::Rgb;

inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kWindow{1, 1, 1};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr int kBlackIndex = 254;
inline constexpr int kWindowIndex = 255;

// An 8-bit picture: 256 palette entries, pixels top-down, one index each.
struct IndexedImage {
  int width = 0;
  int height = 0;
  std::vector<Rgb> palette = std::vector<Rgb>(256);
  std::vector<uint8_t> pixels;

  IndexedImage() = default;
  IndexedImage(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, 0) {}
  uint8_t& Index(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
  uint8_t Index(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  Rgb At(int x, int y) const { return palette[Index(x, y)]; }
};

// Windows .bmp file: BITMAPFILEHEADER, BITMAPINFOHEADER (40 bytes), 256-entry
// colour table, bottom-up rows padded to 4 bytes.
std::vector<uint8_t> EncodeBmp(const IndexedImage& image);
// Reads back what EncodeBmp writes (8 bits per pixel, uncompressed, either
// row order). Throws std::runtime_error on anything else.
IndexedImage DecodeBmp(std::span<const uint8_t> bytes);

// Fonts installed with the system (fontconfig names).
inline constexpr const char* kSans = "Liberation Sans";
inline constexpr const char* kSansNarrow = "Liberation Sans Narrow";
inline constexpr const char* kMono = "Liberation Mono";
inline constexpr const char* kDejaVu = "DejaVu Sans";

struct Point {
  double x = 0;
  double y = 0;
};

// Unit vector for a direction given in degrees clockwise from twelve o'clock
// (screen coordinates, y downwards).
Point Direction(double degrees_cw_from_twelve);
Point Polar(Point centre, double radius, double degrees_cw_from_twelve);

// An opaque RGB drawing surface, black at the start.
class Canvas {
 public:
  Canvas(int width, int height);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  cairo_t* cr() { return cr_; }

  void SetColor(Rgb c);
  void FillRect(double x, double y, double w, double h, Rgb c);
  void FillRoundedRect(double x, double y, double w, double h, double radius, Rgb c);
  void FillCircle(Point centre, double radius, Rgb c);
  void FillRing(Point centre, double inner, double outer, Rgb c);
  void StrokeCircle(Point centre, double radius, double line_width, Rgb c);
  void FillPolygon(const std::vector<Point>& points, Rgb c);
  void Line(Point a, Point b, double line_width, Rgb c, cairo_line_cap_t cap = CAIRO_LINE_CAP_BUTT);
  // A radial mark from radius r0 to r1 at the given direction.
  void Tick(Point centre, double degrees, double r0, double r1, double line_width, Rgb c);

  // Text centred on `at`, turned clockwise by `rotate_degrees` about that
  // point. `size` is the font size in pixels.
  void Text(std::string_view utf8, Point at, const char* family, double size, Rgb c, bool bold = false,
            double rotate_degrees = 0);
  // Smoothed (default) or hard-edged text; hard edges keep small lettering
  // in its exact colour.
  void SetSmoothText(bool smooth);
  // Width and height of the ink of a text at a size.
  Point TextExtent(std::string_view utf8, const char* family, double size, bool bold = false);

  // Direct pixel access (after cairo drawing).
  Rgb Get(int x, int y);
  void Set(int x, int y, Rgb c);

  // Marks as window every pixel inside the circle whose colour is exactly
  // (1, 1, 1). Only marked pixels get the window colour when quantised.
  void MarkWindowCircle(Point centre, double radius);
  bool IsWindow(int x, int y) const;
  bool HasWindow() const { return !window_.empty(); }

 private:
  void Flush();
  int width_;
  int height_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
  std::vector<bool> window_;
};

// Common parts of instrument faces.
// A slotted screw head; the slot is turned by `slot_degrees`.
void DrawScrew(Canvas& canvas, Point centre, double radius, double slot_degrees);
// Text fitted into a box: as large as fits both the box's height (ink
// height) and its width, centred in the box.
void TextInBox(Canvas& canvas, std::string_view utf8, double x, double y, double w, double h, const char* family, Rgb c,
               bool bold = false);

// Turns a canvas into an 8-bit picture. `exact` colours are placed in the
// palette as they are, so that pixels drawn in them keep them; the rest of the
// colours share the remaining entries (median cut, ties broken by colour
// value). Pure black stays pure black; the window colour is used only for
// marked window pixels.
IndexedImage Quantize(Canvas& canvas, const std::vector<Rgb>& exact);

// One bitmap resource of an instrument.
struct Picture {
  int id = 0;
  int width = 0;
  int height = 0;
  std::function<IndexedImage()> draw;
};

struct Instrument {
  std::string folder;  // the instrument's folder name under gauges/
  std::vector<Picture> pictures;
};

// Every instrument the program draws, in the order of their folders: each
// instrument's art.cpp defines `Instrument <Folder>Art()` (the folder name
// in CamelCase: dual_dme gives DualDmeArt), and add_gauge(... ART art.cpp)
// lists it here (the list is generated: cmake/GaugeArt.cmake).
const std::vector<Instrument>& Instruments();
const Instrument* FindInstrument(std::string_view folder);
const Picture* FindPicture(const Instrument& instrument, int id);
// Draws a picture and checks that the result has its declared size.
IndexedImage Render(const Picture& picture);

}  // namespace art
