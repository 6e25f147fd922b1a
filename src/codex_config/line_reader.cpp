#include "codex_config/line_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tavrine::codex_config {

LineReader::LineReader(Source source) : source_(std::move(source)), buffer_(kInitialLineBuffer) {}

Result<std::optional<std::string_view>> LineReader::take(std::size_t end, std::size_t lineFeeds) {
  std::size_t lineEnd = end;
  if (lineEnd > begin_ && buffer_[lineEnd - 1] == '\r') --lineEnd;
  const std::string_view line(buffer_.data() + begin_, lineEnd - begin_);
  begin_ = end + lineFeeds;
  scanned_ = begin_;
  return line;
}

Result<std::optional<std::string_view>> LineReader::next() {
  if (failure_) return std::unexpected(*failure_);
  if (begin_ == end_) begin_ = end_ = scanned_ = 0;  // the last line handed out is no longer needed
  for (;;) {
    const char* from = buffer_.data() + scanned_;
    if (const void* lf = std::memchr(from, '\n', end_ - scanned_); lf != nullptr)
      return take(static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_.data()), 1);
    scanned_ = end_;
    if (ended_) {
      if (begin_ == end_) return std::optional<std::string_view>();
      return take(end_, 0);
    }
    if (end_ == buffer_.size()) {
      // Move the unread data to the front; grow only when it fills the buffer.
      if (begin_ > 0) {
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
        end_ -= begin_;
        scanned_ -= begin_;
        begin_ = 0;
      } else if (buffer_.size() < kMaxLineBuffer) {
        buffer_.resize(std::min(buffer_.size() * 2, kMaxLineBuffer));
      } else {
        failure_ = Error{"line too long"};
        return std::unexpected(*failure_);
      }
      continue;
    }
    auto n = source_(std::span<char>(buffer_.data() + end_, buffer_.size() - end_));
    if (!n) {
      failure_ = n.error();
      return std::unexpected(*failure_);
    }
    if (*n == 0) ended_ = true;
    end_ += *n;
  }
}

}  // namespace tavrine::codex_config
