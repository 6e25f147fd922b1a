#include "common/backoff.h"

#include <algorithm>
#include <thread>

namespace tavrine {

bool Backoff::wait() {
  const auto now = std::chrono::steady_clock::now();
  if (reachedUntil_ || now >= until_) return false;
  const auto left = until_ - now;
  if (left <= pause_) {
    // The last pause, cut short: it ends at the time point. A sleep may end a
    // little early (Windows sleeps whole milliseconds), and waking before the
    // time point must not start a run of pauses too short to wait at all.
    reachedUntil_ = true;
    std::this_thread::sleep_for(left);
    return true;
  }
  std::this_thread::sleep_for(pause_);
  pause_ = std::min(pause_ * 2, ceiling_);
  return true;
}

}  // namespace tavrine
