// gauge-render and gauge-run with --isolate: the same picture as in-process,
// and a module that dies is a fault on stderr, not a dead tool.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Ran {
  int status;
  std::string out;
};

Ran Shell(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, ""};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(IsolatedTools, RenderDrawsThePanelAsInProcess) {
  fs::path dir = testing::TempDir();
  std::string args = std::string(" --panel --set altitude=3000 --set heading=275 --modules ") + GAUGE_MODULE_DIR;
  Ran a = Shell(std::string(GAUGE_RENDER) + args + " -o " + (dir / "in.png").string());
  Ran b = Shell(std::string(GAUGE_RENDER) + " --isolate" + args + " -o " + (dir / "isolated.png").string());
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(b.status, 0) << b.out;
  std::string x = Bytes(dir / "in.png"), y = Bytes(dir / "isolated.png");
  EXPECT_GT(x.size(), 1000u);
  EXPECT_TRUE(x == y) << "the pictures differ";
}

TEST(IsolatedTools, AModuleThatDiesIsAFaultOnStderr) {
  fs::path dir = testing::TempDir();
  std::string faulty = std::string(FAULTY_MODULE_DIR) + "/null_dereference.so";
  Ran r = Shell(std::string(GAUGE_RENDER) + " --isolate " + GAUGE_MODULE_DIR + "/ZT.KV-001.so " + faulty +
                " --panel -o " + (dir / "faulty.png").string());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("fault in null_dereference: module process"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir / "faulty.png"));
  // gauge-run: the fault in the results, exit status 1 (a module caused
  // faults: a failed check).
  Ran g = Shell(std::string(GAUGE_RUN) + " --isolate --no-trace " + faulty);
  EXPECT_EQ(g.status, 1) << g.out;
  EXPECT_NE(g.out.find("FAULT null_dereference: module process"), std::string::npos) << g.out;
  EXPECT_NE(g.out.find("in update_routine, root/0 update_callback"), std::string::npos) << g.out;
}

}  // namespace
