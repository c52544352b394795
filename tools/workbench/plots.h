// The plots: the values the page charts, sampled by the workbench after
// every panel cycle (in play, during a seek and in every fast run), so
// that a chart holds each cycle and not just what a page happened to see.
//
// A plot is named by a key: "v:TOKEN" a simulation value (its raw value,
// in the host's unit), "e:GAUGE:PATH" an instrument's element (its callback
// result, or a string element's text; null while it has none or its
// instrument is not on the panel). Each plot keeps its newest kKeep
// samples of (time, value) in a ring, 16 bytes each: 1.6 MB a plot and
// 25.6 MB for the kMaxPlots at most. Samples are numbered from 0 within an
// epoch; a new epoch begins when the plot is added and whenever the panel
// starts afresh (a seek back, a new scenario, play at the end), since the
// flight is then flown again from the start. While time stands (paused),
// a cycle is sampled only when the value changed: a step at that time.
//
// Threads: Sample is called by the workbench with its state lock held;
// everything else is called by the server without it. A lock of its own
// guards the plots and is never held while another lock is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ring.h"

namespace host {
class PanelHost;
}

namespace workbench {

class Plots {
 public:
  // Samples each plot keeps (the oldest go first), plots at most, and the
  // distinct texts a string element's plot keeps (further texts are kept
  // as one mark that says so).
  static constexpr size_t kKeep = 100000;
  static constexpr size_t kMaxPlots = 16;
  static constexpr size_t kMaxTexts = 1000;
  static constexpr size_t kMaxKey = 300;
  static constexpr size_t kMaxText = 200;

  explicit Plots(size_t keep = kKeep) : keep_(keep == 0 ? 1 : keep) {}

  // Adds the plot of `key` (nothing happens when it is there already);
  // throws RequestError (400) for a key of neither form, an unknown
  // simulation value, or beyond kMaxPlots.
  void Add(const std::string& key);
  // Throws RequestError (404) when there is no such plot.
  void Remove(const std::string& key);
  std::vector<std::string> Keys();
  size_t keep() const { return keep_; }

  // One sample of every plot from the panel as it stands after a cycle;
  // `run` counts the panel's fresh starts (a new one begins new epochs).
  void Sample(const host::PanelHost& panel, uint64_t run);

  // What one stream has sent: the plots' version, and of each plot its
  // epoch and the number of the first sample not sent.
  struct Sent {
    uint64_t version = ~0ull;
    struct Cursor {
      uint64_t epoch = 0;
      uint64_t next = 0;
    };
    std::map<std::string, Cursor> plots;
  };
  // The stream's 'plots' message: the plots' keys, and for each plot with
  // samples the stream has not sent, those samples (at most `max_samples`,
  // the newest); "" when nothing changed since the last. JSON:
  //   {"keys": [...], "plots": {KEY: {"epoch", "first", "next", "total",
  //    "oldest", "text", "t": [...], "v": [...]}}}
  // `first` is the number of the message's first sample: beyond the last
  // sample the page had, samples were missed (or dropped by the ring:
  // `oldest` is the first one kept); `next` follows the message's last
  // sample, `total` counts the plot's samples (the same in a message). A new epoch starts the page's copy
  // afresh. Times are in seconds to the microsecond, values as sampled
  // (null for none), a text plot's values its texts.
  std::string Message(Sent& sent, size_t max_samples);
  // The kept samples of one plot numbered from `from` on (at most `count`,
  // the oldest first), as a plot of Message has them; nullopt when there
  // is no such plot.
  std::optional<std::string> Samples(const std::string& key, uint64_t from, size_t count);

 private:
  struct Point {
    double time;
    double value;  // a text plot: the text's index in `texts`; NaN: none
  };
  struct Plot {
    std::string key;
    int token = 0;            // v:
    std::string gauge, path;  // e:
    uint64_t epoch = 0;
    uint64_t run = 0;   // the panel's run the samples come from
    bool text = false;  // a string element's text
    host::Ring<Point> samples;
    std::vector<std::string> texts;
    std::map<std::string, size_t> text_index;
    explicit Plot(size_t keep) : samples(keep) {}
  };
  // Samples numbered [first, first + points.size()) of a plot, copied
  // under the lock and written out without it.
  struct Copy {
    uint64_t epoch = 0, first = 0, oldest = 0, total = 0;  // total: the plot's samples so far
    bool text = false;
    std::vector<Point> points;
    std::vector<std::string> texts;
  };
  static Copy CopyOf(const Plot& p, uint64_t from, size_t count);
  static void AppendCopy(std::string& out, const Copy& c);
  static void AppendSamples(std::string& out, const std::vector<Point>& points, const std::vector<std::string>* texts);
  double TextIndex(Plot& p, const std::string& text);

  const size_t keep_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Plot>> plots_;
  uint64_t epochs_ = 0;
  uint64_t version_ = 0;  // changes with every sample kept, plot added or removed
};

}  // namespace workbench
