// What the update pass looks up on every callback, each in a flat table:
// simulation values by token, a module's bound variables by address, and
// the guards around each string's text.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bound_vars.h"
#include "sim_values.h"
#include "text_buffers.h"

namespace {

using host::SimValues;

// Tokens in the flat table, at its edges and outside it, read as set, as
// their initial value, and as a state handed over replaces them.
TEST(SimValues, EveryTokenReadsWhatWasSetOrItsInitialValue) {
  SimValues sim;
  const int tokens[] = {0, 74, SimValues::FLAT_TOKENS - 1, SimValues::FLAT_TOKENS, 70000, -5};
  for (int t : tokens) EXPECT_EQ(sim.Get(t), 0.0) << "token " << t;
  EXPECT_EQ(sim.Get(host::TOKEN_BARO), 1013.25);
  for (int t : tokens) sim.Set(t, t + 0.5);
  for (int t : tokens) EXPECT_EQ(sim.Get(t), t + 0.5) << "token " << t;

  // The clock counts from what it was set to, wherever the table is.
  sim.Set(host::TOKEN_CLOCK, 100);
  sim.AdvanceTime(1);
  EXPECT_DOUBLE_EQ(sim.Get(host::TOKEN_CLOCK), 100 + host::CLOCK_RATE);

  // A state handed over (a module process's panel) replaces every value:
  // tokens it does not set read as their initial value again.
  SimValues::State s;
  s.vars = {{74, 9000}, {SimValues::FLAT_TOKENS + 1, 7}};
  sim.set_state(s);
  EXPECT_EQ(sim.Get(74), 9000);
  EXPECT_EQ(sim.Get(SimValues::FLAT_TOKENS + 1), 7);
  EXPECT_EQ(sim.Get(0), 0.0);
  EXPECT_EQ(sim.Get(SimValues::FLAT_TOKENS - 1), 0.0);
  EXPECT_EQ(sim.Get(70000), 0.0);
  EXPECT_EQ(sim.Get(host::TOKEN_BARO), 1013.25);
}

TEST(BoundVars, FindsEveryBoundVariableAndOnlyThose) {
  std::vector<gauge::ModuleVar> vars(100);
  host::BoundVars bound;
  EXPECT_EQ(bound.Find(&vars[0]), nullptr);
  EXPECT_EQ(bound.Find(nullptr), nullptr);
  for (size_t i = 0; i < vars.size(); i += 2) bound.Bind(&vars[i], static_cast<int>(i));  // the table grows
  EXPECT_EQ(bound.size(), 50u);
  for (size_t i = 0; i < vars.size(); ++i) {
    const int* token = bound.Find(&vars[i]);
    if (i % 2 == 0) {
      ASSERT_NE(token, nullptr) << i;
      EXPECT_EQ(*token, static_cast<int>(i));
    } else {
      EXPECT_EQ(token, nullptr) << i;
    }
  }
  bound.Bind(&vars[4], 335);  // bound again: the new token
  EXPECT_EQ(*bound.Find(&vars[4]), 335);
  EXPECT_EQ(bound.size(), 50u);
}

// Every byte of both guards is watched, the first and the last included,
// and each string keeps its own buffer whatever order they are asked in.
TEST(TextBuffers, EveryGuardByteIsWatched) {
  gauge::StringElement a{}, b{};
  a.char_count = 4, b.char_count = 9;
  host::TextBuffers texts;
  texts.Install(a);
  texts.Install(b);
  char* const text_a = a.text;  // the records are packed: no reference to their fields
  char* const text_b = b.text;
  ASSERT_NE(text_a, text_b);
  EXPECT_EQ(texts.Text(b), text_b);
  EXPECT_EQ(texts.Text(a), text_a);
  const long before = -static_cast<long>(host::TextBuffers::GUARD_BYTES);
  const long after_first = a.char_count + 1;
  const long after_last = after_first + host::TextBuffers::GUARD_BYTES - 1;
  const struct {
    long at;
    const char* fault;
  } cases[] = {
      {before, "wrote before its text"},
      {-1, "wrote before its text"},
      {after_first, "wrote past its text"},
      {after_last, "wrote past its text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    text_a[c.at] = 'x';
    const std::vector<std::string> faults = texts.Check(a, "root/1");
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find(c.fault), std::string::npos) << faults[0];
    EXPECT_TRUE(texts.Check(a, "root/1").empty()) << "repaired";
  }
  EXPECT_TRUE(texts.Check(b, "root/2").empty());
}

}  // namespace
