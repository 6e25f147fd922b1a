// A timer beside a blocking exchange (a conversation, a captured run): it
// calls its expiry function once when the time point passes, unless it is
// cancelled first. cancel() returns only after the timer has stopped, so the
// expiry function never runs after it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tavrine {

class Deadline {
 public:
  Deadline(std::chrono::steady_clock::time_point when, std::function<void()> onExpiry);
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline();

  void cancel();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
  std::thread timer_;
};

}  // namespace tavrine
