#include "json/reader.h"

#include <cstring>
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

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

Reader::Reader(std::string_view text) : text_(text), token_(text.substr(0, 0)) {
  state_ = static_cast<std::uint8_t>(Expect::Value);
}

std::size_t Reader::tokenBegin() const {
  return static_cast<std::size_t>(token_.data() - text_.data());
}

std::unexpected<Error> Reader::failAt(std::size_t pos, const char* what) {
  state_ = static_cast<std::uint8_t>(Expect::Failed);
  return fail("invalid JSON at offset " + std::to_string(pos) + ": " + what);
}

Result<Event> Reader::next() {
  const std::size_t pos = detail::skipWhiteSpace(text_.data(), pos_, text_.size());
  switch (static_cast<Expect>(state_)) {
    case Expect::Value:
      return readValue(pos);
    case Expect::FirstElement:
      if (pos < text_.size() && text_[pos] == ']') return readClose(pos);
      return readValue(pos);
    case Expect::FirstMember:
      if (pos < text_.size() && text_[pos] == '}') return readClose(pos);
      return readName(pos);
    case Expect::Name:
      return readName(pos);
    case Expect::Colon:
      if (pos >= text_.size() || text_[pos] != ':') return failAt(pos, "expected ':'");
      return readValue(detail::skipWhiteSpace(text_.data(), pos + 1, text_.size()));
    case Expect::AfterValue:
      if (stack_.empty()) {
        if (pos != text_.size()) return failAt(pos, "unexpected text after the value");
        pos_ = pos;
        token_ = text_.substr(pos, 0);
        state_ = static_cast<std::uint8_t>(Expect::Done);
        return Event::End;
      }
      if (pos < text_.size() && text_[pos] == ',') {
        const std::size_t after = detail::skipWhiteSpace(text_.data(), pos + 1, text_.size());
        return stack_.back() == '{' ? readName(after) : readValue(after);
      }
      return readClose(pos);
    case Expect::Done:
      return Event::End;
    case Expect::Failed:
      break;
  }
  return failAt(pos, "reader used after an error");
}

