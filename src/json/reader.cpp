#include "json/reader.h"

#include <string>

#include "json/internal.h"
#include "json/scan.h"

namespace tavrine::json {

// What the grammar allows at the reader's position.
enum class Reader::Expect : std::uint8_t {
  Value,         // the top-level value, or an array element after ","
  FirstElement,  // an element or "]" right after "["
  FirstMember,   // a member name or "}" right after "{"
  Name,          // a member name after ","
  Colon,         // ":" after a member name
  AfterValue,    // ",", the closing bracket, or the end of the text
  Done,
  Failed,
};

namespace {

constexpr std::uint8_t event(Event e) { return static_cast<std::uint8_t>(e); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The literal that starts with 't', 'f' or 'n'.
constexpr std::string_view literalWord(char c) { return c == 't' ? "true" : c == 'f' ? "false" : "null"; }

bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

struct StringScan {
  const char* stop;   // the closing quote, or where the fault lies
  const char* fault;  // nullptr when the string is well formed
};

// Checks the string body that starts at p and finds its closing quote. Per
// block: the escaped bytes come from the backslash bits, the first quote not
// escaped ends the string, and everything before it is checked with masks.
[[gnu::noinline]] StringScan scanBody(const char* p, const char* const end) {
  using namespace detail;
  unsigned carry = 0;
  while (p < end) {
    const auto n = static_cast<std::size_t>(end - p);
    const Block v = n >= kBlock ? loadBlock(p) : loadTail(p, n);
    const unsigned valid = tailBits(n);
    // Most strings are short and plain: their first stop byte is the closing quote.
    if (const unsigned stops = blockMask<kQuote | kBackslash | kControl>(v) & valid; stops != 0 && carry == 0) {
      const char* first = p + std::countr_zero(stops);
      if (*first == '"') return {first, nullptr};
    }
    const unsigned backslash = blockMask<kBackslash>(v) & valid;
    const unsigned escaped = (backslash | carry) != 0 ? escapedBits(backslash, carry) : 0;
    const unsigned closing = blockMask<kQuote>(v) & valid & ~escaped;
    const unsigned before = closing != 0 ? (closing & (0u - closing)) - 1 : valid;
    if (const unsigned control = blockMask<kControl>(v) & before & ~escaped; control != 0) {
      return {p + std::countr_zero(control), "control character in a string"};
    }
    if (const unsigned letters = escaped & before; letters != 0) {
      // An escape whose backslash closed the text has its letter beyond `valid`.
      if (const unsigned bad = letters & ~(blockMask<kEscapeLetter>(v) & valid); bad != 0) {
        const char* at = p + std::countr_zero(bad) - 1;
        return {at, at + 1 >= end ? "unterminated string" : "invalid escape"};
      }
      for (unsigned u = letters & blockMask<kLetterU>(v); u != 0; u &= u - 1) {
        const char* letter = p + std::countr_zero(u);
        if (end - letter < 5 || !isHex(letter[1]) || !isHex(letter[2]) || !isHex(letter[3]) || !isHex(letter[4])) {
          return {letter - 1, "\\u needs four hex digits"};
        }
      }
    }
    if (closing != 0) return {p + std::countr_zero(closing), nullptr};
    if (n <= kBlock) break;
    p += kBlock;
  }
  return {end, "unterminated string"};
}

}  // namespace

Reader::Reader(std::string_view text) : text_(text), token_(text.substr(0, 0)) {
  state_ = static_cast<std::uint8_t>(Expect::Value);
}

std::size_t Reader::tokenBegin() const { return static_cast<std::size_t>(token_.data() - text_.data()); }

[[gnu::cold]] std::uint8_t Reader::failAt(std::size_t pos, const char* what) {
  if (static_cast<Expect>(state_) != Expect::Failed) {
    fault_ = what;
    faultAt_ = pos;
  }
  state_ = static_cast<std::uint8_t>(Expect::Failed);
  return kFailed;
}

Error Reader::error() const { return Error{"invalid JSON at offset " + std::to_string(faultAt_) + ": " + fault_}; }

Result<Event> Reader::next() {
  const std::uint8_t result = step();
  if (result == kFailed) return std::unexpected(error());
  return static_cast<Event>(result);
}

[[gnu::always_inline]] inline bool Reader::scanString(std::size_t pos) {
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const char* const body = begin + pos + 1;
  const char* close = nullptr;
  // Most strings are plain: their first stop byte is the closing quote.
  for (const char* p = body; end - p >= static_cast<std::ptrdiff_t>(detail::kBlock); p += detail::kBlock) {
    using namespace detail;
    if (const unsigned stops = blockMask<kQuote | kBackslash | kControl | kNonAscii>(loadBlock(p)); stops != 0) {
      const char* first = p + std::countr_zero(stops);
      if (*first == '"') close = first;
      break;
    }
  }
  plain_ = close != nullptr;
  if (close == nullptr) {
    const StringScan scan = scanBody(body, end);
    if (scan.fault != nullptr) {
      const auto at = static_cast<std::size_t>(scan.stop - begin);
      failAt(scan.stop == end ? pos : at, scan.fault);
      return false;
    }
    close = scan.stop;
  }
  const std::size_t after = static_cast<std::size_t>(close - begin) + 1;
  token_ = std::string_view(begin + pos, after - pos);
  pos_ = after;
  return true;
}

std::uint8_t Reader::step() {
  const std::size_t pos = detail::skipWhiteSpace(text_.data(), pos_, text_.size());
  switch (static_cast<Expect>(state_)) {
    case Expect::Value: return readValue(pos);
    case Expect::FirstElement:
      if (pos < text_.size() && text_[pos] == ']') return readClose(pos);
      return readValue(pos);
    case Expect::FirstMember:
      if (pos < text_.size() && text_[pos] == '}') return readClose(pos);
      return readName(pos);
    case Expect::Name: return readName(pos);
    case Expect::Colon:
      if (pos >= text_.size() || text_[pos] != ':') return failAt(pos, "expected ':'");
      return readValue(detail::skipWhiteSpace(text_.data(), pos + 1, text_.size()));
    case Expect::AfterValue:
      if (stack_.empty()) {
        if (pos != text_.size()) return failAt(pos, "unexpected text after the value");
        pos_ = pos;
        token_ = text_.substr(pos, 0);
        state_ = static_cast<std::uint8_t>(Expect::Done);
        return event(Event::End);
      }
      if (pos < text_.size() && text_[pos] == ',') {
        const std::size_t after = detail::skipWhiteSpace(text_.data(), pos + 1, text_.size());
        return stack_.back() == '{' ? readName(after) : readValue(after);
      }
      return readClose(pos);
    case Expect::Done: return event(Event::End);
    case Expect::Failed: break;
  }
  return kFailed;
}

std::uint8_t Reader::readClose(std::size_t pos) {
  const char want = stack_.back() == '{' ? '}' : ']';
  if (pos >= text_.size() || text_[pos] != want) {
    return failAt(pos, want == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
  }
  stack_.pop_back();
  token_ = text_.substr(pos, 1);
  pos_ = pos + 1;
  state_ = static_cast<std::uint8_t>(Expect::AfterValue);
  return event(want == '}' ? Event::ObjectEnd : Event::ArrayEnd);
}

std::uint8_t Reader::readName(std::size_t pos) {
  if (pos >= text_.size() || text_[pos] != '"') return failAt(pos, "expected a member name");
  if (!scanString(pos)) return kFailed;
  state_ = static_cast<std::uint8_t>(Expect::Colon);
  return event(Event::Name);
}

std::uint8_t Reader::readValue(std::size_t pos) {
  if (pos >= text_.size()) return failAt(pos, "expected a value");
  const char c = text_[pos];
  Event found = Event::Number;
  switch (c) {
    case '{':
    case '[':
      if (stack_.size() >= kMaxDepth) return failAt(pos, "nested too deeply");
      stack_.push_back(c);
      token_ = text_.substr(pos, 1);
      pos_ = pos + 1;
      state_ = static_cast<std::uint8_t>(c == '{' ? Expect::FirstMember : Expect::FirstElement);
      return event(c == '{' ? Event::ObjectStart : Event::ArrayStart);
    case '"':
      if (!(decodeInto_ != nullptr ? decodeString(pos) : scanString(pos))) return kFailed;
      found = Event::String;
      break;
    case 't':
    case 'f':
    case 'n': {
      const std::string_view word = literalWord(c);
      if (text_.substr(pos, word.size()) != word) return failAt(pos, "expected a value");
      token_ = text_.substr(pos, word.size());
      pos_ = pos + word.size();
      found = c == 't' ? Event::True : c == 'f' ? Event::False : Event::Null;
      break;
    }
    default:
      if (!scanNumber(pos)) return kFailed;
      break;
  }
  state_ = static_cast<std::uint8_t>(Expect::AfterValue);
  return event(found);
}

// The decoding accepts exactly the strings that scanString() accepts; on a
// fault, scanString() finds it again to report it the same way.
bool Reader::decodeString(std::size_t pos) {
  const char* const begin = text_.data();
  std::string decoded;
  const char* close = detail::decodeBody(decoded, begin + pos + 1, begin + text_.size());
  if (close == nullptr) {
    scanString(pos);
    return false;
  }
  *decodeInto_ = std::move(decoded);
  const std::size_t after = static_cast<std::size_t>(close - begin) + 1;
  token_ = std::string_view(begin + pos, after - pos);
  plain_ = false;
  pos_ = after;
  return true;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool Reader::scanNumber(std::size_t pos) {
  const std::size_t size = text_.size();
  std::size_t p = pos;
  if (p < size && text_[p] == '-') ++p;
  if (p >= size || !isDigit(text_[p])) return failAt(pos, "expected a value"), false;
  if (text_[p] == '0') {
    ++p;
  } else {
    while (p < size && isDigit(text_[p])) ++p;
  }
  if (p < size && text_[p] == '.') {
    ++p;
    if (p >= size || !isDigit(text_[p])) return failAt(p, "expected a digit after '.'"), false;
    while (p < size && isDigit(text_[p])) ++p;
  }
  if (p < size && (text_[p] == 'e' || text_[p] == 'E')) {
    ++p;
    if (p < size && (text_[p] == '+' || text_[p] == '-')) ++p;
    if (p >= size || !isDigit(text_[p])) return failAt(p, "expected a digit in the exponent"), false;
    while (p < size && isDigit(text_[p])) ++p;
  }
  token_ = std::string_view(text_.data() + pos, p - pos);
  pos_ = p;
  return true;
}

Result<std::string_view> Reader::finishValue(Event started) {
  const std::size_t begin = tokenBegin();
  switch (started) {
    case Event::String:
    case Event::Number:
    case Event::True:
    case Event::False:
    case Event::Null: return token_;
    case Event::ObjectStart:
    case Event::ArrayStart: break;
    default: return fail("finishValue needs the event that starts a value");
  }
  // The value's own bracket is the top of the stack; it ends when the stack drops below it.
  const std::size_t depth = stack_.size();
  const std::size_t from = pos_;
  const std::uint8_t state = state_;
  if (skipNested(depth)) return text_.substr(begin, pos_ - begin);
  // A fault: read the value again event by event, which finds the fault and
  // reports it as next() would. The skip leaves the stack below `depth` alone.
  stack_.resize(depth);
  pos_ = from;
  state_ = state;
  while (stack_.size() >= depth) {
    const std::uint8_t result = step();
    if (result == kFailed) return std::unexpected(error());
    if (result == event(Event::End)) return fail("finishValue called outside the value");
  }
  return text_.substr(begin, pos_ - begin);
}

// finishValue()'s walk through a nested value without an event per token:
// the same grammar as step(), as one loop that knows what follows what.
// Consumes tokens until the stack drops below `depth` and returns true with
// the reader after the closing bracket; returns false at any fault, having
// moved the reader to no defined place.
bool Reader::skipNested(std::size_t depth) {
  using detail::skipWhiteSpace;
  const char* const text = text_.data();
  const std::size_t size = text_.size();
  std::size_t pos = pos_;
  bool afterOpen = true;  // right after a bracket, else right after a value
  while (true) {
    pos = skipWhiteSpace(text, pos, size);
    if (pos >= size) return false;
    const char top = stack_.back();
    const char close = top == '{' ? '}' : ']';
    char c = text[pos];
    if (c == close) {
      stack_.pop_back();
      ++pos;
      if (stack_.size() < depth) {
        token_ = text_.substr(pos - 1, 1);
        pos_ = pos;
        state_ = static_cast<std::uint8_t>(Expect::AfterValue);
        return true;
      }
      afterOpen = false;
      continue;
    }
    if (!afterOpen) {
      if (c != ',') return false;
      pos = skipWhiteSpace(text, pos + 1, size);
      if (pos >= size) return false;
      c = text[pos];
    }
    if (top == '{') {
      if (c != '"' || !scanString(pos)) return false;
      pos = skipWhiteSpace(text, pos_, size);
      if (pos >= size || text[pos] != ':') return false;
      pos = skipWhiteSpace(text, pos + 1, size);
      if (pos >= size) return false;
      c = text[pos];
    }
    afterOpen = false;
    switch (c) {
      case '{':
      case '[':
        if (stack_.size() >= kMaxDepth) return false;
        stack_.push_back(c);
        ++pos;
        afterOpen = true;
        break;
      case '"':
        if (!scanString(pos)) return false;
        pos = pos_;
        break;
      case 't':
      case 'f':
      case 'n': {
        const std::string_view word = literalWord(c);
        if (text_.substr(pos, word.size()) != word) return false;
        pos += word.size();
        break;
      }
      default:
        if (!scanNumber(pos)) return false;
        pos = pos_;
        break;
    }
  }
}

std::size_t ReaderAccess::depth(const Reader& reader) { return reader.stack_.size(); }

Result<void> ReaderAccess::finishMember(Reader& reader, std::size_t depth, std::size_t before) {
  using Expect = Reader::Expect;
  const auto state = [&reader] { return static_cast<Expect>(reader.state_); };
  if (state() == Expect::Colon && reader.pos_ == before) {
    auto started = reader.next();
    if (!started) return std::unexpected(std::move(started.error()));
    auto skipped = reader.finishValue(*started);
    if (!skipped) return std::unexpected(std::move(skipped.error()));
    return {};
  }
  while (reader.stack_.size() > depth && state() != Expect::Failed) reader.step();
  if (state() == Expect::Failed) return std::unexpected(reader.error());
  if (reader.stack_.size() != depth || state() != Expect::AfterValue) {
    return fail("a member visitor read past its member's value");
  }
  return {};
}

}  // namespace tavrine::json
