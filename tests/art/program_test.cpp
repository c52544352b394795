// The command line of gauge-art, as the build calls it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// Runs the program through the shell with its output discarded and returns its exit code, or -1
// when it did not exit normally (for instance, it was killed by a signal); only the program path
// is quoted.
int RunArt(const std::string& args) {
  const std::string cmd = std::string("\"") + GAUGE_ART_PROGRAM + "\" " + args + " >/dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened reads as an empty vector.
std::vector<char> Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Program : public testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own folder, cleared first so that files left by an earlier run cannot
    // show up in the listing; the program itself must create it.
    dir_ = fs::temp_directory_path() /
           ("gauge-art-test-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Program, WritesExactlyTheListedIds) {
  ASSERT_EQ(RunArt("rmi " + dir_.string() + " 4096 5635"), 0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"4096.bmp", "5635.bmp"}));
}

TEST_F(Program, TwoRunsGiveTheSameBytes) {
  // The leading space separates the ids from the folder argument.
  const std::string ids = " 255 8192 12288 12291";
  ASSERT_EQ(RunArt("fine_altimeter " + (dir_ / "a").string() + ids), 0);
  ASSERT_EQ(RunArt("fine_altimeter " + (dir_ / "b").string() + ids), 0);
  for (const char* f : {"255.bmp", "8192.bmp", "12288.bmp", "12291.bmp"}) {
    const auto a = Bytes(dir_ / "a" / f);
    // Needed because two missing files would both read as empty and compare equal.
    EXPECT_FALSE(a.empty()) << f;
    EXPECT_EQ(a, Bytes(dir_ / "b" / f)) << f;
  }
}

TEST_F(Program, RejectsUnknownInstrumentsAndIds) {
  // Exit status 2 covers an unknown instrument, an unknown id, an id with trailing junk and a call
  // with no ids.
  EXPECT_EQ(RunArt("no_such_instrument " + dir_.string() + " 4096"), 2);
  EXPECT_EQ(RunArt("rmi " + dir_.string() + " 4097"), 2);
  EXPECT_EQ(RunArt("rmi " + dir_.string() + " 4096x"), 2);
  EXPECT_EQ(RunArt("rmi " + dir_.string()), 2);
  EXPECT_EQ(RunArt("--list"), 0);
  EXPECT_EQ(RunArt("--help"), 0);
}

}  // namespace
