// The host's side of the key events, without a module: the receivers tuned
// from BCD digits, the barometric setting moved, malformed digits refused.
#include "key_events.h"

#include <gtest/gtest.h>

namespace {

using host::KeyEvents;
using host::SimValues;

TEST(BcdDigits, ReadsTheLowNibblesMostSignificantFirst) {
  int d[4];
  ASSERT_TRUE(host::BcdDigits(0x1345, 4, d));
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(d[1], 3);
  EXPECT_EQ(d[2], 4);
  EXPECT_EQ(d[3], 5);
  EXPECT_FALSE(host::BcdDigits(0x13A5, 4, d));
  EXPECT_FALSE(host::BcdDigits(0xF000, 4, d));
  ASSERT_TRUE(host::BcdDigits(0x0907, 3, d));  // only the low three nibbles
  EXPECT_EQ(d[0], 9);
  EXPECT_EQ(d[2], 7);
}

// One panel's events in order: each leaves its meaning and the receivers.
struct Step {
  uint32_t event;
  uint32_t value;
  const char* meaning;
  double vor1, vor2, adf;
};

TEST(KeyEvents, TuneTheReceiversFromBcdDigits) {
  const Step steps[] = {
      {host::EVENT_VOR1_SET, 0x1345, "VOR 1 tuned to 113.45", 113.45, 108.00, 200.0},
      {host::EVENT_VOR2_SET, 0x0800, "VOR 2 tuned to 108.00", 113.45, 108.00, 200.0},
      {host::EVENT_VOR2_SET, 0x1795, "VOR 2 tuned to 117.95", 113.45, 117.95, 200.0},
      {host::EVENT_VOR1_SET, 0x13A5, "VOR 1: 0x13A5 is not four BCD digits, ignored", 113.45, 117.95, 200.0},
      {host::EVENT_VOR1_SET, 0x11345, "VOR 1: 0x11345 is not four BCD digits, ignored", 113.45, 117.95, 200.0},
      // The ADF in two events: hundreds, tens, units, then thousands, 0, tenths.
      {host::EVENT_ADF_SET, 0x345, "ADF hundreds, tens, units 345", 113.45, 117.95, 200.0},
      {host::EVENT_ADF_SET_HIGH, 0x102, "ADF tuned to 1345.2", 113.45, 117.95, 1345.2},
      // The high digits alone keep the hundreds, tens and units tuned now.
      {host::EVENT_ADF_SET_HIGH, 0x005, "ADF tuned to 345.5", 113.45, 117.95, 345.5},
      {host::EVENT_ADF_SET_HIGH, 0x015, "ADF: 0x015 is not a thousands and a tenths digit, ignored", 113.45, 117.95,
       345.5},
      // Bad low digits are dropped: the next high digits use the tuned ones.
      {host::EVENT_ADF_SET, 0x2B0, "ADF: 0x2B0 is not three BCD digits, ignored", 113.45, 117.95, 345.5},
      {host::EVENT_ADF_SET_HIGH, 0x000, "ADF tuned to 345.0", 113.45, 117.95, 345.0},
      {0x10000, 7, "event not handled by the host", 113.45, 117.95, 345.0},
  };
  KeyEvents events;
  SimValues sim;
  for (const Step& s : steps) {
    const host::KeyEvent& kept = events.Send({"g", s.event, s.value, {}, 0.0}, sim);
    EXPECT_EQ(kept.meaning, s.meaning);
    EXPECT_DOUBLE_EQ(events.receivers().vor1_mhz, s.vor1) << s.meaning;
    EXPECT_DOUBLE_EQ(events.receivers().vor2_mhz, s.vor2) << s.meaning;
    EXPECT_DOUBLE_EQ(events.receivers().adf_khz, s.adf) << s.meaning;
  }
  EXPECT_EQ(events.sent().size(), std::size(steps));
}

TEST(KeyEvents, MoveTheBarometricSettingByOneStep) {
  KeyEvents events;
  SimValues sim;
  sim.AdvanceTime(2.5);
  const host::KeyEvent& raised = events.Send({"g", host::EVENT_BARO_RAISE, 0, {}, sim.time()}, sim);
  EXPECT_EQ(raised.meaning, "barometric setting raised to 1014.25");
  EXPECT_EQ(raised.time, 2.5);
  EXPECT_EQ(sim.Get(host::TOKEN_BARO), 1014.25);
  events.Send({"g", host::EVENT_BARO_LOWER, 0, {}, 0.0}, sim);
  events.Send({"g", host::EVENT_BARO_LOWER, 0, {}, 0.0}, sim);
  EXPECT_EQ(events.sent().back().meaning, "barometric setting lowered to 1012.25");
  EXPECT_EQ(sim.Get(host::TOKEN_BARO), 1012.25);
}

}  // namespace
