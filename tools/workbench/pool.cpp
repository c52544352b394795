/*
 * Runs a batch of indexed calls on fixed worker threads and the caller together: Run queues a
 * shared Batch and wakes the workers, every thread claims indexes from its atomic counter in Work,
 * and the call that completes the batch wakes Run, which removes the batch from the queue and
 * rethrows the first error caught.
 */
#include "pool.h"

namespace workbench {

Pool::Pool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i)
    threads_.emplace_back([this] {
      for (;;) {
        std::shared_ptr<Batch> batch;
        {
          std::unique_lock lock(mutex_);
          wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
          if (stopping_) return;
          batch = queue_.front();
          // A batch stays queued while it has calls left to claim.
          if (batch->next.load() >= batch->n) {
            queue_.pop_front();
            continue;
          }
        }
        Work(*batch);
      }
    });
}

Pool::~Pool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void Pool::Work(Batch& batch) {
  // fetch_add gives each index to one thread only; a claim at or past n ends that thread's turn.
  for (size_t i; (i = batch.next.fetch_add(1)) < batch.n;) {
    std::exception_ptr error;
    try {
      (*batch.f)(i);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    if (error && !batch.error) batch.error = error;
    if (++batch.done == batch.n) batch.finished.notify_all();
  }
}

void Pool::Run(size_t n, const std::function<void(size_t)>& f) {
  if (n == 0) return;
  auto batch = std::make_shared<Batch>();
  batch->f = &f;
  batch->n = n;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(batch);
  }
  wake_.notify_all();
  Work(*batch);
  std::unique_lock lock(mutex_);
  batch->finished.wait(lock, [&] { return batch->done == batch->n; });
  std::erase(queue_, batch);
  if (batch->error) std::rethrow_exception(batch->error);
}

}  // namespace workbench
