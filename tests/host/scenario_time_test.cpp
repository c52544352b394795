// Scenario time: how many cycles `at` runs at a rate, and when; the limits
// on what one command may ask, refused before anything runs and again when
// the command runs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "scenario.h"

namespace {

struct TimeCase {
  const char* id;
  const char* text;            // after "load ZT.KV-001\nstart\n"
  std::vector<double> cycles;  // the simulated time of each cycle
};

class CyclesAt : public testing::TestWithParam<TimeCase> {};

// Whole cycles at the rate, one every 1/rate seconds from the time the `at`
// starts, the last one at the `at`'s time when the rate divides it. Times
// such as 0.3 - 0.1, which come out a hair short of 0.2 in binary, still
// hold their whole cycles.
TEST_P(CyclesAt, TheRateAndTheTimesGive) {
  host::PanelHost panel;
  std::vector<double> cycles;
  panel.trace().echo = [&](const std::string& line) {
    if (line == "ZT.KV-001: update_routine") cycles.push_back(panel.time());
  };
  host::ScenarioOptions options;
  options.module_dir = GAUGE_MODULE_DIR;
  host::ScenarioRunner runner(
      panel, host::Scenario::Parse(std::string("load ZT.KV-001\nstart\n") + GetParam().text, "t.scn"), options);
  ASSERT_TRUE(runner.RunUntil());
  ASSERT_EQ(cycles.size(), GetParam().cycles.size());
  for (size_t i = 0; i < cycles.size(); ++i) EXPECT_NEAR(cycles[i], GetParam().cycles[i], 1e-9) << "cycle " << i;
}

std::vector<double> Every(double step, int count, double from = 0) {
  std::vector<double> t;
  for (int i = 1; i <= count; ++i) t.push_back(from + step * i);
  return t;
}

INSTANTIATE_TEST_SUITE_P(
    Scenario, CyclesAt,
    testing::Values(TimeCase{"default_rate", "at 1\n", Every(1.0 / 18, 18)}, TimeCase{"now", "at 0\n", {}},
                    TimeCase{"short_of_one_cycle", "rate 10\nat 0.09\n", {}},
                    TimeCase{"difference_short_of_two", "rate 10\nat 0.1\nat 0.3\n", {0.1, 0.2, 0.3}},
                    TimeCase{"slowest", "rate 0.1\nat 10\n", {10}},
                    TimeCase{"fastest", "rate 1000\nat 0.003\n", {0.001, 0.002, 0.003}},
                    TimeCase{"rate_changed", "at 0.5\nrate 36\nat 1\n",
                             [] {
                               auto t = Every(1.0 / 18, 9);
                               for (double s : Every(1.0 / 36, 18, 0.5)) t.push_back(s);
                               return t;
                             }()},
                    TimeCase{"after_advance", "advance 0.25\nrate 4\nat 1.5\n", {0.5, 0.75, 1.0, 1.25, 1.5}},
                    TimeCase{"cycle_and_advance_keep_time", "cycle 3\nadvance 2\nrate 2\nat 3\n", {0, 0, 0, 2.5, 3}}),
    [](const testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.id); });

struct Refused {
  const char* id;
  const char* text;
  const char* message;  // the run's error; "" for none
  bool checked;         // Scenario::Check finds it before the run
};

class Limits : public testing::TestWithParam<Refused> {};

// With nothing loaded: a command the limits let through runs its cycles
// on an empty panel, at no cost worth counting.
TEST_P(Limits, AreKeptBeforeAndDuringTheRun) {
  const host::Scenario s = host::Scenario::Parse(GetParam().text, "t.scn");
  const std::vector<std::string> problems = s.Check();
  if (GetParam().checked) {
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], GetParam().message);
  } else {
    EXPECT_TRUE(problems.empty()) << problems[0];
  }
  host::PanelHost panel;
  host::ScenarioRunner runner(panel, s);
  std::string error;
  try {
    runner.RunUntil();
  } catch (const host::ScenarioError& e) {
    error = e.what();
  }
  EXPECT_EQ(error, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Scenario, Limits,
    testing::Values(
        Refused{"failure_key_0", "fail 0 on\n", "t.scn:1: a failure key is a whole number from 1 to 1000", true},
        Refused{"failure_keys_at_the_ends", "fail 1 on\nfail 1000 on\n", "", false},
        Refused{"rate_below", "rate 0.09\n", "t.scn:1: the rate must lie between 0.1 and 1000 cycles per second", true},
        Refused{"count_fraction", "cycle 2.5\n", "t.scn:1: the count must be a whole number from 0 to 10000000", true},
        // The cycle limit of `at` counts cycles at the rate in force: 555,556
        // seconds are 10,000,008 cycles at 18 a second.
        Refused{"at_past_the_limit_at_18", "at 555556\n",
                "t.scn:1: 'at 555556' lies too far ahead: at 18 cycles per second that is more than the 10000000 "
                "cycles one command may run",
                false},
        Refused{"at_past_the_limit_at_1000", "rate 1000\nat 10000.001\n",
                "t.scn:2: 'at 10000.001' lies too far ahead: at 1000 cycles per second that is more than the 10000000 "
                "cycles one command may run",
                false}),
    [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.id); });

}  // namespace
