#include "common/side_by_side.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tavrine {
namespace {

TEST(SideBySide, CallsEveryTaskOnce) {
  for (const std::size_t count : {0u, 1u, 2u, 3u, 17u}) {
    std::vector<std::atomic<int>> calls(count);
    runSideBySide(count, [&](std::size_t i) { ++calls[i]; });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i], 1) << i << " of " << count;
  }
}

// Two tasks that each wait for the other to start finish only if they run at once.
TEST(SideBySide, RunsTasksAtOnceOnAMachineWithCores) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core";
  std::atomic<int> started = 0;
  std::atomic<int> metTheOther = 0;
  runSideBySide(2, [&](std::size_t) {
    ++started;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (started < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    if (started == 2) ++metTheOther;
  });
  EXPECT_EQ(metTheOther, 2);
}

}  // namespace
}  // namespace tavrine
