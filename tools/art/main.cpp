// gauge-art: draws the bitmaps of the instruments.
//
//   gauge-art <instrument> <output-dir> <id> [<id>...]
//   gauge-art --list
//   gauge-art --help
//
// Each file is written whole or not at all (files::WriteFile): a full disk
// or a file-size limit leaves the old bitmap. Exit status (docs/tools.md):
// 0 drawn, 2 bad usage, an unknown instrument or bitmap, or a picture that
// cannot be drawn or written (the listing included).
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "art.h"
#include "files.h"

namespace {

void Usage(std::ostream& out) {
  out << "usage: gauge-art <instrument> <output-dir> <id> [<id>...]\n"
         "       gauge-art --list\n"
         "       gauge-art --help\n"
         "\n"
         "Draws the listed bitmap resources of one instrument and writes each as\n"
         "<output-dir>/<id>.bmp: 8 bits per pixel, a 256-colour table, the same bytes\n"
         "on every run. <instrument> is the instrument's folder name under gauges/;\n"
         "--list prints every instrument with the ids it draws.\n";
}

void List() {
  for (const art::Instrument& inst : art::Instruments()) {
    std::cout << inst.folder << ':';
    for (const art::Picture& p : inst.pictures) std::cout << ' ' << p.id << " (" << p.width << 'x' << p.height << ')';
    std::cout << '\n';
  }
}

bool ParseId(std::string_view s, int& id) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), id);
  return ec == std::errc() && end == s.data() + s.size();
}

int Main(int argc, char** argv) {
  using host::files::Printable;
  try {
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
      Usage(std::cout);
      return 0;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--list") {
      List();
      return 0;
    }
    if (argc < 4) {
      Usage(std::cerr);
      return 2;
    }
    const art::Instrument* inst = art::FindInstrument(argv[1]);
    if (!inst) {
      std::cerr << "gauge-art: unknown instrument '" << Printable(argv[1]) << "' (see gauge-art --list)\n";
      return 2;
    }
    std::vector<const art::Picture*> pictures;
    for (int i = 3; i < argc; ++i) {
      int id = 0;
      const art::Picture* p = ParseId(argv[i], id) ? art::FindPicture(*inst, id) : nullptr;
      if (!p) {
        std::cerr << "gauge-art: instrument '" << inst->folder << "' has no bitmap '" << Printable(argv[i])
                  << "' (see gauge-art --list)\n";
        return 2;
      }
      pictures.push_back(p);
    }
    const std::filesystem::path dir = argv[2];
    std::filesystem::create_directories(dir);
    for (const art::Picture* p : pictures) {
      const std::vector<uint8_t> bytes = art::EncodeBmp(art::Render(*p));
      const std::filesystem::path file = dir / (std::to_string(p->id) + ".bmp");
      host::files::WriteFile(file.string(),
                             std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "gauge-art: " << Printable(e.what()) << '\n';
    return 2;
  }
}

}  // namespace

int main(int argc, char** argv) {
  host::files::StartTool("gauge-art");
  return host::files::FinishOutput(Main(argc, argv));
}
