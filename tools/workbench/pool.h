// A fixed set of worker threads, made once, for work that one request
// spreads over several cores (the pictures of every instrument): no thread
// is created per request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace workbench {

class Pool {
 public:
  explicit Pool(unsigned threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs f(0) ... f(n - 1) on the pool's threads and the caller's, and
  // returns when all are done; an exception from f is thrown here (the
  // first one; the other calls still run).
  void Run(size_t n, const std::function<void(size_t)>& f);

 private:
  struct Batch {
    const std::function<void(size_t)>* f = nullptr;
    size_t n = 0;
    std::atomic<size_t> next{0};
    size_t done = 0;  // under mutex
    std::exception_ptr error;
    std::condition_variable finished;
  };
  // Claims and runs the batch's calls until none is left.
  void Work(Batch& batch);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Batch>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace workbench
