// bmp2png: converts an 8-bit .bmp of the bitmap program to PNG for viewing.
// With a scale N the picture is enlarged N times (nearest neighbour).
//
//   bmp2png IN.bmp OUT.png [SCALE]
//
// IN.bmp is a regular file of at most files::PICTURE_LIMIT bytes, its header
// checked before its pixels are read; SCALE is a whole number from 1 to
// kMaxScale, and the picture it makes at most kMaxSide pixels across and
// down. OUT.png is written whole or not at all (files::WriteFile).
// Exit status (docs/tools.md): 0 written, 2 bad usage, a file that cannot
// be read or decoded, or a picture that cannot be written.
#include <charconv>
#include <iostream>
#include <string>
#include <string_view>

#include "art.h"
#include "files.h"
#include "phase.h"
#include "render.h"

namespace {

constexpr int kMaxScale = 16;   // as gauge-render's --scale
constexpr int kMaxSide = 8192;  // as a panel: 256 MiB of pixels at most

const char* const kUsage =
    "usage: bmp2png IN.bmp OUT.png [SCALE]\n"
    "Converts an 8-bit .bmp (as gauge-art draws them) to PNG, enlarged SCALE times\n"
    "(a whole number from 1 to 16, default 1; the picture at most 8192 pixels across\n"
    "and down). The PNG is written whole or not at all.\n";

[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "bmp2png: " << host::files::Printable(message) << "\n";
  host::files::Exit(2);
}

int Main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (argc < 3 || argc > 4) {
    std::cerr << kUsage;
    return 2;
  }
  int scale = 1;
  if (argc == 4) {
    const std::string_view word = argv[3];
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), scale);
    if (ec != std::errc() || end != word.data() + word.size() || scale < 1 || scale > kMaxScale)
      Fail("bad scale '" + std::string(word) + "': expected a whole number from 1 to " + std::to_string(kMaxScale));
  }
  art::IndexedImage img;
  try {
    const std::string bytes = host::files::ReadFile(argv[1], host::files::PICTURE_LIMIT, "picture");
    img = art::DecodeBmp(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  } catch (const host::files::FileError& e) {
    Fail(e.what());
  } catch (const std::exception& e) {
    Fail(std::string(argv[1]) + ": " + e.what());
  }
  if (int64_t{img.width} * scale > kMaxSide || int64_t{img.height} * scale > kMaxSide)
    Fail(std::string(argv[1]) + ": " + std::to_string(img.width) + " x " + std::to_string(img.height) +
         " pixels at scale " + std::to_string(scale) + " would be more than " + std::to_string(kMaxSide) +
         " pixels across or down: give a smaller scale");
  host::render::Phase phase([](const std::string& text) { std::cerr << "bmp2png: " << text << "\n"; },
                            "enlarging and writing the picture");
  host::render::Image out;
  out.width = img.width * scale;
  out.height = img.height * scale;
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const art::Rgb c = img.At(x / scale, y / scale);
      out.pixels[static_cast<size_t>(y) * out.width + x] = uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
    }
  try {
    host::render::WritePng(out, argv[2]);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  host::files::StartTool("bmp2png");
  return host::files::FinishOutput(Main(argc, argv));
}
