// A pull parser over one JSON text (RFC 8259). Each next() returns the next
// event and checks the grammar as it goes, so draining a Reader validates the
// whole text in one pass without building a tree. Numbers are kept as text of
// any length; nesting deeper than kMaxDepth fails instead of exhausting a stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tavrine::json {

struct ReaderAccess;

inline constexpr std::size_t kMaxDepth = 10000;

enum class Event : std::uint8_t {
  ObjectStart,
  ObjectEnd,
  ArrayStart,
  ArrayEnd,
  Name,  // a member name; token() is its raw literal, quotes included
  String,
  Number,
  True,
  False,
  Null,
  End,  // the single top-level value is complete and only white space follows
};

class Reader {
 public:
  explicit Reader(std::string_view text);

  // The next event. After End, further calls return End again. Any grammar
  // error (trailing text included) fails; the Reader must not be used after.
  Result<Event> next();

  // next() for loops over many tokens: the event goes to `event`; false on a
  // grammar error, which error() then describes.
  bool next(Event& event) {
    const std::uint8_t result = step();
    event = static_cast<Event>(result);
    return result != kFailed;
  }
  Error error() const;

  // next(), except that a string value is also decoded into `decoded` (as
  // decodeString() would) in the same pass that checks it; `decoded` is left
  // as it was for any other event.
  bool nextDecoding(Event& event, std::string& decoded) {
    decodeInto_ = &decoded;
    const bool ok = next(event);
    decodeInto_ = nullptr;
    return ok;
  }

  // The raw text of the last token: a string or name literal with its quotes,
  // a number's text, "true"/"false"/"null", or the bracket.
  std::string_view token() const { return token_; }

  // Whether the last string or name token holds no escape and no byte above
  // 0x7F, so that its text between the quotes is its decoded text.
  bool tokenIsPlain() const { return plain_; }

  // Offset in the text where the last token begins and just after it ends.
  std::size_t tokenBegin() const;
  std::size_t tokenEnd() const { return pos_; }

  // Call right after the event that starts a value (ObjectStart, ArrayStart or
  // a scalar): consumes the rest of that value and returns its whole raw text.
  Result<std::string_view> finishValue(Event started);

 private:
  friend struct ReaderAccess;  // readMembers() checks how far a visitor read
  enum class Expect : std::uint8_t;
  // next() without the Result: an Event, or kFailed with the fault recorded.
  static constexpr std::uint8_t kFailed = 0xFF;
  std::uint8_t step();
  std::uint8_t readValue(std::size_t pos);
  std::uint8_t readName(std::size_t pos);
  std::uint8_t readClose(std::size_t pos);
  bool scanString(std::size_t pos);
  bool decodeString(std::size_t pos);
  bool scanNumber(std::size_t pos);
  std::uint8_t failAt(std::size_t pos, const char* what);
  bool skipNested(std::size_t depth);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string_view token_;
  std::vector<char> stack_;  // '{' or '['
  std::uint8_t state_ = 0;
  bool plain_ = false;
  std::string* decodeInto_ = nullptr;  // where nextDecoding() wants a string value
  const char* fault_ = nullptr;        // what went wrong, at faultAt_
  std::size_t faultAt_ = 0;
};

}  // namespace tavrine::json
