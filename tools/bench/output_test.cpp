// gauge-bench's results reach the user or the run fails: a standard output
// or a --benchmark_out file that cannot be written is exit status 2 with a
// message, an option it cannot take likewise, and a good run writes the
// file whole. Each run is the shortest gauge-bench can make (one frame
// kind, one round, the empty-loop benchmark only).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct BenchRun {
  int status = -1;
  std::string output;  // stderr, and stdout unless redirected
};

BenchRun Bench(const std::string& args, const std::string& stdout_to = "") {
  const std::string quick =
      " --only whole --rounds 1 --frames 1 --benchmark_filter=overhead --benchmark_min_time=0.001";
  const std::string command =
      std::string(GAUGE_BENCH) + quick + " " + args + (stdout_to.empty() ? " 2>&1" : " 2>&1 >" + stdout_to);
  BenchRun r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) r.output.append(buffer, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(BenchOutput, ResultsThatCannotBeWrittenOrOptionsItCannotTakeAreExit2) {
  const struct {
    const char* what;
    std::string args, stdout_to;
    const char* message;
  } cases[] = {
      {"standard output to a full device", "", "/dev/full", "cannot write the results to the standard output"},
      {"file on a full device", "--benchmark_out=/dev/full", "", "No space left"},
      {"file in a folder that is not there", "--benchmark_out=/nonexistent/out.json", "", "cannot write a file at"},
      {"a format it does not write", "--benchmark_out=x --benchmark_out_format=xml", "", "takes json or console"},
      {"rounds that are not a number", "--rounds 3x", "", "--rounds takes a whole number"},
      {"no rounds", "--rounds 0", "", "--rounds takes a whole number"},
      {"a count without its value", "--frames", "", "--frames needs a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const BenchRun r = Bench(c.args, c.stdout_to);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

TEST(BenchOutput, AGoodRunWritesTheFileWhole) {
  const fs::path dir = fs::temp_directory_path() / ("gauge_bench_output_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path out = dir / "out.json";
  const BenchRun r = Bench("--benchmark_out=" + out.string());
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string json = Slurp(out);
  EXPECT_NE(json.find("\"overhead/empty-loop\""), std::string::npos) << json;
  EXPECT_EQ(json.find_last_not_of(" \n"), json.rfind('}')) << "ends where the JSON ends";
  EXPECT_NE(r.output.find("whole panel"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Library was built as DEBUG"), std::string::npos) << r.output;
  fs::remove_all(dir);
}

}  // namespace
