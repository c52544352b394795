/*
 * Keeps simulation values in the map alone. Each Get looks up s_.vars and, when the token is
 * unset, falls back to the catalogue's initial value. The clock token is worked out from
 * clock_base and the simulated time instead of being stored.
 */
#include "sim_values.h"

#include <cmath>

namespace host {

double SimValues::Initial(int token) {
  const VariableInfo* v = FindVariable(token);
  return v ? v->initial : 0.0;
}

void SimValues::Set(int token, double value) {
  if (token == TOKEN_CLOCK) {
    // Setting the clock moves only its base, so it reads the new value now and keeps counting at
    // CLOCK_RATE ticks per second from there.
    s_.clock_base = value - s_.time * CLOCK_RATE;
    return;
  }
  s_.vars[token] = value;
}

double SimValues::Get(int token) const {
  if (token == TOKEN_CLOCK) return s_.clock_base + s_.time * CLOCK_RATE;
  auto it = s_.vars.find(token);
  return it == s_.vars.end() ? Initial(token) : it->second;
}

void SimValues::AdvanceTime(double seconds) {
  // Skipping non-finite steps keeps a single NaN from making the time, and with it the clock, NaN
  // from then on.
  if (std::isfinite(seconds)) s_.time += seconds;
}

void SimValues::SetFailure(int key, bool active) {
  if (active)
    s_.failures.insert(key);
  else
    s_.failures.erase(key);
}

}  // namespace host
