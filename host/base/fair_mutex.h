// A lock handed over in the order it was asked for.
//
// The workbench's seeker and simulation loop take the host again and again,
// letting go of it only for a moment between slices. With a plain mutex a
// request woken as the seeker lets go may find the host taken again before
// it gets to run: on a loaded machine a hover or a state can wait as long
// as the whole seek. Here each lock() takes a ticket and the lock goes to
// the tickets in turn, so a request waits for at most the slices asked for
// before it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace host {

class FairMutex {
 public:
  FairMutex() = default;
  FairMutex(const FairMutex&) = delete;
  FairMutex& operator=(const FairMutex&) = delete;

  void lock() {
    std::unique_lock lock(mutex_);
    const uint64_t ticket = next_++;
    turn_.wait(lock, [&] { return serving_ == ticket; });
  }
  bool try_lock() {
    std::lock_guard lock(mutex_);
    if (serving_ != next_) return false;
    ++next_;
    return true;
  }
  // Holders and waiters: 1 + those waiting while it is held.
  uint64_t asked() {
    std::lock_guard lock(mutex_);
    return next_ - serving_;
  }
  void unlock() {
    {
      std::lock_guard lock(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t next_ = 0;     // the ticket the next lock() takes
  uint64_t serving_ = 0;  // the ticket that holds the lock, or takes it next
};

}  // namespace host
