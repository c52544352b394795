// Static checks of the shipped .gau files, read with gauge-inspect's PE
// reader: what a user installs must be a 32-bit DLL exporting exactly the two
// records, carrying each instrument's bitmaps and its version resource, with
// the records at their 32-bit offsets. And gauge-inspect must refuse a
// damaged module with a clear message instead of crashing or hanging.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "gauge_dump.h"
#include "pe_file.h"

namespace fs = std::filesystem;
using gauge_pe::PeError;
using gauge_pe::PeFile;

namespace {

// An expected bitmap resource: its resource id and the width and height its info header must
// state. CarriesItsBitmapsAt8BitsPerPixel also uses width and height to work out the smallest size
// the resource may have.
struct Bitmap {
  uint32_t id;
  int32_t width;
  int32_t height;
};

// What one shipped module must carry; each entry is one parameter of every ShippedModule test. The
// bitmaps list must be complete, since a module holding any bitmap id not listed fails.
struct ModuleFacts {
  const char* file;                 // deliverable name + ".gau"
  uint32_t version_ms, version_ls;  // fixed file and product version
  const char* version_text;
  const char* description;
  std::vector<Bitmap> bitmaps;
};

// Packs a pair into one 32-bit word, first value in the high half, as the fixed version fields
// hold it: V(1, 1) is 0x00010001 and V(0, 1) is 1.
uint32_t V(uint32_t a, uint32_t b) { return a << 16 | b; }

// A function-local static, so ValuesIn receives a list that outlives the instantiation; its six
// entries give six instances of each ShippedModule test.
const std::vector<ModuleFacts>& Modules() {
  // clang-format off
  static const std::vector<ModuleFacts> modules = {
      {"VAZO_DUAL_DME.gau", V(0, 1), V(0, 0), "0.1.0", "Flight Simulator 98 Gauge",
       {{4096, 268, 106}}},
      {"VAZO_HOEHE_FEIN.gau", V(1, 0), V(0, 0), "1.0", "FS98 Gauge",
       {{255, 296, 334}, {8192, 150, 38}, {12288, 256, 256}, {12291, 256, 256}}},
      {"pyr.bkv-3.gau", V(1, 1), V(0, 0), "1.1.0", "Flight Simulator 98 Gauge",
       {{4096, 200, 230}, {4352, 256, 256}, {4355, 154, 154}, {4608, 10, 154}, {4864, 20, 153},
        {5120, 30, 30}, {5123, 30, 30}, {5126, 30, 30},
        {5376, 30, 30}, {5379, 30, 30}, {5382, 30, 30},
        {5632, 50, 16}, {5635, 50, 16}, {5638, 50, 16},
        {5888, 50, 16}, {5891, 50, 16}, {5894, 50, 16}}},
      {"Qx.Morvane.Rpm.gau", V(1, 0), V(0, 0), "1.0.0", "Flight Simulator 98 Gauge",
       {{4096, 296, 298}, {8192, 168, 13}, {12288, 168, 13}}},
      {"Qx.Morvane.Radalt.gau", V(1, 0), V(0, 0), "1.0.0", "Flight Simulator 98 Gauge",
       {{4096, 302, 302}, {8192, 111, 10}, {12288, 125, 10}, {16384, 69, 48}}},
      {"ZT.KV-001.gau", V(1, 0), V(0, 0), "1.0.0", "Flight Simulator 98 Gauge",
       {{4096, 308, 308}, {8192, 87, 29}, {12288, 136, 29}}},
  };
  // clang-format on
  return modules;
}

// The Windows build's modules folder; GAUGE_GAU_DIR overrides it.
fs::path ModuleDir() {
  // The environment variable wins over the compiled-in folder, and REQUIRE_MODULE also lets the
  // tests run when it is set even though GAU_WIN32_BUILD is off.
  if (const char* dir = std::getenv("GAUGE_GAU_DIR")) return dir;
  return GAU_MODULE_DIR;
}

// Skips the calling test when the module has not been built (yet).
#define REQUIRE_MODULE(path)                                                       \
  do {                                                                             \
    if (!GAU_WIN32_BUILD && !std::getenv("GAUGE_GAU_DIR"))                         \
      GTEST_SKIP() << "the Windows build is off (GAUGE_BUILD_WIN32)";              \
    if (!fs::exists(path)) GTEST_SKIP() << (path).string() << " is not built yet"; \
  } while (0)

// Reads four bytes as a little-endian value whatever the host's byte order: 13 00 00 00 gives
// 0x13. operator[] checks nothing, so the caller must keep at + 4 within the vector.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

class ShippedModule : public testing::TestWithParam<ModuleFacts> {
 protected:
  fs::path Path() const { return ModuleDir() / GetParam().file; }
};

// Every test opens with REQUIRE_MODULE, so PeFile::Load only ever sees a file that exists.
TEST_P(ShippedModule, IsA32BitI386Dll) {
  REQUIRE_MODULE(Path());
  PeFile pe = PeFile::Load(Path());
  EXPECT_EQ(pe.machine(), gauge_pe::MACHINE_I386);
  EXPECT_EQ(pe.optional_magic(), gauge_pe::PE32_MAGIC);
  EXPECT_TRUE(pe.is_dll());
}

TEST_P(ShippedModule, ExportsExactlyLinkageAndImportTable) {
  REQUIRE_MODULE(Path());
  PeFile pe = PeFile::Load(Path());
  std::multiset<std::string> names;
  // An unnamed export is counted as "#" and its ordinal, so it still makes the set differ; a
  // multiset also catches the same name exported twice.
  for (const auto& e : pe.Exports()) names.insert(e.name.empty() ? "#" + std::to_string(e.ordinal) : e.name);
  EXPECT_EQ(names, (std::multiset<std::string>{"ImportTable", "Linkage"}));
  // Both are data, not code.
  for (const char* name : {"Linkage", "ImportTable"}) {
    // Each record's RVA must lie in a section and that section must not be executable; ASSERT
    // stops the test at the first record that is missing.
    auto rva = pe.FindExport(name);
    ASSERT_TRUE(rva) << name;
    const auto* section = pe.SectionAt(*rva);
    ASSERT_NE(section, nullptr) << name;
    EXPECT_FALSE(section->executable()) << name << " lies in " << section->name;
  }
}

// The records, read at their 32-bit offsets straight from the file.
TEST_P(ShippedModule, RecordsHoldTheirFixedValuesAtTheir32BitOffsets) {
  REQUIRE_MODULE(Path());
  PeFile pe = PeFile::Load(Path());
  // The label names the structure in any PeError. Words 0, 12, 16, 20 and 28 are checked here;
  // word 24 holds the gauge header's virtual address, read below.
  auto linkage = pe.Read(*pe.FindExport("Linkage"), 32, "Linkage");
  EXPECT_EQ(Le32(linkage, 0), 0x13u);
  for (size_t at : {12, 16, 20, 28}) EXPECT_EQ(Le32(linkage, at), 0u) << "Linkage byte " << at;
  auto imports = pe.Read(*pe.FindExport("ImportTable"), 16, "ImportTable");
  EXPECT_EQ(Le32(imports, 0), 0x0Fu);
  for (size_t at : {4, 8, 12}) EXPECT_EQ(Le32(imports, at), 0u) << "ImportTable byte " << at;
  // A virtual address, not an RVA, so VaToRva converts it before reading; the root element must
  // point back to this same value.
  uint32_t header_va = Le32(linkage, 24);
  auto header = pe.Read(pe.VaToRva(header_va, "gauge header"), 88, "gauge header");
  EXPECT_EQ(Le32(header, 0), 610u);
  // Read signed, so a damaged value shows as negative in the failure message rather than as a huge
  // unsigned number.
  int32_t size_mm = static_cast<int32_t>(Le32(header, 44));
  EXPECT_TRUE(size_mm == 57 || size_mm == 70 || size_mm == 80 || size_mm == 100 || size_mm == 200) << size_mm;
  // The root element is a static image whose gauge_header points back.
  uint32_t root = pe.ReadU32(pe.VaToRva(Le32(header, 8), "element_list"), "element_list");
  auto element = pe.Read(pe.VaToRva(root, "root"), 80, "root element");
  EXPECT_EQ(Le32(element, 0), 0u) << "root element_type";
  EXPECT_EQ(Le32(element, 32), header_va) << "root gauge_header";
  EXPECT_EQ(Le32(element, 60), 0u) << "root image (host-owned) must be 0 in the data";
  // And the whole module reads cleanly.
  std::ostringstream out;
  // DumpModule walks every record; a PeError anywhere in the module fails here.
  EXPECT_NO_THROW(gauge_pe::DumpModule(pe, out));
}

TEST_P(ShippedModule, CarriesItsBitmapsAt8BitsPerPixel) {
  REQUIRE_MODULE(Path());
  PeFile pe = PeFile::Load(Path());
  std::set<uint32_t> expected, present;
  // A missing bitmap is reported and skipped rather than aborting, so one run lists every missing
  // id.
  for (const auto& b : GetParam().bitmaps) {
    expected.insert(b.id);
    auto r = pe.FindResource(gauge_pe::RT_BITMAP, b.id);
    if (!r) {
      ADD_FAILURE() << "BITMAP " << b.id << " is missing";
      continue;
    }
    auto info = pe.ReadBitmapInfo(*r);
    EXPECT_EQ(info.width, b.width) << "BITMAP " << b.id;
    EXPECT_EQ(info.height, b.height) << "BITMAP " << b.id;
    EXPECT_EQ(info.bits_per_pixel, 8) << "BITMAP " << b.id;
    EXPECT_EQ(info.compression, 0u) << "BITMAP " << b.id;
    EXPECT_GT(info.colors_used, 0u) << "BITMAP " << b.id << " has no colour table";
    // Header, colour table and rows (padded to 4 bytes) all present.
    uint64_t needed = 40 + 4ull * info.colors_used + uint64_t((b.width + 3) / 4 * 4) * b.height;
    EXPECT_GE(r->size, needed) << "BITMAP " << b.id << " is cut short";
  }
  // Comparing the ids found with the ids expected catches extra bitmaps as well as missing ones.
  for (const auto& r : pe.Resources())
    if (r.type == gauge_pe::RT_BITMAP) present.insert(r.id);
  EXPECT_EQ(present, expected) << "the module carries other bitmaps than its instrument's";
}

TEST_P(ShippedModule, VersionResourceDescribesAGauge) {
  REQUIRE_MODULE(Path());
  PeFile pe = PeFile::Load(Path());
  auto v = pe.ReadVersionInfo();
  ASSERT_TRUE(v) << "no version resource";
  const auto& m = GetParam();
  EXPECT_EQ(v->file_version_ms, m.version_ms);
  EXPECT_EQ(v->file_version_ls, m.version_ls);
  EXPECT_EQ(v->product_version_ms, m.version_ms);
  EXPECT_EQ(v->product_version_ls, m.version_ls);
  EXPECT_EQ(v->file_flags, 0u);
  EXPECT_EQ(v->file_os, 0x10004u);
  EXPECT_EQ(v->file_type, 1u);
  // The streamed message dereferences begin(), which is valid only because the size was just
  // asserted to be one.
  ASSERT_EQ(v->strings.size(), 1u) << "exactly one string block";
  ASSERT_TRUE(v->strings.count("040904b0")) << "string block " << v->strings.begin()->first;
  const auto& s = v->strings.at("040904b0");
  // An absent key reads as "<missing>", so for the three keys below an absent value and an empty
  // one both fail.
  auto text = [&](const char* key) { return s.count(key) ? s.at(key) : "<missing>"; };
  EXPECT_EQ(text("FileVersion"), m.version_text);
  EXPECT_EQ(text("ProductVersion"), m.version_text);
  EXPECT_EQ(text("FileDescription"), m.description);
  for (const char* key : {"CompanyName", "LegalCopyright", "ProductName"})
    EXPECT_FALSE(text(key).empty() || text(key) == "<missing>") << key;
}

// Rebuilt from the same sources anywhere, at any time, a module is the same
// bytes: no link time in the file header or the export directory, a
// checksum that is right for the bytes, and no folder of the build inside.
// (tests/reproducible builds twice and compares.)
TEST_P(ShippedModule, CarriesNoTimeNorPathAndARightChecksum) {
  REQUIRE_MODULE(Path());
  std::ifstream in(Path(), std::ios::binary);
  const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), {}};
  PeFile pe = PeFile::Load(Path());
  // Word 0x3C of the DOS header is the file offset of the PE signature; the COFF file header's
  // time stamp lies 8 bytes past it.
  const uint32_t pe_header = Le32(b, 0x3c);
  EXPECT_EQ(Le32(b, pe_header + 8), 0u) << "time stamp in the file header";
  // FileOffset maps the directory's RVA into the file; the export directory's own time stamp is
  // its word at 4.
  auto exports = pe.FileOffset(pe.export_directory_rva());
  ASSERT_TRUE(exports);
  EXPECT_EQ(Le32(b, *exports + 4), 0u) << "time stamp in the export directory";

  // The image checksum: 16-bit words summed with end-around carry, the
  // checksum field itself left out, plus the file's length.
  const size_t checksum_at = pe_header + 24 + 64;
  // The checksum field sits past the 4-byte signature and 20-byte file header, at 64 into the
  // optional header; both halves of it are skipped in the sum.
  uint32_t sum = 0;
  for (size_t i = 0; i < b.size(); i += 2) {
    if (i == checksum_at || i == checksum_at + 2) continue;
    // An odd final byte is added on its own as a low byte: in a 5-byte file the last word is just
    // b[4].
    sum += b[i] | (i + 1 < b.size() ? b[i + 1] << 8 : 0);
    // Folding after each word keeps the sum within 16 bits: 0xFFFE + 0x0003 = 0x10001 folds to
    // 0x0001 + 1 = 2.
    sum = (sum & 0xffff) + (sum >> 16);
  }
  sum = (sum & 0xffff) + (sum >> 16);
  // The expected checksum is the folded sum plus the file's length in bytes.
  EXPECT_EQ(Le32(b, checksum_at), sum + b.size()) << "checksum";

  const std::string text(b.begin(), b.end());
  // Searches the raw bytes for each build folder, so a path anywhere in the file fails, not just
  // one in a known field.
  for (const std::string folder : {GAU_SOURCE_DIR, GAU_BINARY_DIR})
    EXPECT_EQ(text.find(folder), std::string::npos) << "the module names the folder " << folder;
}

