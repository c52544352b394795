// The workbench's locks go to whoever asked first: a request queued while
// the seeker holds the host has it before the seeker's next slice, however
// quickly the seeker asks again.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "fair_mutex.h"

namespace {

TEST(FairMutex, GoesToWhoAskedFirstEvenWhenTheHolderAsksAgainAtOnce) {
  host::FairMutex m;
  std::vector<int> order;  // under m
  m.lock();
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      std::lock_guard lock(m);
      order.push_back(i);
    });
    // Queued in this order before the next asks.
    while (m.asked() < static_cast<uint64_t>(i) + 2) std::this_thread::yield();
  }
  m.unlock();
  m.lock();  // the holder at once again, as the seeker between slices
  order.push_back(-1);
  m.unlock();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, -1}));
  EXPECT_TRUE(m.try_lock()) << "free once everyone has had it";
  EXPECT_FALSE(m.try_lock()) << "held";
  m.unlock();
}

}  // namespace
