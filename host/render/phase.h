// A tool's long phase that says it is still at work: drawing a large panel,
// the contact sheet or a calibration, encoding a large PNG. Work whose
// progress can be counted reports its own (the scenario runner's cycles and
// commands); the rest is timed. A phase that outlasts `every` seconds is
// reported then and every `every` seconds after ("gauge-render: drawing
// the contact sheet: 4 s so far"), from a thread of its own, until it ends.
// A phase that ends sooner prints nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace host::render {

class Phase {
 public:
  Phase(std::function<void(const std::string&)> report, std::string what, double every = 2.0)
      : report_(std::move(report)), what_(std::move(what)), every_(every) {
    if (report_) watcher_ = std::thread([this] { Watch(); });
  }
  ~Phase() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
  }
  Phase(const Phase&) = delete;
  Phase& operator=(const Phase&) = delete;

 private:
  void Watch() {
    const auto start = std::chrono::steady_clock::now();
    const auto step =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(every_));
    std::unique_lock lock(mutex_);
    for (auto next = start + step; !wake_.wait_until(lock, next, [this] { return done_; }); next += step) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
      report_(what_ + ": " + std::to_string(seconds.count()) + " s so far");
    }
  }

  std::function<void(const std::string&)> report_;
  std::string what_;
  double every_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread watcher_;
};

}  // namespace host::render
