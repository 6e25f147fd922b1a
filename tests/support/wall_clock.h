// The wall-clock time as the fake app-servers write it in their logs and the
// tests compare it with a run's start: HH:MM:SS.mmm, local time.
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace tavrine::test {

inline std::string wallClockNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  char text[24];
  std::snprintf(text, sizeof text, "%s.%03d", stamp, static_cast<int>(millis));
  return text;
}

}  // namespace tavrine::test
