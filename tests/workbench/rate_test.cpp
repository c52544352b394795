// The simulation rate on the command line: 60 cycles a second unless told,
// and only a sensible number.
#include <gtest/gtest.h>

#include <stdexcept>

#include "server.h"

namespace {

TEST(WorkbenchRate, SixtyUnlessToldAndBounded) {
  EXPECT_EQ(workbench::ParseCommandLine({}).rate, 60.0);
  EXPECT_EQ(workbench::Options{}.tick_rate, 60.0);
  EXPECT_EQ(workbench::ParseCommandLine({"--rate", "30"}).rate, 30.0);
  EXPECT_EQ(workbench::ParseCommandLine({"--rate", "240"}).rate, 240.0);
  EXPECT_EQ(workbench::ParseCommandLine({"--rate", "1"}).rate, 1.0);
  for (const char* bad : {"0", "0.5", "241", "-60", "abc", "60hz", "nan", "inf", ""})
    EXPECT_THROW(workbench::ParseCommandLine({"--rate", bad}), std::invalid_argument) << bad;
  EXPECT_THROW(workbench::ParseCommandLine({"--rate"}), std::invalid_argument);
}

}  // namespace
