#include "common/backoff.h"

#include <algorithm>
#include <thread>

namespace tavrine {

bool Backoff::wait() {
  auto now = std::chrono::steady_clock::now();
  if (now >= until_) return false;
  if (until_ - now > pause_) {
    std::this_thread::sleep_for(pause_);
    pause_ = std::min(pause_ * 2, ceiling_);
    return true;
  }
  // The last pause, up to the time point. Windows' timer may end a sleep a
  // little early by this clock; the rest is slept too, so that the attempt
  // after it is the last (else the rest would go in attempts without a pause).
  do {
    std::this_thread::sleep_for(until_ - now);
  } while ((now = std::chrono::steady_clock::now()) < until_);
  return true;
}

}  // namespace tavrine
