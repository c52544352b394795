// gauge-render from the command line: pictures of the right size, and one
// clear line with exit status 2 for every bad argument.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "render.h"

namespace {

namespace fs = std::filesystem;

// status holds the child's exit code; -1 means popen failed or the child did not exit normally, so
// a crash never matches an expected 0, 1 or 2.
struct ToolRun {
  int status = -1;
  std::string output;  // stdout and stderr
};

// Args pass to the shell unquoted, so every space splits an argument. "2>&1" merges stderr into
// stdout, so output holds both streams as one text.
ToolRun RunTool(const std::string& args) {
  ToolRun r;
  const std::string command = std::string(GAUGE_RENDER) + " " + args + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, p)) r.output += buffer;
  const int s = pclose(p);
  // pclose gives a wait status; WIFEXITED is false when a signal ended the child, and that case
  // becomes -1.
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return r;
}

// One shared folder under the system temp directory. create_directories does nothing if it exists,
// and files stay between runs, which is why some tests remove their picture before running.
fs::path OutDir() {
  const fs::path dir = fs::temp_directory_path() / "gauge_render_tool_test";
  fs::create_directories(dir);
  return dir;
}

// Pixels that differ by more than font rasterising or a redrawn bitmap's
// palette would explain (the reference test's measure).
int Differing(const host::render::Image& a, const host::render::Image& b) {
  // Different sizes return one more than the pixel count, so any threshold fails. A 308x308 image
  // against a 616x616 one gives 94865.
  if (a.width != b.width || a.height != b.height) return a.width * a.height + 1;
  int n = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const auto p = a.At(x, y), q = b.At(x, y);
      // Only the largest channel difference counts, and the bool adds 0 or 1. (100,100,100)
      // against (140,160,100) has a largest difference of 60, above 48, so it counts.
      n += std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)}) > 48;
    }
  return n;
}

// Tests that need the module call this and skip, rather than fail, when the shared object is not
// in GAUGE_MODULE_DIR.
bool Built() { return fs::exists(std::string(GAUGE_MODULE_DIR) + "/ZT.KV-001.so"); }

TEST(GaugeRenderTool, DrawsAModuleAtItsSizeAndScale) {
  if (!Built()) GTEST_SKIP() << "ZT.KV-001 is not built";
  const fs::path one = OutDir() / "one.png", two = OutDir() / "two.png";
  ASSERT_EQ(RunTool("ZT.KV-001 --set altitude=1000 -o " + one.string()).status, 0);
  // Sets the same variable by token number instead of name, at double scale with night and area
  // drawing; only its size is checked.
  ASSERT_EQ(RunTool("ZT.KV-001 --set 74=1000 --scale 2 --night --areas -o " + two.string()).status, 0);
  const auto a = host::render::ReadPng(one.string());
  const auto b = host::render::ReadPng(two.string());
  EXPECT_EQ(a.width, 308);
  EXPECT_EQ(a.height, 308);
  // 616 is 308 at scale 2.
  EXPECT_EQ(b.width, 616);
  // The same altitude by name or by token: the reference picture.
  const auto reference = host::render::ReadPng(std::string(REFERENCE_DIR) + "/metric_altimeter_1000.png");
  // Up to 40 pixels may differ beyond the tolerance in Differing.
  EXPECT_LE(Differing(a, reference), 40);
}

TEST(GaugeRenderTool, PanelPutsTheInstrumentsSideBySide) {
  if (!Built()) GTEST_SKIP() << "ZT.KV-001 is not built";
  const fs::path out = OutDir() / "panel.png";
  // The module given by name and by file name counts as the same module, so the run is refused
  // with status 2.
  ASSERT_EQ(RunTool("--panel ZT.KV-001 ZT.KV-001.so -o " + out.string()).status, 2)
      << "the same module twice is refused";
  // With no module named, the run succeeds, and the picture is larger than one 308-pixel
  // instrument in both directions.
  ASSERT_EQ(RunTool("--panel -o " + out.string()).status, 0);
  const auto panel = host::render::ReadPng(out.string());
  EXPECT_GT(panel.width, 308);
  EXPECT_GT(panel.height, 308);
}

TEST(GaugeRenderTool, ScenarioIsRunToTheGivenTime) {
  if (!Built()) GTEST_SKIP() << "ZT.KV-001 is not built";
  const fs::path scenario = OutDir() / "climb.scn", out = OutDir() / "climb.png";
  {
    FILE* f = fopen(scenario.c_str(), "w");
    ASSERT_TRUE(f);
    // The ramp goes from 0 to 2000 over 10, so at time 5 it reaches 0 + 2000 * 5 / 10 = 1000.
    fputs("load ZT.KV-001\nstart\nset altitude 0\nset altitude 2000 over 10\nat 10\n", f);
    fclose(f);
  }
  // The scenario runs on to 10, but --time 5 draws its state at 5.
  ASSERT_EQ(RunTool("--scenario " + scenario.string() + " --time 5 -o " + out.string()).status, 0);
  // Half way up the ramp: 1000, the reference picture.
  const auto reference = host::render::ReadPng(std::string(REFERENCE_DIR) + "/metric_altimeter_1000.png");
  const auto picture = host::render::ReadPng(out.string());
  EXPECT_LE(Differing(picture, reference), 40);
}

