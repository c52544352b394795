#include "recording.h"

#include <algorithm>
#include <cmath>

#include "numbers.h"

namespace workbench {

void Recording::Start(double time, std::vector<std::string> header) {
  active_ = true;
  started_ = true;
  start_ = time;
  header_ = std::move(header);
  actions_.clear();
  dropped_ = 0;
}

std::string Recording::Quote(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\"\\#") == std::string::npos) return word;
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Recording::Rounded(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  // Beyond 2^53 the scaled value has no fraction left to round.
  if (!std::isfinite(value) || std::fabs(value) * scale >= 9007199254740992.0) return host::FormatNumber(value);
  const double rounded = std::round(value * scale) / scale;
  return host::FormatNumber(rounded == 0 ? 0.0 : rounded);  // no "-0"
}

void Recording::Add(double time, const std::vector<std::string>& words) {
  if (!active_) return;
  if (actions_.size() >= kMaxActions) {
    ++dropped_;
    return;
  }
  std::string line;
  for (const std::string& w : words) line += (line.empty() ? "" : " ") + Quote(w);
  // In whole milliseconds, as a person writes a time (the panel's clock
  // is a sum of wall-clock steps: 1.1184946929999953 would be noise).
  // Time never runs back in a scenario: a seek back or a reset of the
  // panel while recording continues from the last action's time.
  double t = std::max(std::round((time - start_) * 1000) / 1000, 0.0);
  if (!actions_.empty()) t = std::max(t, actions_.back().time);
  actions_.push_back({t, std::move(line)});
}

std::string Recording::Text() const {
  if (!started_) return "";
  std::string out = "# Recorded on the gauge workbench: the panel as it was, then what the user did.\n";
  for (const std::string& h : header_) out += h + "\n";
  double at = 0;
  for (const Action& a : actions_) {
    if (a.time > at) {
      at = a.time;
      out += "at " + Rounded(at, 3) + "\n";
    }
    out += a.line + "\n";
  }
  if (dropped_)
    out +=
        "# " + std::to_string(dropped_) + " more actions were not kept (at most " + std::to_string(kMaxActions) + ")\n";
  return out;
}

}  // namespace workbench