Result<Event> Reader::readClose(std::size_t pos) {
  const char want = stack_.back() == '{' ? '}' : ']';
  if (pos >= text_.size() || text_[pos] != want) {
    return failAt(pos, want == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
  }
  stack_.pop_back();
  token_ = text_.substr(pos, 1);
  pos_ = pos + 1;
  state_ = static_cast<std::uint8_t>(Expect::AfterValue);
  return want == '}' ? Event::ObjectEnd : Event::ArrayEnd;
}

Result<Event> Reader::readName(std::size_t pos) {
  if (pos >= text_.size() || text_[pos] != '"') return failAt(pos, "expected a member name");
  if (auto scanned = scanString(pos); !scanned) return std::unexpected(std::move(scanned.error()));
  state_ = static_cast<std::uint8_t>(Expect::Colon);
  return Event::Name;
}

Result<Event> Reader::readValue(std::size_t pos) {
  if (pos >= text_.size()) return failAt(pos, "expected a value");
  Result<void> scanned;
  Event event;
  switch (text_[pos]) {
    case '{':
    case '[':
      if (stack_.size() >= kMaxDepth) return failAt(pos, "nested too deeply");
      stack_.push_back(text_[pos]);
      token_ = text_.substr(pos, 1);
      pos_ = pos + 1;
      state_ = static_cast<std::uint8_t>(text_[pos] == '{' ? Expect::FirstMember : Expect::FirstElement);
      return text_[pos] == '{' ? Event::ObjectStart : Event::ArrayStart;
    case '"':
      scanned = scanString(pos);
      event = Event::String;
      break;
    case 't':
      scanned = scanLiteral(pos, "true");
      event = Event::True;
      break;
    case 'f':
      scanned = scanLiteral(pos, "false");
      event = Event::False;
      break;
    case 'n':
      scanned = scanLiteral(pos, "null");
      event = Event::Null;
      break;
    default:
      scanned = scanNumber(pos);
      event = Event::Number;
      break;
  }
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  state_ = static_cast<std::uint8_t>(Expect::AfterValue);
  return event;
}

Result<void> Reader::scanString(std::size_t pos) {
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const char* p = begin + pos + 1;
  while (true) {
    p = detail::findSpecial<detail::kQuote | detail::kBackslash | detail::kControl>(p, end);
    if (p == end) return failAt(pos, "unterminated string");
    if (*p == '"') break;
    if (*p != '\\') return failAt(static_cast<std::size_t>(p - begin), "control character in a string");
    if (end - p < 2) return failAt(pos, "unterminated string");
    switch (p[1]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        p += 2;
        break;
      case 'u':
        if (end - p < 6 || !isHex(p[2]) || !isHex(p[3]) || !isHex(p[4]) || !isHex(p[5])) {
          return failAt(static_cast<std::size_t>(p - begin), "\\u needs four hex digits");
        }
        p += 6;
        break;
      default:
        return failAt(static_cast<std::size_t>(p - begin), "invalid escape");
    }
  }
  const std::size_t after = static_cast<std::size_t>(p - begin) + 1;
  token_ = text_.substr(pos, after - pos);
  pos_ = after;
  return {};
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
Result<void> Reader::scanNumber(std::size_t pos) {
  const std::size_t size = text_.size();
  std::size_t p = pos;
  if (p < size && text_[p] == '-') ++p;
  if (p >= size || !isDigit(text_[p])) return failAt(pos, "expected a value");
  if (text_[p] == '0') {
    ++p;
  } else {
    while (p < size && isDigit(text_[p])) ++p;
  }
  if (p < size && text_[p] == '.') {
    ++p;
    if (p >= size || !isDigit(text_[p])) return failAt(p, "expected a digit after '.'");
    while (p < size && isDigit(text_[p])) ++p;
  }
  if (p < size && (text_[p] == 'e' || text_[p] == 'E')) {
    ++p;
    if (p < size && (text_[p] == '+' || text_[p] == '-')) ++p;
    if (p >= size || !isDigit(text_[p])) return failAt(p, "expected a digit in the exponent");
    while (p < size && isDigit(text_[p])) ++p;
  }
  token_ = text_.substr(pos, p - pos);
  pos_ = p;
  return {};
}

Result<void> Reader::scanLiteral(std::size_t pos, std::string_view word) {
  if (text_.substr(pos, word.size()) != word) return failAt(pos, "expected a value");
  token_ = text_.substr(pos, word.size());
  pos_ = pos + word.size();
  return {};
}

Result<std::string_view> Reader::finishValue(Event started) {
  const std::size_t begin = tokenBegin();
  switch (started) {
    case Event::String:
    case Event::Number:
    case Event::True:
    case Event::False:
    case Event::Null:
      return token_;
    case Event::ObjectStart:
    case Event::ArrayStart:
      break;
    default:
      return fail("finishValue needs the event that starts a value");
  }
  // The value's own bracket is the top of the stack; it ends when the stack drops below it.
  const std::size_t depth = stack_.size();
  while (stack_.size() >= depth) {
    auto event = next();
    if (!event) return std::unexpected(std::move(event.error()));
    if (*event == Event::End) return fail("finishValue called outside the value");
  }
  return text_.substr(begin, pos_ - begin);
}

}  // namespace tavrine::json

namespace tavrine::json {

std::size_t ReaderAccess::depth(const Reader& reader) { return reader.stack_.size(); }

Result<void> ReaderAccess::finishMember(Reader& reader, std::size_t depth, std::size_t before) {
  using Expect = Reader::Expect;
  const auto state = static_cast<Expect>(reader.state_);
  if (state == Expect::Colon && reader.pos_ == before) {
    auto started = reader.next();
    if (!started) return std::unexpected(std::move(started.error()));
    auto skipped = reader.finishValue(*started);
    if (!skipped) return std::unexpected(std::move(skipped.error()));
    return {};
  }
  while (reader.stack_.size() > depth && static_cast<Expect>(reader.state_) != Expect::Failed) {
    auto event = reader.next();
    if (!event) return std::unexpected(std::move(event.error()));
  }
  if (static_cast<Expect>(reader.state_) == Expect::Failed) {
    return fail("invalid JSON: a member visitor went on after a reader error");
  }
  if (reader.stack_.size() != depth || static_cast<Expect>(reader.state_) != Expect::AfterValue) {
    return fail("a member visitor read past its member's value");
  }
  return {};
}

}  // namespace tavrine::json