// On failure, ASSERT_TRUE returns only from this helper; the calling test goes on.
void WriteText(const fs::path& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_TRUE(f);
  fputs(text.c_str(), f);
  fclose(f);
}

TEST(GaugeRenderTool, LayoutPlacesEachInstrumentOverTheBackground) {
  if (!Built()) GTEST_SKIP() << "ZT.KV-001 is not built";
  const fs::path dir = OutDir() / "layout";
  fs::create_directories(dir);
  host::render::Image background;
  background.width = 500;
  background.height = 300;
  // 0x204060 is packed as 0xRRGGBB, which the checks below read back as {0x20, 0x40, 0x60}.
  background.pixels.assign(500 * 300, 0x204060);
  host::render::WritePng(background, (dir / "bg.png").string());
  // The metric altimeter, 308 pixels square, drawn 154 wide at (20, 30).
  WriteText(dir / "one.layout", "background bg.png\ngauge ZT.KV-001 at 20 30 width 154\n");
  const fs::path out = dir / "one.png";
  const ToolRun r = RunTool("--layout " + (dir / "one.layout").string() + " --set altitude=1000 -o " + out.string());
  ASSERT_EQ(r.status, 0) << r.output;
  const auto panel = host::render::ReadPng(out.string());
  ASSERT_EQ(panel.width, 500);
  ASSERT_EQ(panel.height, 300);
  EXPECT_EQ(panel.At(5, 5), (host::Rgb{0x20, 0x40, 0x60}));      // background
  // One pixel inside the gauge's square corner is still background, because the round case leaves
  // it undrawn.
  EXPECT_EQ(panel.At(21, 31), (host::Rgb{0x20, 0x40, 0x60}));    // round the round case
  // x = 200 lies past 20 + 154 = 174, the instrument's right edge.
  EXPECT_EQ(panel.At(200, 200), (host::Rgb{0x20, 0x40, 0x60}));  // right of it
  // The instrument at half size: its picture drawn alone at scale 0.5.
  const fs::path half = dir / "half.png";
  ASSERT_EQ(RunTool("ZT.KV-001 --set altitude=1000 --scale 0.5 -o " + half.string()).status, 0);
  const auto alone = host::render::ReadPng(half.string());
  ASSERT_EQ(alone.width, 154);
  int same = 0, lit = 0;
  for (int y = 0; y < alone.height; ++y)
    for (int x = 0; x < alone.width; ++x) {
      const auto c = alone.At(x, y);
      // Pixels equal to the default Rgb{} are not compared. Every other pixel must reappear
      // exactly at offset (20, 30), with no tolerance.
      if (c == host::Rgb{}) continue;
      ++lit;
      same += panel.At(20 + x, 30 + y) == c;
    }
  EXPECT_EQ(same, lit);

  // Given no width and no resolution, an instrument stands at the width
  // its profile gives: the panel fits it and a margin.
  WriteText(dir / "bare.layout", "gauge ZT.KV-001 at 0 0\n");
  const fs::path bare = dir / "bare.png";
  ASSERT_EQ(RunTool("--layout " + (dir / "bare.layout").string() + " -o " + bare.string()).status, 0);
  const auto fitted = host::render::ReadPng(bare.string());
  // The fitted panel is wider than 256 and narrower than the 308-pixel default drawing.
  EXPECT_GT(fitted.width, 256);
  EXPECT_LT(fitted.width, 308);

  // A fault in the layout: its file and line.
  WriteText(dir / "bad.layout", "# one\ngauge No.Such.Module at 0 0\n");
  const ToolRun bad = RunTool("--layout " + (dir / "bad.layout").string() + " -o " + out.string());
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.output.find("bad.layout:2: no module No.Such.Module"), std::string::npos) << bad.output;
}

TEST(GaugeRenderTool, CalibrationPrintsTheTableAndDrawsTheView) {
  if (!fs::exists(std::string(GAUGE_MODULE_DIR) + "/Qx.Morvane.Rpm.so")) GTEST_SKIP() << "not built";
  const fs::path out = OutDir() / "calibration.png";
  // Removes any picture from an earlier run, so ReadPng below reads only what this run wrote.
  fs::remove(out);
  const ToolRun r = RunTool("--calibration Qx.Morvane.Rpm -o " + out.string());
  ASSERT_EQ(r.status, 0) << r.output;
  // The spacing of the table row is matched exactly, so any change to the column layout fails this
  // check.
  EXPECT_NE(r.output.find("table entry 0, mark  0 %            60.37     59.99     +0.37"), std::string::npos)
      << r.output;
  const auto picture = host::render::ReadPng(out.string());
  EXPECT_GT(picture.width, 296);
  // Taller than two sections of 298 pixels.
  EXPECT_GT(picture.height, 2 * 298);  // a section per pointer
}

