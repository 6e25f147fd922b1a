// Pauses between attempts at something that another program may hold up for
// a moment (a file it has open): short at first, doubling up to a ceiling,
// and never past the time point given.
#pragma once

#include <chrono>

namespace tavrine {

class Backoff {
 public:
  Backoff(std::chrono::steady_clock::time_point until, std::chrono::milliseconds ceiling)
      : until_(until), ceiling_(ceiling) {}

  // Sleeps before the next attempt, or returns false at once when the time
  // point has passed: the attempt just made was the last.
  bool wait();

 private:
  std::chrono::steady_clock::time_point until_;
  std::chrono::milliseconds ceiling_;
  std::chrono::milliseconds pause_{50};
};

}  // namespace tavrine
