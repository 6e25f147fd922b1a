// The pauses between attempts at something held: 50 ms at first, doubling up
// to the ceiling, the last cut short at the time point, and none after it.
#include "common/backoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tavrine {
namespace {

using std::chrono::milliseconds;

TEST(Backoff, PausesDoubleFrom50MsUpToTheCeilingAndStopAtTheTimePoint) {
  const auto start = std::chrono::steady_clock::now();
  Backoff backoff(start + milliseconds(2000), milliseconds(800));
  std::vector<long long> ends;  // when each pause ended, in ms from the start
  std::string seen;
  while (backoff.wait()) {
    ends.push_back(std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count());
    seen += " " + std::to_string(ends.back());
  }
  // 50, 100, 200, 400 and 800 ms, then the 450 ms left, which ends at the
  // time point and is the last. A pause may run late, and under Windows'
  // timer end up to a millisecond early (the last one ended at 1999 ms once,
  // and attempts without a pause followed); only pauses later than 450 ms in
  // all would lose the last one.
  const long long earliest[] = {49, 149, 349, 749, 1549, 2000};
  ASSERT_EQ(ends.size(), std::size(earliest)) << "pauses ended at" << seen << " ms";
  for (std::size_t i = 0; i < ends.size(); ++i) EXPECT_GE(ends[i], earliest[i]) << "pauses ended at" << seen << " ms";
  EXPECT_FALSE(backoff.wait()) << "a pause after the time point";
}

}  // namespace
}  // namespace tavrine