// As a check in CI: a needle off its mark by more than the threshold fails
// the run (status 1), after the table and the picture; within it, 0.
TEST(GaugeRenderTool, CalibrationFailsTheRunAboveItsThreshold) {
  if (!fs::exists(std::string(GAUGE_MODULE_DIR) + "/pyr.bkv-3.so")) GTEST_SKIP() << "not built";
  const fs::path out = OutDir() / "calibration_rmi.png";
  const struct {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      // The indicator's pointers stand up to a few degrees off the card's
      // marks (the layout browser test shows the same in the page).
      {"--calibration pyr.bkv-3", 1, "deviations above 0.50 degrees (listed above)"},
      {"--calibration pyr.bkv-3 --threshold 180", 0, "Every needle within 180.00 degrees"},
      {"--calibration Qx.Morvane.Rpm --threshold 0.3", 1, "deviation"},
  };
  for (const auto& c : cases) {
    // Removes the picture before each case, so the exists check below proves that this run wrote
    // it.
    fs::remove(out);
    const ToolRun r = RunTool(c.args + " -o " + out.string());
    // Status 1 means a needle lies beyond the threshold; 0 means all lie within it.
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    // The picture is written even when the run fails with status 1.
    EXPECT_TRUE(fs::exists(out)) << c.args << ": the picture is written either way";
  }
}

TEST(GaugeRenderTool, SheetDrawsEveryModule) {
  if (!Built()) GTEST_SKIP() << "not built";
  const fs::path out = OutDir() / "sheet.png";
  ASSERT_EQ(RunTool("--sheet -o " + out.string()).status, 0);
  const auto sheet = host::render::ReadPng(out.string());
  // At least 7 by 6 cells of 200 pixels.
  EXPECT_GT(sheet.width, 7 * 200);
  EXPECT_GT(sheet.height, 6 * 200);
}

TEST(GaugeRenderTool, BadArgumentsGiveOneLineNamingThemAndStatusTwo) {
  // Each case still passes -o where the case is about something else, so only the named argument
  // is at fault.
  const std::string out = "-o " + (OutDir() / "bad.png").string();
  const struct {
    std::string args;
    std::string named;  // what the message must name
  } cases[] = {
      {"ZT.KV-001 --set altitud=5 " + out, "altitud"},
      {"ZT.KV-001 --set altitude=high " + out, "high"},
      {"ZT.KV-001 --set altitude " + out, "VAR=VALUE"},
      {"no_such_module " + out, "no_such_module"},
      {"/etc/hostname " + out, "/etc/hostname"},
      {"ZT.KV-001 --shiny " + out, "--shiny"},
      {"ZT.KV-001 --scale -1 " + out, "-1"},
      {"ZT.KV-001 --scale 100 " + out, "100"},
      {"ZT.KV-001 --scale 1e-300 " + out, "bad scale '1e-300' for --scale: expected a number from 0.0625 (1/16) to 16"},
      {"ZT.KV-001 --fail 1.5 " + out, "1.5"},
      {"ZT.KV-001 --cycles many " + out, "many"},
      {"ZT.KV-001", "-o"},
      {"ZT.KV-001 -o", "-o"},
      {"ZT.KV-001 -o /no/such/folder/x.png", "/no/such/folder/x.png"},
      {"--scenario /no/such.scn " + out, "/no/such.scn"},
      {"ZT.KV-001 --time 3 " + out, "--time"},
      {"--all /no/such/folder " + out, "/no/such/folder"},
      {"--layout /no/such.layout " + out, "/no/such.layout"},
      {"--layout x.layout ZT.KV-001 " + out, "--layout"},
      {"--calibration ZT.KV-001 --night " + out, "--calibration"},
      {"--calibration no_such_module " + out, "no_such_module"},
      {"--calibration ZT.KV-001 --threshold -1 " + out, "-1"},
      {"ZT.KV-001 --threshold 1 " + out, "--threshold"},
      {"--sheet ZT.KV-001 " + out, "--sheet"},
      {"--sheet --modules /no/such/folder " + out, "/no/such/folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = RunTool(c.args);
    // Each case also checks option combinations that are refused, such as --threshold without
    // --calibration, and not only bad values.
    EXPECT_EQ(r.status, 2);
    // Exactly one newline: a single message line, counted across stdout and stderr together.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_NE(r.output.find(c.named), std::string::npos) << r.output;
  }
}

TEST(GaugeRenderTool, HelpListsEveryOption) {
  const ToolRun r = RunTool("--help");
  EXPECT_EQ(r.status, 0);
  // The help text is searched across both merged streams, so each option may appear in either one.
  for (const char* option : {"--set", "--scenario", "--time", "--scale", "--night", "--fail", "--areas", "--panel",
                             "--all", "--layout", "--calibration", "--threshold", "--sheet", "-o"})
    EXPECT_NE(r.output.find(option), std::string::npos) << option;
}

}  // namespace
