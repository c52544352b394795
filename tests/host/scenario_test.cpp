// The scenario format: errors name the file and line; commands drive the
// panel; expectations fail with what was found.
#include <gtest/gtest.h>

#include <string>

#include "scenario.h"

namespace {

struct BadScenario {
  const char* id;
  const char* text;
  const char* message;
};

class ParseErrors : public testing::TestWithParam<BadScenario> {};

TEST_P(ParseErrors, NameFileAndLine) {
  try {
    host::Scenario::Parse(GetParam().text, "t.scn");
    FAIL() << "parsed";
  } catch (const host::ScenarioError& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenario, ParseErrors,
    testing::Values(BadScenario{"unknown", "# a comment\n\ncyle 3\n", "t.scn:3: unknown command 'cyle'"},
                    BadScenario{"too_few", "set 74\n", "t.scn:1: expected 'set VAR VALUE [over SECONDS]'"},
                    BadScenario{"too_many", "cycle 1 2\n", "t.scn:1: expected 'cycle [N]'"},
                    BadScenario{"quote", "print \"open\n", "t.scn:1: unterminated quoted text"}),
    [](const testing::TestParamInfo<BadScenario>& info) { return std::string(info.param.id); });

const std::string MODULE_DIR = GAUGE_MODULE_DIR;

std::string RunError(const std::string& text) {
  host::PanelHost panel;
  host::ScenarioOptions options;
  options.module_dir = MODULE_DIR;
  host::ScenarioRunner runner(panel, host::Scenario::Parse(text, "t.scn"), options);
  try {
    runner.RunUntil();
  } catch (const host::ScenarioError& e) {
    return e.what();
  }
  return "";
}

TEST(Scenario, RunsAndChecksExpectations) {
  EXPECT_EQ(RunError("load ZT.KV-001\nstart\nset altitude 1000\ncycle\nexpect value root/0/0 20\n"
                     "expect value root/0 -79\nkill\n"),
            "");
}

TEST(Scenario, RunTimeErrorsNameTheLine) {
  EXPECT_EQ(RunError("load ZT.KV-001\nstart\ncycle\nexpect value root/0/0 21\n"),
            "t.scn:4: value of root/0/0 is -90, expected 21");
  std::string missing = RunError("load NO_SUCH\n");
  EXPECT_EQ(missing.rfind("t.scn:1: ", 0), 0u) << missing;
  EXPECT_NE(missing.find("NO_SUCH.so: cannot load"), std::string::npos) << missing;
  EXPECT_EQ(RunError("set nothing 1\n"), "t.scn:1: 'nothing' is not a variable (a token number or a known name)");
  EXPECT_EQ(RunError("load ZT.KV-001\nexpect value root/9 1\n"), "t.scn:2: no element 'root/9'");
  EXPECT_EQ(RunError("load ZT.KV-001\nstart\nclick 1.5 2\n"), "t.scn:3: a click needs whole pixel coordinates");
  EXPECT_EQ(RunError("at 5\nat 2\n"), "t.scn:2: 'at 2' lies before the current time 5");
}

TEST(Scenario, RampsAndTimeStopWhereAsked) {
  host::PanelHost panel;
  host::ScenarioOptions options;
  options.module_dir = MODULE_DIR;
  host::ScenarioRunner runner(
      panel, host::Scenario::Parse("load ZT.KV-001\nstart\nset altitude 1000 over 10\nat 20\n", "t.scn"), options);
  EXPECT_FALSE(runner.RunUntil(5.0));
  EXPECT_NEAR(panel.time(), 5.0, 1.0 / 18);
  EXPECT_NEAR(panel.Var(74), 500.0, 10.0);
  EXPECT_TRUE(runner.RunUntil());
  EXPECT_EQ(panel.Var(74), 1000.0);
  EXPECT_NEAR(panel.Var(1), 20 * host::PanelHost::CLOCK_RATE, 1.0);
}

}  // namespace
