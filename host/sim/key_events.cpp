/*
 * Decodes the key events that instruments send and carries them out. Send runs Apply on the event
 * and then keeps it in the ring with a plain-words meaning filled in. The baro events step token
 * 75 in the SimValues passed in. The VOR events set a receiver from four BCD digits. The ADF
 * frequency comes in two events: the first half waits in s_.adf_pending until the second arrives
 * to complete it. The receivers and that pending half live in s_, apart from the ring, so
 * set_state can carry them across to another panel.
 */
#include "key_events.h"

#include <cmath>

#include "numbers.h"

namespace host {

// Reads the nibbles from the lowest up but stores them most significant first. For example, 0x1345
// with count 4 gives {1,3,4,5}. It stops at the first nibble above 9, so the digits of higher
// nibbles are left unwritten.
bool BcdDigits(uint32_t value, int count, int* digits) {
  for (int i = 0; i < count; ++i) {
    digits[count - 1 - i] = static_cast<int>((value >> (4 * i)) & 0xF);
    if (digits[count - 1 - i] > 9) return false;
  }
  return true;
}

// Apply runs before push_back so that the kept copy already carries its meaning. The reference
// returned points into the ring.
const KeyEvent& KeyEvents::Send(KeyEvent key, SimValues& sim) {
  Apply(key, sim);
  sent_.push_back(std::move(key));
  return sent_.back();
}

void KeyEvents::Apply(KeyEvent& key, SimValues& sim) {
  Receivers& receivers = s_.receivers;
  std::optional<uint32_t>& adf_pending = s_.adf_pending;
  switch (key.event) {
    case EVENT_BARO_RAISE:
    case EVENT_BARO_LOWER: {
      double v = sim.Get(TOKEN_BARO) + (key.event == EVENT_BARO_RAISE ? BARO_STEP : -BARO_STEP);
      sim.Set(TOKEN_BARO, v);
      key.meaning = std::string("barometric setting ") + (key.event == EVENT_BARO_RAISE ? "raised" : "lowered") +
                    " to " + FormatNumber(v);
      return;
    }
    case EVENT_VOR1_SET:
    case EVENT_VOR2_SET: {
      // Four digits of 1xx.xx MHz: tens, units, tenths, hundredths.
      int which = key.event == EVENT_VOR1_SET ? 1 : 2;
      int d[4];
      // Checking for values above 0xFFFF rejects set bits above the four nibbles, which BcdDigits
      // alone would not look at.
      if (key.value > 0xFFFF || !BcdDigits(key.value, 4, d)) {
        key.meaning = "VOR " + std::to_string(which) + ": 0x" + Hex(key.value, 4) + " is not four BCD digits, ignored";
        return;
      }
      // The leading 1 of 1xx.xx MHz is added as 10000 hundredths. For example, 0x1345 gives
      // d={1,3,4,5}, then 10000+1345=11345 hundredths, which is 113.45 MHz.
      int hundredths = 10000 + d[0] * 1000 + d[1] * 100 + d[2] * 10 + d[3];
      (which == 1 ? receivers.vor1_mhz : receivers.vor2_mhz) = hundredths / 100.0;
      key.meaning = "VOR " + std::to_string(which) + " tuned to " + std::to_string(hundredths / 100) + "." +
                    std::to_string(hundredths % 100 / 10) + std::to_string(hundredths % 10);
      return;
    }
    case EVENT_ADF_SET: {
      // Hundreds, tens and units of kHz, kept until the thousands and
      // tenths come.
      int d[3];
      if (key.value > 0xFFF || !BcdDigits(key.value, 3, d)) {
        key.meaning = "ADF: 0x" + Hex(key.value, 3) + " is not three BCD digits, ignored";
        // A rejected first half also drops any half still waiting, so a stale one is never
        // combined with a later EVENT_ADF_SET_HIGH.
        adf_pending.reset();
        return;
      }
      adf_pending = key.value;
      key.meaning = "ADF hundreds, tens, units " + std::to_string(d[0]) + std::to_string(d[1]) + std::to_string(d[2]);
      return;
    }
    case EVENT_ADF_SET_HIGH: {
      // Thousands, 0, tenths; with the digits sent before (or the ones
      // tuned now) they make the frequency.
      int kf[3];
      // The middle digit must be 0. Any other value, or a nibble above 9, rejects the event and
      // clears the waiting half.
      if (key.value > 0xFFF || !BcdDigits(key.value, 3, kf) || kf[1] != 0) {
        key.meaning = "ADF: 0x" + Hex(key.value, 3) + " is not a thousands and a tenths digit, ignored";
        adf_pending.reset();
        return;
      }
      // With no first half waiting, hundreds, tens and units come from the frequency tuned now.
      // For example, 1355.0 kHz is 13550 tenths, giving 1355 % 1000 = 355.
      int tenths_now = static_cast<int>(std::lround(receivers.adf_khz * 10));
      int htu = tenths_now / 10 % 1000;
      if (adf_pending) {
        int d[3] = {0, 0, 0};
        // The digits start as zeros, so they hold 0 for any nibble that BcdDigits does not write.
        BcdDigits(*adf_pending, 3, d);
        htu = d[0] * 100 + d[1] * 10 + d[2];
      }
      // Worked example: kf={1,0,5} with 0x234 waiting gives htu 234, then (1000+234)*10+5 = 12345
      // tenths, which is 1234.5 kHz.
      int tenths = (kf[0] * 1000 + htu) * 10 + kf[2];
      receivers.adf_khz = tenths / 10.0;
      // Each completed tuning uses up the waiting half, so the next EVENT_ADF_SET_HIGH starts from
      // the tuned frequency again.
      adf_pending.reset();
      key.meaning = "ADF tuned to " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
      return;
    }
    default: key.meaning = "event not handled by the host";
  }
}

}  // namespace host
