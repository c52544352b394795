// What the user does on the workbench's panel, kept as a scenario: every
// click with its pixel, value set, named-variable write, failure and night
// switch, each after an `at` line with the simulated time it happened at
// (counted from the start of the recording, in whole milliseconds). The
// file begins with the panel as it was when the recording started
// (modules, values, failures, lighting), each value as its readout shows
// it, so that it replays on a fresh panel, in the workbench or by gauge-run,
// to the same clicks, key events and trace.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace workbench {

class Recording {
 public:
  // At most this many actions; later ones are counted, not kept.
  static constexpr size_t kMaxActions = 10000;

  // Starts afresh at simulated time `time`; `header` holds the commands
  // that set the panel up as it is now.
  void Start(double time, std::vector<std::string> header);
  void Stop() { active_ = false; }
  bool active() const { return active_; }
  // One action: a command of words, quoted where needed.
  void Add(double time, const std::vector<std::string>& words);
  size_t actions() const { return actions_.size(); }
  size_t dropped() const { return dropped_; }
  // The scenario text ("" when nothing was ever recorded).
  std::string Text() const;

  // A word as a scenario writes it: quoted when it holds a blank, a quote,
  // a backslash or '#', or is empty.
  static std::string Quote(const std::string& word);
  // A value as a readout shows it, to at most `decimals` decimals: the
  // panel's values are sums and products of wall-clock steps, and
  // 1640.4199475065616 in a file is noise where the readout says 1640.4199.
  // A number too large for its decimals to matter is written whole.
  static std::string Rounded(double value, int decimals);
  // The decimals of the raw values' readouts.
  static constexpr int kReadoutDecimals = 4;

 private:
  struct Action {
    double time;  // from the start of the recording
    std::string line;
  };
  bool active_ = false;
  bool started_ = false;
  double start_ = 0;
  std::vector<std::string> header_;
  std::vector<Action> actions_;
  size_t dropped_ = 0;
};

}  // namespace workbench
