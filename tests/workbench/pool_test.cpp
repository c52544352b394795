// The workbench's worker pool: every call runs once, an error reaches the
// caller after the other calls have run, and requests may share the pool.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pool.h"

namespace {

TEST(Pool, RunsEveryCallOnceAndWaitsForThem) {
  workbench::Pool pool(3);
  for (size_t n : {0u, 1u, 6u, 100u}) {
    std::vector<std::atomic<int>> calls(n);
    pool.Run(n, [&](size_t i) { ++calls[i]; });
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(calls[i].load(), 1) << "call " << i << " of " << n;
  }
}

TEST(Pool, AnErrorReachesTheCallerAfterTheRest) {
  workbench::Pool pool(2);
  std::atomic<int> ran{0};
  EXPECT_THROW(pool.Run(10,
                        [&](size_t i) {
                          ++ran;
                          if (i == 3) throw std::runtime_error("picture failed");
                        }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 10);
  pool.Run(2, [&](size_t) { ++ran; });  // still serving
  EXPECT_EQ(ran.load(), 12);
}

TEST(Pool, RequestsShareIt) {
  workbench::Pool pool(2);
  std::atomic<long> sum{0};
  std::vector<std::thread> requests;
  for (int r = 0; r < 8; ++r)
    requests.emplace_back([&] {
      for (int k = 0; k < 20; ++k) pool.Run(6, [&](size_t i) { sum += static_cast<long>(i) + 1; });
    });
  for (auto& t : requests) t.join();
  EXPECT_EQ(sum.load(), 8L * 20 * 21);
}

}  // namespace