INSTANTIATE_TEST_SUITE_P(Gau, ShippedModule, testing::ValuesIn(Modules()),
                         [](const testing::TestParamInfo<ModuleFacts>& info) {
                           // The test name drops ".gau" and turns every character other than a
                           // letter or digit into '_': "pyr.bkv-3.gau" becomes "pyr_bkv_3", since
                           // gtest accepts only such names.
                           std::string name = info.param.file;
                           name = name.substr(0, name.size() - 4);
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// What gauge-inspect reads out of the metric altimeter, against the
// instrument's own records: a chain of dial, short hand, long hand, both
// hands on the altitude, and a mouse list that is only the help group.
TEST(GaugeInspect, ReadsTheMetricAltimetersRecords) {
  fs::path path = ModuleDir() / "ZT.KV-001.gau";
  REQUIRE_MODULE(path);
  std::ostringstream out;
  gauge_pe::DumpModule(PeFile::Load(path), out);
  std::string text = out.str();
  // Each string need only appear somewhere in the dump; their order is not checked.
  for (const char* expected : {
           "version 610",
           "size 80 mm",
           "static image at ",
           "bitmap 4096, position (0, 0), offset (0, 0), flags 0x7",
           "    needle at ",
           "bitmap 8192, position (152, 153), offset (14, 14), flags 0x7",
           "      needle at ",
           "bitmap 12288, position (152, 153), offset (14, 14), flags 0x7",
           "token 74, callback 0x",
           "aux (153, 14), aux word 0, no scale table",
           "group box (0, 0, 0, 0), cursor -1, help 0xA001",
           "BITMAP 8192: 87 x 29, 8 bpp",
           "FileDescription = \"Flight Simulator 98 Gauge\"",
       })
    EXPECT_NE(text.find(expected), std::string::npos) << "missing: " << expected << "\n" << text;
  // The dump must contain no "(missing)" marker anywhere.
  EXPECT_EQ(text.find("(missing)"), std::string::npos) << text;
}

// Damaged copies of a real module. Each must fail with PeError naming the
// file and the structure, never crash or hang.
class DamagedModule : public testing::Test {
 protected:
  // REQUIRE_MODULE skips from SetUp, so the test body never runs without the file; bytes_ keeps
  // the undamaged original for every case to copy.
  void SetUp() override {
    path_ = ModuleDir() / "ZT.KV-001.gau";
    REQUIRE_MODULE(path_);
    std::ifstream in(path_, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    pe_ = std::make_unique<PeFile>(PeFile::Load(path_));
  }

  // Records a failure when the RVA maps outside the file and then returns 0, so a damage aimed
  // there lands on byte 0 rather than past the end.
  uint32_t Offset(uint32_t rva) const {
    auto at = pe_->FileOffset(rva);
    EXPECT_TRUE(at) << gauge_pe::Hex(rva);
    return at.value_or(0);
  }
  static void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  }
  uint32_t Get32(size_t at) const { return Le32(bytes_, at); }

  // Runs gauge-inspect's reader on `bytes`; returns the error or "".
  static std::string Error(std::vector<uint8_t> bytes) {
    // The file is always named "ZT.KV-001.gau" whatever the path, so every message can be checked
    // for that prefix; an empty result means it read cleanly.
    try {
      std::ostringstream out;
      gauge_pe::DumpModule(PeFile("ZT.KV-001.gau", std::move(bytes)), out);
      return "";
    } catch (const PeError& e) {
      return e.what();
    }
  }

  fs::path path_;
  std::vector<uint8_t> bytes_;
  std::unique_ptr<PeFile> pe_;
};

TEST_F(DamagedModule, EachDamageIsNamed) {
  uint32_t exports = Offset(pe_->export_directory_rva());
  // In the export directory, word 32 is the RVA of the name pointer array, word 24 the count of
  // names and word 28 the function array's RVA, which the cases below overwrite.
  uint32_t names = Offset(Get32(exports + 32));
  // Byte 14 of the resource directory starts its count of id entries, which one case sets to
  // 0xFFFF.
  uint32_t resources = Offset(pe_->resource_directory_rva());
  uint32_t linkage = Offset(*pe_->FindExport("Linkage"));
  uint32_t header = Offset(pe_->VaToRva(Get32(linkage + 24), "header"));
  uint32_t root = Get32(Offset(pe_->VaToRva(Get32(header + 8), "element_list")));
  uint32_t root_at = Offset(pe_->VaToRva(root, "root"));
  // The file offset of the root's first child entry; writing the root's own address there makes
  // the tree list the root twice.
  uint32_t first_child = Offset(pe_->VaToRva(Get32(root_at + 40), "child list"));
  uint32_t version_rva = pe_->FindResource(gauge_pe::RT_VERSION, 1)->rva;
  uint32_t pe_at = Get32(0x3C);

  // A damage paired with a piece of text its error message must contain; name is used only in
  // failure output.
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* expected;  // the message must contain this
  };
  // clang-format off
  const Case cases[] = {
      {"cut to 40 bytes", [](auto& b) { b.resize(40); }, "ZT.KV-001.gau: DOS header: file is only 40 bytes"},
      {"cut after the headers", [&](auto& b) { b.resize(pe_->sections()[0].raw_offset + 16); },
       "the file is cut short"},
      {"cut in the bitmaps", [&](auto& b) { b.resize(b.size() * 3 / 4); }, "the file is cut short"},
      {"no MZ", [](auto& b) { b[0] = 'X'; }, "DOS header: no MZ signature"},
      {"no PE signature", [&](auto& b) { b[pe_at] = 'X'; }, "PE header: no PE signature"},
      {"PE32+ magic", [&](auto& b) { b[pe_at + 24] = 0x0b; b[pe_at + 25] = 0x02; },
       "optional header: magic 0x020B is not PE32"},
      {"section count 0xFFFF", [&](auto& b) { b[pe_at + 6] = 0xFF; b[pe_at + 7] = 0xFF; },
       "section table: 65535 sections"},
      {"export name pointer far away", [&](auto& b) { Put32(b, names + 4, 0x7FFFFFF0); },
       "export table: name pointer 1 at RVA 0x7FFFFFF0 lies outside the file"},
      {"export name count huge", [&](auto& b) { Put32(b, exports + 24, 0xFFFFFF); },
       "export table: 2 functions and 16777215 names"},
      {"export arrays outside", [&](auto& b) { Put32(b, exports + 28, 0x10000000); },
       "export table: function array: RVA 0x10000000"},
      {"resource entry count huge", [&](auto& b) { b[resources + 14] = 0xFF; b[resources + 15] = 0xFF; },
       "resource directory (type level"},
      {"gauge header outside the image", [&](auto& b) { Put32(b, linkage + 24, 0x10); },
       "gauge header: address 0x00000010 lies outside the image"},
      {"unknown element type", [&](auto& b) { Put32(b, root_at, 3); }, "unknown element type 3"},
      {"element tree loop", [&](auto& b) { Put32(b, first_child, root); }, "is listed twice"},
      {"callback into data", [&](auto& b) { Put32(b, header + 12, root); },
       "query routine: address"},
      {"version block too long", [&](auto& b) { b[Offset(version_rva)] = 0xFF; b[Offset(version_rva) + 1] = 0x7F; },
       "version resource: block at byte 0"},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Each case damages a fresh copy of the original, so damages never pile up from one case to
    // the next.
    std::vector<uint8_t> copy = bytes_;
    c.damage(copy);
    std::string error = Error(std::move(copy));
    // Setting GAU_SHOW_ERRORS prints every message, to inspect the wording.
    if (std::getenv("GAU_SHOW_ERRORS")) std::printf("%s: %s\n", c.name, error.c_str());
    EXPECT_NE(error.find(c.expected), std::string::npos)
        << c.name << ": got \"" << error << "\", expected it to contain \"" << c.expected << "\"";
    // rfind with position 0 tests for a prefix: every message must begin with the file name.
    EXPECT_EQ(error.rfind("ZT.KV-001.gau: ", 0), 0u) << c.name << ": " << error;
  }
  // The undamaged bytes must read without error.
  EXPECT_EQ(Error(bytes_), "") << "the undamaged module must read cleanly";
}

// Random damage in the headers, directories and records: whatever it hits,
// the reader either reads the file or names a fault (the sanitizer build
// turns any out-of-bounds access here into a failure).
TEST_F(DamagedModule, RandomDamageNeverCrashes) {
  // File offset and length pairs: the first 0x400 bytes, up to 0x400 of each section except .rsrc,
  // and 0x200 bytes of the resource directory, so bitmap pixels are never hit.
  std::vector<std::pair<uint32_t, uint32_t>> regions = {{0, 0x400}};
  for (const auto& s : pe_->sections())
    if (s.name != ".rsrc") regions.push_back({s.raw_offset, std::min<uint32_t>(s.raw_size, 0x400)});
  regions.push_back({Offset(pe_->resource_directory_rva()), 0x200});
  // A fixed seed makes the 400 rounds the same on every run; round % 4 gives 1 to 4 damaged bytes
  // per round.
  std::mt19937 random(1998);
  int failed = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> copy = bytes_;
    int hits = 1 + round % 4;
    for (int i = 0; i < hits; ++i) {
      auto [from, length] = regions[random() % regions.size()];
      size_t at = from + random() % length;
      // A region can reach past the end of the file, so such offsets are skipped.
      if (at < copy.size()) copy[at] = uint8_t(random());
    }
    if (!Error(std::move(copy)).empty()) ++failed;
  }
  // At least one of the 400 rounds must be refused.
  EXPECT_GT(failed, 0) << "no damage was detected at all";
}

// The tool itself: a damaged file gives one line on stderr and status 1.
TEST_F(DamagedModule, ToolReportsAndExits1) {
  // A folder per process, so runs at the same time do not share files.
  fs::path dir = fs::temp_directory_path() / ("gau_static_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path cut = dir / "ZT.KV-001.gau";
  {
    std::ofstream out(cut, std::ios::binary);
    // Only the first 200 bytes, a file cut short inside its headers, under the same name that the
    // message must carry.
    out.write(reinterpret_cast<const char*>(bytes_.data()), 200);
  }
  fs::path err = dir / "stderr.txt";
  // Paths are single-quoted for the shell; stdout is dropped and stderr goes to a file that is
  // read below.
  std::string command =
      std::string("'") + GAUGE_INSPECT + "' '" + cut.string() + "' >/dev/null 2>'" + err.string() + "'";
  int status = std::system(command.c_str());
  std::ifstream in(err);
  std::string message((std::istreambuf_iterator<char>(in)), {});
  fs::remove_all(dir);
  // The tool must exit normally, not by a signal, with status 1.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(message.rfind("gauge-inspect: ZT.KV-001.gau: ", 0), 0u) << message;
  // Exactly one newline: the report is a single line.
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
}

}  // namespace
