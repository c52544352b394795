// The tools' files, from the command line: a write that fails (file-size
// limit, full device, a folder in the way) keeps the old file, leaves no
// temporary and says so in the exit status; an input that is a device, a
// pipe, a folder or too large gets one clear line; crafted .gau files are
// listed or refused without stalling.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "files.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::string output;  // stderr, and stdout unless redirected
};

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GAUGE_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define GAUGE_TEST_ASAN 1
#endif

// Bounds on every tool a test runs, so that a reader that forgets its own
// limit fails its case instead of taking the machine's memory: 2 GiB of
// address space (under AddressSanitizer, whose shadow needs terabytes of
// it, 2 GiB resident instead) and 10 minutes of processor time, which only
// a runaway loop reaches.
#if defined(GAUGE_TEST_ASAN)
const std::string LIMITS =
    "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}hard_rss_limit_mb=2048\"; ulimit -t 600; ";
#else
const std::string LIMITS = "ulimit -v 2097152; ulimit -t 600; ";
#endif

// Runs a shell command line, under LIMITS (which may set limits of its own
// first: "ulimit -f 8; ...").
ToolRun Shell(const std::string& command) {
  ToolRun r;
  FILE* p = popen(("exec 2>&1; " + LIMITS + command).c_str(), "r");
  if (!p) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
  const int s = pclose(p);
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
  return r;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void Put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

int Temporaries(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    n += e.path().filename().string().find(".gauge-tmp-") != std::string::npos;
  return n;
}

class Files : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("gauge_files_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string At(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

const std::string RUN = GAUGE_RUN, RENDER = GAUGE_RENDER, INSPECT = GAUGE_INSPECT, ART = GAUGE_ART,
                  BMP2PNG = BMP2PNG_TOOL;
const std::string MODULE = std::string(GAUGE_MODULE_DIR) + "/ZT.KV-001.so";
const std::string TACHOMETER = std::string(GAUGE_MODULE_DIR) + "/Qx.Morvane.Rpm.so";

// A module left loaded is unloaded, with a line in the panel's trace, after
// the scenario's trace file is closed: nothing may reach the closed file.
// A write to it would touch freed memory, which corrupts the heap only now
// and then; under valgrind (where there is one, outside the sanitizer
// build) every such write is an error.
TEST_F(Files, ATraceFileIsWrittenWholeAndClosedLast) {
  Put(dir_ / "climb.scn", "load ZT.KV-001\nstart\ncycle 2\n");
  fs::create_directories(dir_ / "traces");
#if defined(__SANITIZE_ADDRESS__)
  const std::string checker;
#else
  const std::string checker =
      std::system("command -v valgrind >/dev/null 2>&1") == 0 ? "valgrind -q --error-exitcode=99 " : "";
#endif
  const ToolRun r = Shell(checker + RUN + " --out-dir " + At("traces") + " " + At("climb.scn"));
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string trace = Slurp(At("traces/gauge_files_test_" + std::to_string(::getpid()) + "__climb.trace"));
  EXPECT_NE(trace.find("kill_routine"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("unloaded"), std::string::npos) << trace;
}

TEST_F(Files, WritesThatCannotHappenAreErrors) {
  fs::create_directories(dir_ / "folder.png");
  const struct {
    const char* what;
    std::string command;
    int status;
    const char* message;
  } cases[] = {
      {"picture onto a folder", RENDER + " " + MODULE + " -o " + At("folder.png"), 2, "is a folder"},
      {"picture onto a full device", RENDER + " " + MODULE + " -o /dev/full", 2, "No space left"},
      {"trace to a full device", RUN + " " + MODULE + " >/dev/full", 2, "cannot write"},
      {"listing to a full device", INSPECT + " " + GAU_SEED + " >/dev/full", 2, "cannot write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun r = Shell(c.command);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

TEST_F(Files, SuccessfulWriteReplacesTheFileWhole) {
  Put(dir_ / "p.png", "old");
  ::chmod(At("p.png").c_str(), 0640);
  const ToolRun r = Shell(RENDER + " " + MODULE + " -o " + At("p.png"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Slurp(dir_ / "p.png").substr(1, 3), "PNG");
  EXPECT_EQ(fs::status(dir_ / "p.png").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Temporaries(dir_), 0);
}

TEST_F(Files, InputsThatAreNotRegularFilesOrTooLargeAreRefused) {
  fs::create_directories(dir_ / "folder.scn");
  fs::create_symlink("/dev/zero", dir_ / "zero.scn");
  ASSERT_EQ(::mkfifo(At("pipe.scn").c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder.so");
  { std::ofstream big(dir_ / "big.scn"); }
  fs::resize_file(dir_ / "big.scn", host::files::SCENARIO_LIMIT + 1);
  const struct {
    const char* what;
    std::string command;
    int status;
    const char* message;
  } cases[] = {
      {"scenario from a device", RUN + " " + At("zero.scn"), 2,
       "is a device, a pipe or a socket, not a regular scenario file"},
      {"scenario from a pipe", RUN + " " + At("pipe.scn"), 2, "is a device, a pipe or a socket"},
      {"folder as a scenario", RUN + " " + At("folder.scn"), 2, "folder.scn: is a folder, not a scenario file"},
      {"oversized scenario", RUN + " " + At("big.scn"), 2,
       "is 4194305 bytes, more than the 4194304 a scenario may have"},
      {"folder as a module", RUN + " " + At("folder.so"), 2, "folder.so: cannot load: is a folder, not a module file"},
      {"render a device scenario", RENDER + " --scenario " + At("zero.scn") + " -o " + At("x.png"), 2, "is a device"},
      {"inspect a folder", INSPECT + " " + dir_.string(), 2, "is a folder, not a module file"},
      {"inspect a device", INSPECT + " /dev/zero", 2, "is a device"},
      {"picture from a device", BMP2PNG + " /dev/zero " + At("x.png"), 2,
       "/dev/zero: is a device, a pipe or a socket, not a regular picture file"},
      {"layout from a device", RENDER + " --layout " + At("zero.scn") + " -o " + At("x.png"), 2,
       "zero.scn: is a device, a pipe or a socket, not a regular layout file"},
      {"layout from a pipe", RENDER + " --layout " + At("pipe.scn") + " -o " + At("x.png"), 2,
       "is a device, a pipe or a socket, not a regular layout file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun r = Shell(c.command);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

TEST_F(Files, ScenarioWithByteOrderMarkAndControlBytes) {
  Put(dir_ / "bom.scn", "\xEF\xBB\xBFload ZT.KV-001\r\nstart\r\nprint \"bell\x07\"\r\n");
  ToolRun r = Shell(RUN + " " + At("bom.scn"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("note: bell\\x07"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find('\x07'), std::string::npos);
}

// With stdout going to a file, every trace line is there as soon as it is
// written: a module that dies mid-run leaves its trace up to then.
TEST_F(Files, TraceLinesAreOutAsTheyHappen) {
  const std::string out = At("trace.txt");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::freopen(out.c_str(), "w", stdout);
    execl(RUN.c_str(), "gauge-run", MODULE.c_str(), "--cycles", "10000000", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait for the first lines (only a hang misses this deadline), then stop
  // the program where it stands and read what a crash there would leave.
  // (Stopped, not killed: a kill can cut a write to a file short between
  // two pages, whatever the program does.)
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < deadline && Slurp(out).size() < 20000)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(child, SIGSTOP);
  int status = 0;
  ::waitpid(child, &status, WUNTRACED);
  const std::string trace = Slurp(out);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_GE(trace.size(), 20000u);
  EXPECT_EQ(trace.rfind("ZT.KV-001: loaded", 0), 0u) << trace.substr(0, 200);
  EXPECT_EQ(trace.back(), '\n') << "the last line is cut: lines are not flushed as written";
}

// Files crafted to make the reader stall or pass a damaged file, made by
// tests/gau_static/make_crafted.py. The deadline is minutes: each takes
// about a second here; a stall takes far longer.
TEST_F(Files, CraftedModulesAreReadWithoutStalling) {
  const ToolRun made = Shell(std::string("python3 ") + CRAFTED_SCRIPT + " " + GAU_SEED + " " + dir_.string());
  ASSERT_EQ(made.status, 0) << made.output;
  const struct {
    const char* file;
    int status;
    const char* message;  // in the output (stderr for status 1)
  } cases[] = {
      {"many_export_names.gau", 0, "AAAAAAAA  ordinal 65536"},
      {"mouse_near_lists.gau", 0, "search stopped after"},
      {"shared_bitmap_data.gau", 0, "BITMAP 300: 1024 x 1000, 8 bpp"},
      {"cut_short.gau", 1, "runs past the end of the file at 0x1602: the file is cut short"},
      {"control_name.gau", 1, "section .re\\nl\\x1bc's data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const ToolRun r = Shell("timeout 600 " + INSPECT + " " + At(c.file) + (c.status ? " 2>&1 >/dev/null" : ""));
    ASSERT_NE(r.status, 124) << "gauge-inspect stalled";
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output.substr(0, 2000);
    if (c.status == 1) {
      EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
  }
}

}  // namespace

namespace {

// One exit status for every tool (docs/tools.md): 0 success, 1 a check
// failed, 2 the run could not be made; and the same limits for the same
// option in every tool, named in the one line of error.
TEST_F(Files, ExitStatusAndLimitsAreTheSameInEveryTool) {
  // The metric altimeter's small hand at altitude 1000 (tests/host checks
  // the value against the dial).
  Put(dir_ / "pass.scn", "load ZT.KV-001\nstart\nset altitude 1000\ncycle\nexpect value root/0/0 20\n");
  Put(dir_ / "expect.scn", "load ZT.KV-001\nstart\nset altitude 1000\ncycle\nexpect value root/0/0 21\n");
  Put(dir_ / "broken.scn", "load ZT.KV-001\nstart\nexpect value root/9 1\n");
  // Two scenarios whose traces would share a name under --out-dir.
  fs::create_directories(dir_ / "a" / "foo");
  fs::create_directories(dir_ / "b" / "foo");
  fs::create_directories(dir_ / "traces");
  Put(dir_ / "a" / "foo" / "x.scn", "load ZT.KV-001\nstart\n");
  Put(dir_ / "b" / "foo" / "x.scn", "load ZT.KV-001\nstart\n");
  ASSERT_EQ(Shell(ART + " metric_altimeter " + dir_.string() + " 4096").status, 0);
  const std::string png = " -o " + At("x.png");
  const struct {
    std::string command;
    int status;
    std::string message;
  } cases[] = {
      {RUN + " " + At("pass.scn"), 0, "kill_routine"},
      {RUN + " " + At("expect.scn"), 1, "expect.scn:5: value of root/0/0 is 20, expected 21"},
      {RUN + " " + At("broken.scn"), 2, "broken.scn:3: no element 'root/9'"},
      {RENDER + " --scenario " + At("pass.scn") + png, 0, ""},
      {RENDER + " --scenario " + At("expect.scn") + png, 1, "expect.scn:5: value of root/0/0 is 20"},
      {RENDER + " --scenario " + At("broken.scn") + png, 2, "broken.scn:3: no element"},
      {RUN + " " + MODULE + " --cycles 10000001", 2,
       "--cycles 10000001: the count must be a whole number from 0 to 10000000"},
      {RENDER + " " + MODULE + " --cycles 10000001" + png, 2,
       "--cycles 10000001: the count must be a whole number from 0 to 10000000"},
      {RUN + " " + MODULE + " --fail 1001", 2, "--fail 1001: a failure key is a whole number from 1 to 1000"},
      {RENDER + " " + MODULE + " --fail 1001" + png, 2, "--fail 1001: a failure key is a whole number from 1 to 1000"},
      // A key in range that no loaded module lists changes nothing: refused.
      {RENDER + " " + MODULE + " --fail 1000" + png, 2,
       "--fail 1000: no module on the panel lists failure 1000 (none lists a failure)"},
      {RUN + " " + TACHOMETER + " --fail 1", 2, "--fail 1: no module on the panel lists failure 1 (they list 2)"},
      {RENDER + " " + TACHOMETER + " --fail 2" + png, 0, ""},
      {RENDER + " --fail 2 --scenario " + At("pass.scn") + png, 2,
       "--fail 2: no module on the panel lists failure 2 (none lists a failure)"},
      {RUN + " " + MODULE + " --set nothing=1", 2, "--set nothing=1: 'nothing' is not a variable"},
      {RENDER + " " + MODULE + " --set nothing=1" + png, 2, "--set nothing=1: 'nothing' is not a variable"},
      {RUN + " " + MODULE + " --write NOTHING=1", 2, "--write NOTHING=1: no named variable 'NOTHING' is registered"},
      {RUN + " " + At("no_such.so"), 2, "no_such.so"},
      {INSPECT + " " + At("no_such.gau"), 2, "no_such.gau"},
      {BMP2PNG + " " + At("4096.bmp") + " " + At("x.png") + " 1000", 2,
       "bad scale '1000': expected a whole number from 1 to 16"},
      {BMP2PNG + " " + At("4096.bmp") + " " + At("x.png") + " -1", 2, "bad scale '-1'"},
      {BMP2PNG + " " + At("4096.bmp") + " " + At("x.png") + " abc", 2, "bad scale 'abc'"},
      {BMP2PNG + " " + At("4096.bmp") + " " + At("x.png") + " 0", 2, "bad scale '0'"},
      {BMP2PNG + " " + At("4096.bmp") + " " + At("x.png") + " 2.5", 2, "bad scale '2.5'"},
      {BMP2PNG + " " + At("4096.bmp") + " " + At("x.png") + " 16", 0, ""},
      {BMP2PNG + " " + At("4096.bmp") + " " + At("x.png") + " 1 2", 2, "usage: bmp2png"},
      {ART + " metric_altimeter " + dir_.string() + " 4096x", 2, "has no bitmap '4096x'"},
      {RUN + " --out-dir " + At("traces") + " " + At("a/foo/x.scn") + " " + At("b/foo/x.scn"), 2,
       "a/foo/x.scn and " + At("b/foo/x.scn") + " would both write " + At("traces") + "/foo__x.trace"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const ToolRun r = Shell(c.command);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "traces")) << "a run refused for its trace names ran anyway";
}

// The helper every outside text goes through.
TEST(Printable, EscapesEveryControlAndKeepsText) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"esc\x1b[2Jbell\x07"
       "del\x7f",
       "esc\\x1b[2Jbell\\x07"
       "del\\x7f"},
      {"raw C1 \x9b"
       "31m",
       "raw C1 \\x9b31m"},  // CSI in an 8-bit terminal
      {"UTF-8 C1 \xc2\x9b"
       "31m",
       "UTF-8 C1 \\u009b31m"},  // CSI as U+009B
      {"\xc2\x85next line", "\\u0085next line"},
      {"H\xc3\xb6he 1\xc2\xa0"
       "000 m \xc3\x97 \xe2\x82\xac \xf0\x9f\x9b\xa9",
       "H\xc3\xb6he 1\xc2\xa0"
       "000 m \xc3\x97 \xe2\x82\xac \xf0\x9f\x9b\xa9"},  // UTF-8 is kept
      {"Latin-1 H\xf6he", "Latin-1 H\\xf6he"},           // not UTF-8
      {"cut \xe2\x82", "cut \\xe2\\x82"},                // a sequence cut short
      {"overlong \xc0\xaf surrogate \xed\xa0\x80", "overlong \\xc0\\xaf surrogate \\xed\\xa0\\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::files::Printable(c.in), c.out) << c.out;
}

// Control bytes given to a tool come back escaped in its message, whether
// in an option, a name, a path or a file's words, never raw: the terminal
// shows them instead of obeying them, and a NUL cannot cut a message short.
TEST_F(Files, ControlBytesInWhatToolsAreGivenComeBackEscaped) {
  const std::string esc = "\"$(printf 'x\\033[2J\\302\\233y')\"";  // ESC and C1 CSI between x and y
  Put(dir_ / "bad.layout", std::string("gauge ZT.KV\0\x1b]0;t\x07-001 at 0 0\n", 29));
  Put(dir_ / "bom.layout", "\xEF\xBB\xBFresolution 3\npanel 100 100\ngauge ZT.KV-001 at 90 0 width 50\n");
  const struct {
    std::string command;
    const char* message;
  } cases[] = {
      {RUN + " --bogus" + esc, "unknown option '--bogusx\\x1b[2J\\u009by'"},
      {RENDER + " ZT" + esc + " -o " + At("x.png"), "no module file 'ZTx\\x1b[2J\\u009by'"},
      {ART + " gauge" + esc + " " + dir_.string() + " 1", "unknown instrument 'gaugex\\x1b[2J\\u009by'"},
      {BMP2PNG + " " + At("no") + esc + ".bmp " + At("x.png"), "nox\\x1b[2J\\u009by.bmp: cannot open"},
      {RENDER + " --layout " + At("bad.layout") + " -o " + At("x.png"),
       "bad.layout:1: bad module name 'ZT.KV\\x00\\x1b]0;t\\x07-001'"},
      // A byte-order mark is no statement; the file reads on to its real fault.
      {RENDER + " --layout " + At("bom.layout") + " -o " + At("x.png"), "bom.layout:3: ZT.KV-001 at 90 0, 50 x 50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const ToolRun r = Shell(c.command);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find_first_of(std::string("\x1b\x07\0", 3)), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("\xc2\x9b"), std::string::npos) << r.output;
  }
}

// gauge-inspect lists panel modules, which are 32-bit Windows DLLs for the
// i386; anything else is a damaged module (exit 1) with one line saying
// why. The cases are the seed module with one field changed.
TEST_F(Files, InspectRefusesWhatIsNotA32BitWindowsDll) {
  const std::string seed = Slurp(GAU_SEED);
  ASSERT_GT(seed.size(), 0x200u);
  const uint32_t pe = static_cast<unsigned char>(seed[0x3C]) | static_cast<unsigned char>(seed[0x3D]) << 8;
  auto patched = [&](size_t at, uint16_t value) {
    std::string s = seed;
    s[at] = static_cast<char>(value & 0xFF);
    s[at + 1] = static_cast<char>(value >> 8);
    return s;
  };
  const uint16_t characteristics = static_cast<unsigned char>(seed[pe + 22]) | static_cast<unsigned char>(seed[pe + 23])
                                                                                   << 8;
  const struct {
    const char* file;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"x86-64.gau", patched(pe + 4, 0x8664), "machine 0x8664 is not i386"},
      {"pe32plus.gau", patched(pe + 24, 0x20B), "magic 0x020B is not PE32"},
      {"program.gau", patched(pe + 22, characteristics & ~0x2000), "lack the DLL flag (0x2000): a program"},
      {"elf.so", Slurp(MODULE), "no MZ signature: not a Windows module"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Put(dir_ / c.file, c.bytes);
    const ToolRun r = Shell(INSPECT + " " + At(c.file) + " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
  }
}

// A picture is checked by its header before its pixels are decoded: a file
// of a few bytes that claims 23000 x 23000 pixels is refused at once, for
// what its header says (not for the rubbish that follows, which a decoder
// would stumble on only after allocating the picture).
TEST_F(Files, PicturesAreMeasuredByTheirHeaderBeforeDecoding) {
  auto png = [](uint32_t w, uint32_t h) {
    std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (uint32_t v : {w, h})
      for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>(v >> shift);
    s += std::string("\x08\x02\0\0\0", 5) + "crc!" + std::string(60000, 'z');
    return s;
  };
  Put(dir_ / "bomb.png", png(23000, 23000));
  Put(dir_ / "wide.png", png(9000, 10));
  Put(dir_ / "bomb.layout", "background bomb.png\ngauge ZT.KV-001 at 0 0 width 100\n");
  Put(dir_ / "wide.layout", "background wide.png\ngauge ZT.KV-001 at 0 0 width 100\n");
  const struct {
    const char* layout;
    const char* message;
  } cases[] = {
      {"bomb.layout", "bomb.layout:1: background '" /* path */},
      {"wide.layout", "wide.layout:1: background '"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    const ToolRun r = Shell(RENDER + " --layout " + At(c.layout) + " -o " + At("x.png"));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" pixels, more than 8192 across or down"), std::string::npos) << r.output;
  }
}

}  // namespace
