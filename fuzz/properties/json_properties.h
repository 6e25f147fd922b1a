// Invariants of the JSON layer on any input text: validation agrees with a
// plain reference grammar, and the member walks and fields with validation; compaction keeps every token's
// meaning, is valid and idempotent and leaves no white space between tokens
// and no HTML-sensitive character; quoting and decoding round trip; integers
// print back as they were read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "properties/violation.h"

namespace tavrine::fuzzing {
namespace json_detail {

using json::Event;

inline bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// White space outside strings, or an HTML-sensitive character anywhere.
inline Violation notCompact(std::string_view text) {
  bool inString = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<' || c == '>' || c == '&') return "compact text holds " + std::string(1, c);
    if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9'))
      return std::string("compact text holds U+2028 or U+2029");
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (isWhite(c)) {
      return "white space between tokens at " + std::to_string(i);
    }
  }
  return std::nullopt;
}

// The two texts hold the same tokens: strings and names with the same decoded
// content, every other token byte for byte.
inline Violation differentTokens(std::string_view a, std::string_view b) {
  json::Reader ra(a);
  json::Reader rb(b);
  for (;;) {
    auto ea = ra.next();
    auto eb = rb.next();
    if (!ea || !eb) return std::string("a reader failed while comparing tokens");
    if (*ea != *eb) return "event differs after " + shown(a.substr(0, ra.tokenBegin()));
    if (*ea == Event::End) return std::nullopt;
    if (*ea == Event::String || *ea == Event::Name) {
      const auto da = json::decodeString(ra.token());
      const auto db = json::decodeString(rb.token());
      if (!da || !db || *da != *db)
        return "string content differs: " + shown(ra.token()) + " vs " + shown(rb.token());
    } else if (ra.token() != rb.token()) {
      return "token differs: " + shown(ra.token()) + " vs " + shown(rb.token());
    }
  }
}

// A plain recursive-descent reading of RFC 8259, the reference for the
// Reader's verdict. Inside strings any byte from 0x20 up stands for itself
// (bytes that are not UTF-8 are the decoder's business). Nothing when the
// nesting goes deeper than the reference follows.
class ReferenceGrammar {
 public:
  explicit ReferenceGrammar(std::string_view text) : text_(text) {}

  std::optional<bool> valid() {
    skipWhite();
    if (!value(0)) return tooDeep_ ? std::nullopt : std::optional<bool>(false);
    skipWhite();
    return pos_ == text_.size();
  }

 private:
  static constexpr int kDepth = 500;

