// Where the workbench's panel time goes: the simulation loop's thread,
// which ticks at the rate of wall time; the clock it moves (playing or
// paused, at a speed, the seek in progress); and the seeker's thread,
// which runs a seek in slices.
//
// Locks: the loop has its own (it guards only whether to stop). The clock
// has none: it is part of what the page reads, under the workbench's state
// lock, as is the seeker's quitting; the seeker waits for work on that
// lock (the condition variable works with any lock).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "fair_mutex.h"

namespace workbench {

// A thread that calls `tick` `rate` times a second of wall time with the
// wall seconds since the last call (at most a quarter of a second: after a
// stall the panel does not race to catch up).
class TickLoop {
 public:
  explicit TickLoop(double rate) : rate_(rate) {}
  ~TickLoop() { Stop(); }
  TickLoop(const TickLoop&) = delete;
  TickLoop& operator=(const TickLoop&) = delete;

  // Starts the thread (unless it runs); `tick` may throw, and `failed`
  // hears what, the loop going on.
  void Start(std::function<void(double)> tick, std::function<void(const std::string&)> failed);
  void Stop();

 private:
  const double rate_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;  // under mutex_
};

// The panel's clock as the page sets it. Under the workbench's state lock.
struct Clock {
  bool playing = true;
  double speed = 1.0;
  // The seek in progress: from where, to where.
  bool seeking = false;
  double seek_from = 0.0, seek_target = 0.0;

  // How far the seek has come at time `now` (1 when none runs).
  double SeekProgress(double now) const;
  // The time a tick of `wall_seconds` takes the panel to from `now`, for a
  // flight that ends at `duration` (0: one that runs freely); play pauses
  // when it gets there.
  double Advance(double now, double wall_seconds, double duration);
};

// The recording's clock: the simulated time plus the wall time of the ticks
// while paused (at most `max_gap` between two actions), so that what the
// user does while paused is replayed at the pace it was done. Under the
// workbench's state lock.
class RecordingClock {
 public:
  explicit RecordingClock(double max_gap) : max_gap_(max_gap) {}
  void Restart() { paused_wall_ = paused_since_action_ = 0; }
  // A tick of `wall_seconds` while recording.
  void Tick(bool playing, double wall_seconds);
  // An action at simulated time `time`: its time on the recording's clock.
  double Act(double time);

 private:
  const double max_gap_;
  double paused_wall_ = 0.0, paused_since_action_ = 0.0;
};

// The seeker's thread, started with the first seek: it waits on the state
// lock until a seek is asked for (Wake, after clock.seeking is set) and
// runs `slice` until the seek is done, sleeping 2 ms between slices so that
// the locks' other askers get their turn. `slice` takes the locks itself
// and returns false when the seeker should end.
class Seeker {
 public:
  Seeker(host::FairMutex& state_lock, const Clock& clock) : state_lock_(state_lock), clock_(clock) {}
  ~Seeker();
  Seeker(const Seeker&) = delete;
  Seeker& operator=(const Seeker&) = delete;

  // With the state lock held: starts the thread if it does not run yet.
  void Start(std::function<bool()> slice);
  // Without the state lock: wakes the thread for a seek just asked for.
  void Wake() { cv_.notify_all(); }
  // With the state lock held: the thread is to end (a seek stops between
  // two slices), and no seek starts from now on.
  void Stop() { quit_ = true; }
  // With no lock held: waits for the thread to end (Stop first).
  void Join();
  // Whether Stop was called; with the state lock held.
  bool quitting() const { return quit_; }

 private:
  host::FairMutex& state_lock_;
  const Clock& clock_;
  std::thread thread_;
  std::condition_variable_any cv_;
  bool quit_ = false;  // under the state lock
};

}  // namespace workbench
