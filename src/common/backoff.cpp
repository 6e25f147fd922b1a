#include "common/backoff.h"

#include <algorithm>
#include <thread>

namespace tavrine {

bool Backoff::wait() {
  const auto now = std::chrono::steady_clock::now();
  if (reached_ || now >= until_) return false;
  // A pause that reaches the time point is the last, even where the sleep
  // ends a little early by the clock (Windows rounds it to its timer): else
  // the rest of a millisecond would be spent in attempts without a pause.
  reached_ = until_ - now <= pause_;
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause_, until_ - now));
  pause_ = std::min(pause_ * 2, ceiling_);
  return true;
}

}  // namespace tavrine