  bool more() const { return pos_ < text_.size(); }
  char peek() const { return more() ? text_[pos_] : '\0'; }
  bool eat(char c) {
    if (peek() != c || !more()) return false;
    ++pos_;
    return true;
  }
  void skipWhite() {
    while (more() && isWhite(text_[pos_])) ++pos_;
  }
  bool digits() {
    const std::size_t start = pos_;
    while (more() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  bool number() {
    eat('-');
    if (!eat('0') && !(peek() >= '1' && peek() <= '9' && digits())) return false;
    if (eat('.') && !digits()) return false;
    if (eat('e') || eat('E')) {
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    return true;
  }
  bool string() {
    if (!eat('"')) return false;
    while (more()) {
      const auto c = static_cast<unsigned char>(text_[pos_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (!more()) return false;
      const char e = text_[pos_++];
      if (e == 'u') {
        for (int i = 0; i < 4; ++i, ++pos_)
          if (!more() || std::string_view("0123456789abcdefABCDEF").find(text_[pos_]) == std::string_view::npos) return false;
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }
  template <class Item>
  bool sequence(char close, int depth, Item item) {
    skipWhite();
    if (eat(close)) return true;
    for (;;) {
      skipWhite();
      if (!item(depth + 1)) return false;
      skipWhite();
      if (eat(close)) return true;
      if (!eat(',')) return false;
    }
  }
  bool value(int depth) {
    if (depth > kDepth) {
      tooDeep_ = true;
      return false;
    }
    switch (peek()) {
      case '{':
        ++pos_;
        return sequence('}', depth, [this](int d) {
          if (!string()) return false;
          skipWhite();
          if (!eat(':')) return false;
          skipWhite();
          return value(d);
        });
      case '[':
        ++pos_;
        return sequence(']', depth, [this](int d) { return value(d); });
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return more() && number();
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool tooDeep_ = false;
};

inline Violation checkCompaction(std::string_view text) {
  const std::string once = json::compact(text);
  if (!json::validate(once)) return "compact(valid) is not valid: " + shown(once);
  if (json::compact(once) != once) return "compact is not idempotent on " + shown(once);
  if (auto v = notCompact(once)) return v;
  if (auto v = differentTokens(text, once)) return v;
  std::string appended = "prefix";
  json::appendCompact(appended, text);
  if (appended != "prefix" + once) return std::string("appendCompact differs from compact");
  std::string content = "\"";
  json::appendCompactAsStringContent(content, text);
  content += '"';
  if (content != json::quote(once)) return "appendCompactAsStringContent differs from quote(compact) on " + shown(text);
  return std::nullopt;
}

// validate() by another road: the first value read whole by finishValue(),
// which walks nested values without an event per token, then the end.
inline Result<void> validateBySkipping(std::string_view text) {
  json::Reader reader(text);
  auto started = reader.next();
  if (!started) return std::unexpected(started.error());
  if (auto raw = reader.finishValue(*started); !raw) return std::unexpected(raw.error());
  if (auto end = reader.next(); !end) return std::unexpected(end.error());
  return {};
}

inline json::Kind firstKind(std::string_view text) {
  json::Reader reader(text);
  switch (*reader.next()) {
    case Event::ObjectStart: return json::Kind::Object;
    case Event::ArrayStart: return json::Kind::Array;
    case Event::String: return json::Kind::String;
    case Event::True: return json::Kind::True;
    case Event::False: return json::Kind::False;
    case Event::Null: return json::Kind::Null;
    default: return json::Kind::Number;
  }
}

inline std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isWhite(text.front())) text.remove_prefix(1);
  while (!text.empty() && isWhite(text.back())) text.remove_suffix(1);
  return text;
}

// readMembers with a visitor that leaves each value unread, reads its first
// event only, or reads it whole, by turns; the walk must end where the object
// ends whatever the visitor did.
inline Result<std::vector<std::string>> namesThroughReader(std::string_view text) {
  json::Reader reader(text);
  auto first = reader.next();
  if (!first) return std::unexpected(first.error());
  if (*first != Event::ObjectStart) return fail("not an object");
  std::vector<std::string> names;
  auto walked = json::readMembers(reader, [&](std::string_view name, json::Reader& r) -> Result<void> {
    names.emplace_back(name);
    switch (names.size() % 3) {
      case 1: return {};
      case 2: {
        auto e = r.next();
        if (!e) return std::unexpected(e.error());
        return {};
      }
      default: {
        auto e = r.next();
        if (!e) return std::unexpected(e.error());
        auto raw = r.finishValue(*e);
        if (!raw) return std::unexpected(raw.error());
        return {};
      }
    }
  });
  if (!walked) return std::unexpected(walked.error());
  auto end = reader.next();
  if (!end) return std::unexpected(end.error());
  if (*end != Event::End) return fail("readMembers stopped before the end");
  return names;
}

inline Violation checkObject(std::string_view text, bool isObject) {
  auto fields = json::parseFields(text);
  if (fields.has_value() != isObject)
    return std::string(isObject ? "parseFields refused a valid object" : "parseFields accepted a non-object");

  std::vector<std::pair<std::string, std::string>> members;
  auto walked = json::forEachMember(text, [&](std::string_view name, std::string_view raw) -> Result<void> {
    members.emplace_back(std::string(name), std::string(raw));
    return {};
  });
  if (walked.has_value() != isObject) return std::string("forEachMember disagrees with validate");

  auto viaReader = namesThroughReader(text);
  if (viaReader.has_value() != isObject) return std::string("readMembers disagrees with validate");
  if (!isObject) return std::nullopt;

  json::Fields last;
  std::vector<std::string> names;
  for (const auto& [name, raw] : members) {
    if (!json::validate(raw)) return "member value is not valid JSON: " + shown(raw);
    if (trimmed(raw) != raw) return "member value keeps white space around it: " + shown(raw);
    if (!isValidUtf8(name)) return "decoded member name is not UTF-8: " + shown(name);
    last.insert_or_assign(name, raw);
    names.push_back(name);
  }
  if (last != *fields) return std::string("parseFields differs from the last member of each name");
  if (*viaReader != names) return std::string("readMembers names differ from forEachMember names");

  // The writer: valid, same names, each value compacted, stable.
  const std::string written = json::writeObject(*fields);
  auto reread = json::parseFields(written);
  if (!reread) return "writeObject output is not an object: " + shown(written);
  if (reread->size() != fields->size()) return std::string("writeObject lost or added members");
  for (const auto& [name, raw] : *fields) {
    const auto it = reread->find(name);
    if (it == reread->end()) return "writeObject lost member " + shown(name);
    if (it->second != json::compact(raw)) return "writeObject changed the value of " + shown(name);
  }
  if (json::writeObject(*reread) != written) return std::string("writeObject is not stable");
  if (auto v = notCompact(written)) return v;

  // The same object as views: the same members, and the one-pass writers give
  // what the writers they stand for give.
  auto views = json::parseFieldViews(text);
  if (!views) return std::string("parseFieldViews refused a valid object");
  if (views->size() != fields->size()) return std::string("parseFieldViews differs from parseFields");
  for (const auto& [name, raw] : *fields) {
    const auto it = views->find(name);
    if (it == views->end() || it->second != raw) return "parseFieldViews differs on member " + shown(name);
  }
  std::string viaViews = "x";
  json::appendObject(viaViews, *views);
  if (viaViews != "x" + written) return "appendObject wrote " + shown(viaViews) + " for " + shown(written);
  std::string quoted = "x";
  json::appendQuotedObject(quoted, *views);
  if (quoted != "x" + json::quote(written)) return "appendQuotedObject differs from quote(writeObject): " + shown(quoted);
  return std::nullopt;
}

inline Violation checkScalar(std::string_view text, json::Kind kind) {
  const std::string_view token = trimmed(text);
  if (kind == json::Kind::String) {
    auto decoded = json::decodeString(text);
    if (!decoded) return std::string("decodeString refused a valid string");
    if (!isValidUtf8(*decoded)) return "decoded string is not UTF-8: " + shown(*decoded);
    if (!holds(json::decodeString(json::quote(*decoded)), *decoded)) return "quote does not round trip " + shown(*decoded);
  } else if (json::decodeString(text)) {
    return std::string("decodeString accepted a value that is not a string");
  }
  if (auto integer = json::parseInt64(token)) {
    if (kind != json::Kind::Number) return std::string("parseInt64 accepted a value that is not a number");
    const std::string printed = std::to_string(*integer);
    if (printed != token && !(token == "-0" && *integer == 0)) return "integer prints back differently: " + printed;
  }
  return std::nullopt;
}

}  // namespace json_detail

inline Violation checkJson(std::string_view text) {
  using namespace json_detail;
  // Any bytes quote to a valid string literal holding them as UTF-8.
  const std::string quoted = json::quote(text);
  if (!holds(json::decodeString(quoted), normalisedUtf8(text))) return "quote/decodeString lost bytes of " + shown(text);
  if (auto v = notCompact(quoted)) return "quote: " + *v;

  const bool valid = json::validate(text).has_value();
  if (const auto expected = ReferenceGrammar(text).valid(); expected && *expected != valid)
    return std::string(valid ? "validate accepted text that is not JSON" : "validate refused valid JSON");
  if (const auto skipped = validateBySkipping(text); skipped.has_value() != valid) {
    return std::string(valid ? "finishValue refused valid JSON" : "finishValue accepted text that validate refused");
  } else if (!valid && skipped.error().text != json::validate(text).error().text) {
    return "finishValue reports " + skipped.error().text + " where validate reports " + json::validate(text).error().text;
  }
  if (!valid) {
    if (auto v = checkObject(text, false)) return v;
    if (json::parseInt64(text)) return std::string("parseInt64 accepted invalid JSON");
    return std::nullopt;
  }
  const json::Kind kind = json::kindOf(text);
  if (kind != firstKind(text)) return std::string("kindOf disagrees with the first event");
  if (auto v = checkCompaction(text)) return v;
  if (auto v = checkObject(text, kind == json::Kind::Object)) return v;
  return checkScalar(text, kind);
}

}  // namespace tavrine::fuzzing
