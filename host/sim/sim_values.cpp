/*
 * Holds simulation values by token. Tokens below FLAT_TOKENS are read from flat_, an array that
 * mirrors s_.vars over the initial values. All other tokens are read from the map. The clock is
 * never stored: Get works it out from clock_base and the simulated time. Set and set_state are the
 * only writers, and both keep flat_ in step with s_.vars.
 */
#include "sim_values.h"

#include <cmath>

namespace host {

namespace {

// Every flat token's initial value, worked out once.
const std::array<double, SimValues::FLAT_TOKENS>& InitialTable() {
  // The function-local static runs this lambda once. Each SimValues then copies the finished table
  // instead of looking up the catalogue 1024 times.
  static const auto table = [] {
    std::array<double, SimValues::FLAT_TOKENS> t;
    for (int token = 0; token < SimValues::FLAT_TOKENS; ++token) t[token] = SimValues::Initial(token);
    return t;
  }();
  return table;
}

// The unsigned cast turns negative tokens into large numbers, so they count as not flat and go to
// the map.
bool Flat(int token) { return static_cast<unsigned>(token) < SimValues::FLAT_TOKENS; }

}  // namespace

SimValues::SimValues() : flat_(InitialTable()) {}

double SimValues::Initial(int token) {
  const VariableInfo* v = FindVariable(token);
  return v ? v->initial : 0.0;
}

void SimValues::Set(int token, double value) {
  if (token == TOKEN_CLOCK) {
    // Only the base moves, so the clock keeps counting from the value set. For example, at 10 s,
    // setting it to 500 gives a base of 500 - 182 = 318; at 20 s it reads 318 + 364 = 682.
    s_.clock_base = value - s_.time * CLOCK_RATE;
    return;
  }
  s_.vars[token] = value;
  if (Flat(token)) flat_[token] = value;
}

double SimValues::GetOther(int token) const {
  auto it = s_.vars.find(token);
  return it == s_.vars.end() ? Initial(token) : it->second;
}

void SimValues::set_state(State s) {
  s_ = std::move(s);
  // Rebuilding from the initial table makes a token set in the old state, but absent from the new
  // one, read its initial value again.
  flat_ = InitialTable();
  for (const auto& [token, value] : s_.vars)
    if (Flat(token) && token != TOKEN_CLOCK) flat_[token] = value;
}

void SimValues::AdvanceTime(double seconds) {
  if (std::isfinite(seconds)) s_.time += seconds;
}

void SimValues::SetFailure(int key, bool active) {
  if (active)
    s_.failures.insert(key);
  else
    s_.failures.erase(key);
}

}  // namespace host
