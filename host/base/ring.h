// A record list with a cap: the newest `capacity` entries are kept, older
// ones are dropped and counted. The host's key events and faults are kept in
// these, so that a module that sends an event every cycle for hours costs a
// fixed amount of memory while the counts stay exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

namespace host {

template <class T>
class Ring {
 public:
  explicit Ring(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  void push_back(T item) {
    if (items_.size() == capacity_) items_.pop_front();
    items_.push_back(std::move(item));
    ++total_;
  }
  void clear() {
    total_ = 0;
    items_.clear();
  }

  // The entries kept, oldest first.
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const T& operator[](size_t i) const { return items_[i]; }
  const T& front() const { return items_.front(); }
  const T& back() const { return items_.back(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  size_t capacity() const { return capacity_; }
  // Every entry ever added (since the last clear), and those no longer kept.
  uint64_t total() const { return total_; }
  uint64_t dropped() const { return total_ - items_.size(); }
  // The entry numbered `n` in order of arrival (0 for the first ever added),
  // or null if it is no longer kept or not yet added.
  const T* Numbered(uint64_t n) const {
    if (n < dropped() || n >= total_) return nullptr;
    return &items_[static_cast<size_t>(n - dropped())];
  }

 private:
  size_t capacity_;
  uint64_t total_ = 0;
  std::deque<T> items_;
};

}  // namespace host
