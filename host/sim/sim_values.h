// The simulation as the instruments read it: values by token, the simulated
// time with the clock it drives, the failures switched on and night
// lighting.
#pragma once

#include <array>
#include <map>
#include <set>
#include <vector>

#include "host_facts.h"

namespace host {

class SimValues {
 public:
  // Everything the simulation holds, as a module process's panel is set to
  // the panel's before each call.
  struct State {
    std::map<int, double> vars;  // tokens set, other than the clock
    double time = 0.0;           // simulated seconds
    double clock_base = 0.0;     // the clock token's value at time 0
    std::set<int> failures;
    bool night = false;
  };

  // Tokens from 0 to FLAT_TOKENS - 1 are read from a flat table, the
  // others from the map: the modules read simulation values in every
  // callback, and a map lookup was most of an update's cost.
  static constexpr int FLAT_TOKENS = 1024;

  SimValues();

  // Unset tokens read as their initial value (host_facts.h: the barometric
  // setting 1013.25, everything else 0). Setting the clock sets its value
  // now; it goes on counting from there.
  void Set(int token, double value);
  double Get(int token) const {
    if (token == TOKEN_CLOCK) return s_.clock_base + s_.time * CLOCK_RATE;
    if (static_cast<unsigned>(token) < FLAT_TOKENS) return flat_[token];
    return GetOther(token);
  }
  static double Initial(int token);

  void AdvanceTime(double seconds);  // NaN and the infinities are ignored
  double time() const { return s_.time; }

  void SetFailure(int key, bool active);
  bool FailureActive(int key) const { return s_.failures.count(key) != 0; }
  std::vector<int> ActiveFailures() const { return {s_.failures.begin(), s_.failures.end()}; }
  void SetNight(bool night) { s_.night = night; }
  bool night() const { return s_.night; }

  const State& state() const { return s_; }
  void set_state(State s);

 private:
  double GetOther(int token) const;

  State s_;
  // What Get answers for each token below FLAT_TOKENS (the clock's entry
  // unused): its value in s_.vars if set, else its initial value.
  std::array<double, FLAT_TOKENS> flat_;
};

}  // namespace host
