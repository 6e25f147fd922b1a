// The block scanners against plain byte-by-byte models of the same rules, on
// random texts that are dense with backslashes, quotes and special bytes and
// long enough to cross many block boundaries.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "common/utf.h"
#include "json/json.h"
#include "json/scan.h"
#include "json/sink.h"

namespace tavrine::json {
namespace {

std::string randomText(std::mt19937& random, std::string_view alphabet, std::size_t maxLength) {
  std::uniform_int_distribution<std::size_t> length(0, maxLength);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string text(length(random), ' ');
  for (char& c : text) c = alphabet[pick(random)];
  return text;
}

TEST(EscapedBits, MatchesARunningModelAcrossBlocks) {
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = randomText(random, "\\\\\\a\"", 80);
    unsigned carry = 0;
    bool escapedNext = false;  // the model: a backslash that is not escaped escapes the next byte
    for (std::size_t block = 0; block * detail::kBlock < text.size(); ++block) {
      unsigned backslash = 0;
      unsigned expected = 0;
      for (std::size_t i = 0; i < detail::kBlock; ++i) {
        const std::size_t at = block * detail::kBlock + i;
        const bool isBackslash = at < text.size() && text[at] == '\\';
        if (isBackslash) backslash |= 1u << i;
        if (escapedNext) expected |= 1u << i;
        escapedNext = !escapedNext && isBackslash;
      }
      ASSERT_EQ(detail::escapedBits(backslash, carry), expected) << text << " block " << block;
      ASSERT_EQ(carry != 0, escapedNext) << text << " block " << block;
    }
  }
}

// JSON-like text: tokens and white space, with strings full of escapes, white
// space and the characters compaction escapes. Backslashes stand only inside
// strings, as in any valid value.
std::string randomJsonish(std::mt19937& random) {
  static constexpr std::string_view kOutside[] = {
      " ", "\t", "\r\n", "{", "}", "[", "]", ":", ",", "1", "<", "\xE2\x80\xA8",
  };
  static constexpr std::string_view kInside[] = {
      "\\\"",         "\\\\",         "\\n",          "\\u00e9",      " ", "\t", "<",        ">", "&",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xA6", "\xE4\xB8\xAD", "a", "bc", "\\\\\\\"",
  };
  std::uniform_int_distribution<std::size_t> count(0, 30);
  std::uniform_int_distribution<std::size_t> outside(0, std::size(kOutside));  // the last one starts a string
  std::uniform_int_distribution<std::size_t> inside(0, std::size(kInside) - 1);
  std::string text;
  for (std::size_t i = count(random); i > 0; --i) {
    const std::size_t piece = outside(random);
    if (piece < std::size(kOutside)) {
      text += kOutside[piece];
      continue;
    }
    text += '"';
    for (std::size_t k = count(random) / 3; k > 0; --k) text += kInside[inside(random)];
    text += '"';
  }
  return text;
}

std::string modelCompact(std::string_view raw) {
  std::string out;
  bool inString = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (inString && c == '\\' && i + 1 < raw.size()) {
      out += raw.substr(i, 2);
      ++i;
    } else if (c == '"') {
      inString = !inString;
      out += c;
    } else if (!inString && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
    } else if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (raw.substr(i, 3) == "\xE2\x80\xA8" || raw.substr(i, 3) == "\xE2\x80\xA9") {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The writers' output, put a byte at a time past the room asked for ahead and
// across several growths of the buffer: every byte lands once, in order.
TEST(Sink, KeepsEveryByteAcrossItsGrowths) {
  std::string expected;
  for (std::size_t n = 0; n < 300; ++n) {
    std::string out = "x";
    {
      detail::Sink sink(out, 0);
      for (const char c : expected) sink.put(c);
    }
    ASSERT_EQ(out, "x" + expected) << n << " bytes";
    expected += static_cast<char>('a' + n % 26);
  }
}

TEST(Compact, MatchesAByteByByteModel) {
  std::mt19937 random(11);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = randomJsonish(random);
    ASSERT_EQ(compact(text), modelCompact(text)) << text;
  }
}

// Whether `literal` is exactly one JSON string literal, byte by byte.
// The one-pass writer of a compact value as string content against its
// definition: quote(compact(raw)) without the quotes. Also on bytes that are
// not UTF-8, controls and cut characters, with no white space to join them.
TEST(CompactAsStringContent, MatchesQuoteOfCompact) {
  std::mt19937 random(19);
  const auto content = [](std::string_view raw) {
    std::string out = "x";
    appendCompactAsStringContent(out, raw);
    return out;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string jsonish = randomJsonish(random);
    ASSERT_EQ(content(jsonish), "x" + quote(compact(jsonish)).substr(1, quote(compact(jsonish)).size() - 2)) << jsonish;
    const std::string bytes = randomText(random, "\"\\<>&a\x01\x1f\x7f\xC3\xA9\xFF\xE2\x80\xA8\xF0\x9F", 70);
    const std::string quoted = quote(compact(bytes));
    ASSERT_EQ(content(bytes), "x" + quoted.substr(1, quoted.size() - 2)) << bytes;
  }
}

bool modelIsString(std::string_view literal) {
  if (literal.size() < 2 || literal.front() != '"') return false;
  std::size_t i = 1;
  while (i < literal.size()) {
    const auto c = static_cast<unsigned char>(literal[i]);
    if (c == '"') return i + 1 == literal.size();
    if (c < 0x20) return false;
    if (c != '\\') {
      ++i;
      continue;
    }
    if (i + 1 >= literal.size()) return false;
    const char letter = literal[i + 1];
    if (letter == 'u') {
      if (i + 6 > literal.size()) return false;
      for (std::size_t k = i + 2; k < i + 6; ++k) {
        if (std::string_view("0123456789abcdefABCDEF").find(literal[k]) == std::string_view::npos) return false;
      }
      i += 6;
    } else if (std::string_view("\"\\/bfnrt").find(letter) != std::string_view::npos) {
      i += 2;
    } else {
      return false;
    }
  }
  return false;
}

TEST(Validate, StringsMatchAByteByByteModel) {
  std::mt19937 random(13);
  for (int round = 0; round < 40000; ++round) {
    const std::string literal = "\"" + randomText(random, "\\\\\\\"\"unt0aF/x\x01\x1f\x7f\xC3", 70);
    ASSERT_EQ(validate(literal).has_value(), modelIsString(literal)) << literal;
    ASSERT_EQ(decodeString(literal).has_value(), modelIsString(literal)) << literal;
    // Decoding while reading: the same verdict, token and fault as reading and decoding apart.
    Reader reader(literal);
    Event event{};
    std::string decoded;
    const bool read = reader.nextDecoding(event, decoded);
    const auto plain = Reader(literal).next();
    ASSERT_EQ(read, plain.has_value()) << literal;
    if (read) {
      ASSERT_EQ(reader.token(), literal.substr(0, reader.token().size()));
      ASSERT_EQ(decoded, *decodeString(reader.token())) << literal;
    } else {
      ASSERT_EQ(reader.error().text, plain.error().text) << literal;
    }
  }
}

TEST(Quote, DecodesBackToTheTextWithInvalidBytesReplaced) {
  std::mt19937 random(17);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 5000; ++round) {
    std::string text(static_cast<std::size_t>(byte(random) % 70), ' ');
    for (char& c : text) c = static_cast<char>(byte(random));
    if (round % 2 == 0) {
      for (char& c : text) c = static_cast<char>(static_cast<unsigned char>(c) | 0x80);  // mostly multibyte
    }
    std::string expected;
    for (std::size_t pos = 0; pos < text.size();) utf::appendUtf8(expected, utf::nextCodePoint(text, pos));
    const std::string quoted = quote(text);
    ASSERT_TRUE(validate(quoted).has_value()) << quoted;
    ASSERT_EQ(*decodeString(quoted), expected) << quoted;
    if (modelIsString("\"" + text + "\"")) {
      // raw bytes in a literal decode to the same text, invalid UTF-8 replaced
      ASSERT_EQ(*decodeString("\"" + text + "\""), expected) << text;
    }
  }
}

}  // namespace
}  // namespace tavrine::json
