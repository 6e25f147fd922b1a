#include "common/deadline.h"

#include <utility>

namespace tavrine {

Deadline::Deadline(std::chrono::steady_clock::time_point when, std::function<void()> onExpiry)
    : timer_([this, when, onExpiry = std::move(onExpiry)] {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_until(lock, when, [this] { return cancelled_; })) onExpiry();
      }) {}

Deadline::~Deadline() { cancel(); }

void Deadline::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  wake_.notify_all();
  if (timer_.joinable()) timer_.join();
}

}  // namespace tavrine
