// Key events the instruments send (SendKeyEvent) and what the host does
// with them: the barometric setting moves, the VOR and ADF receivers are
// tuned from BCD digits. Each event is kept, with its meaning in words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ring.h"
#include "sim_values.h"

namespace host {

struct KeyEvent {
  std::string gauge;
  uint32_t event = 0;
  uint32_t value = 0;
  std::string meaning;  // decoded for a person, e.g. "VOR 1 tuned to 113.45"
  double time = 0.0;    // the host's simulated time when it was sent
};

// The simulator's receivers as the key events leave them.
struct Receivers {
  double vor1_mhz = 108.00;
  double vor2_mhz = 108.00;
  double adf_khz = 200.0;
};

// `count` BCD digits of `value`, the most significant first, from its low
// 4 * count bits; false if a nibble is above 9.
bool BcdDigits(uint32_t value, int count, int* digits);

class KeyEvents {
 public:
  // The newest KEEP events; total() of the ring counts every one.
  static constexpr size_t KEEP = 10000;

  // Carries out `key` (the baro events change `sim`), fills in its meaning
  // and keeps it. Returns the event as kept.
  const KeyEvent& Send(KeyEvent key, SimValues& sim);
  const Ring<KeyEvent>& sent() const { return sent_; }
  void Clear() { sent_.clear(); }

  // The receivers, and the ADF digits of an EVENT_ADF_SET waiting for its
  // EVENT_ADF_SET_HIGH: a module process's panel is set to the panel's.
  struct State {
    Receivers receivers;
    std::optional<uint32_t> adf_pending;
  };
  const Receivers& receivers() const { return s_.receivers; }
  const State& state() const { return s_; }
  void set_state(const State& s) { s_ = s; }

 private:
  void Apply(KeyEvent& key, SimValues& sim);
  State s_;
  Ring<KeyEvent> sent_{KEEP};
};

}  // namespace host
