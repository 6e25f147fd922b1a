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
  // 50, 100, 200, 400 and 800 ms, then the 450 ms left, which is the last
  // pause even when it ends a little early by the clock (under Windows' timer
  // it ended at 1999 ms, and attempts without a pause followed). A pause may
  // run late: only one later than 450 ms in all would lose the last pause.
  const long long earliest[] = {49, 149, 349, 749, 1549, 1999};
  ASSERT_EQ(ends.size(), std::size(earliest)) << "pauses ended at" << seen << " ms";
  for (std::size_t i = 0; i < ends.size(); ++i) EXPECT_GE(ends[i], earliest[i]) << "pauses ended at" << seen << " ms";
  EXPECT_FALSE(backoff.wait()) << "a pause after the time point";
}

}  // namespace
}  // namespace tavrine
