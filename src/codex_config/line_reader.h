// Splits a byte stream into lines. A line is the text up to a line feed,
// without the line feed and without one carriage return before it; the last
// line may end without a line feed. The buffer starts at 64 KiB and doubles up
// to 4 MiB: a line that does not fit there together with its line end ends
// reading with a failure.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tavrine::codex_config {

inline constexpr std::size_t kInitialLineBuffer = 64 * 1024;
inline constexpr std::size_t kMaxLineBuffer = 4 * 1024 * 1024;

class LineReader {
 public:
  // Reads up to buffer.size() bytes; 0 at the end of the stream.
  using Source = std::function<Result<std::size_t>(std::span<char> buffer)>;

  explicit LineReader(Source source);

  // The next line, valid until the next call; nothing at the end of the
  // stream. A read failure or an over-long line fails, and so does every
  // later call.
  Result<std::optional<std::string_view>> next();

 private:
  Result<std::optional<std::string_view>> take(std::size_t end, std::size_t lineFeeds);

  Source source_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;    // start of unread data
  std::size_t end_ = 0;      // end of unread data
  std::size_t scanned_ = 0;  // data before this offset holds no line feed
  bool ended_ = false;
  std::optional<Error> failure_;
};

}  // namespace tavrine::codex_config
