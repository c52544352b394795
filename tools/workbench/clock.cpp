/*
 * Implements the wall-time tick thread, the panel and recording clock arithmetic, and the seeker
 * thread. TickLoop holds mutex_ only while it waits. Seeker waits on the workbench state lock,
 * then runs slices without holding it.
 */
#include "clock.h"

#include <algorithm>
#include <exception>

namespace workbench {

void TickLoop::Start(std::function<void(double)> tick, std::function<void(const std::string&)> failed) {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this, tick = std::move(tick), failed = std::move(failed)] {
    using clock = std::chrono::steady_clock;
    // A rate of 60 gives a period of about 16.7 ms.
    const auto period = std::chrono::duration<double>(1.0 / rate_);
    auto last = clock::now();
    auto next = last;
    std::unique_lock lock(mutex_);
    while (!stop_) {
      next += std::chrono::duration_cast<clock::duration>(period);
      // After an overrun, the next deadline restarts from now instead of queuing missed ticks.
      if (next < clock::now()) next = clock::now();  // fell behind: do not race to catch up
      cv_.wait_until(lock, next, [this] { return stop_; });
      if (stop_) break;
      // The lock is released around tick, so Stop can set stop_ without waiting out a long tick.
      lock.unlock();
      auto now = clock::now();
      double dt = std::chrono::duration<double>(now - last).count();
      last = now;
      try {
        // After a 2 s stall, tick receives 0.25.
        tick(std::min(dt, 0.25));
      } catch (const std::exception& e) {  // a tick that failed: the next one tries again
        failed(e.what());
      }
      lock.lock();
    }
  });
}

void TickLoop::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

double Clock::SeekProgress(double now) const {
  // Seeking from 10 to 20 with now at 15 gives 0.5; a target not past seek_from reports 1.
  return seeking && seek_target > seek_from ? std::clamp((now - seek_from) / (seek_target - seek_from), 0.0, 1.0) : 1.0;
}

double Clock::Advance(double now, double wall_seconds, double duration) {
  // The flight ends at its last command or ramp: time stops there and
  // play pauses. A scenario of settings only (no time in it) runs freely.
  double target = now + wall_seconds * speed;
  // Once now is beyond duration, for example after seeking past the end, nothing is clamped.
  const bool ends = duration > 0 && now < duration + 1e-9;
  if (ends && target >= duration) {
    target = duration;
    playing = false;
  }
  return target;
}

void RecordingClock::Tick(bool playing, double wall_seconds) {
  if (playing) {
    paused_since_action_ = 0;
  } else {
    // With max_gap 2, paused_since_action_ 1.5 and a 1 s tick, only 0.5 is added.
    const double add = std::clamp(max_gap_ - paused_since_action_, 0.0, std::max(wall_seconds, 0.0));
    paused_wall_ += add;
    paused_since_action_ += add;
  }
}

double RecordingClock::Act(double time) {
  paused_since_action_ = 0;
  return time + paused_wall_;
}

void Seeker::Start(std::function<bool()> slice) {
  if (thread_.joinable()) return;
  thread_ = std::thread([this, slice = std::move(slice)] {
    for (;;) {
      {
        std::unique_lock lock(state_lock_);
        cv_.wait(lock, [this] { return quit_ || clock_.seeking; });
        if (quit_) return;
      }
      // The state lock is not held here; a false return ends the thread.
      if (!slice()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
}

void Seeker::Join() {
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Seeker::~Seeker() {
  {
    std::lock_guard lock(state_lock_);
    quit_ = true;
  }
  Join();
}

}  // namespace workbench
