#include <gtest/gtest.h>

#include "common/utf.h"
#include "local_storage/value_codec.h"

namespace tavrine::local_storage {
namespace {

using namespace std::string_literals;

TEST(ValueCodec, DecodesBothForms) {
  struct Case {
    std::string value;
    std::string text;
  };
  const Case cases[] = {
      {"\x01"s, ""},
      {"\x00"s, ""},
      {"\x01\xE9"s, "\xC3\xA9"},  // é
      {"\x00\x41\x00"s, "A"},
      {"\x00\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},  // U+1F600 from a surrogate pair
      {"\x00\x2D\x4E"s, "\xE4\xB8\xAD"},              // 中
      // Units whose low bytes are zero, none of them ASCII, after none to three
      // ASCII units: 一倀儀刀, a一倀儀, ab一倀, abc一.
      {"\x00\x00\x4E\x00\x50\x00\x51\x00\x52"s, "\xE4\xB8\x80\xE5\x80\x80\xE5\x84\x80\xE5\x88\x80"},
      {"\x00\x61\x00\x00\x4E\x00\x50\x00\x51"s, "a\xE4\xB8\x80\xE5\x80\x80\xE5\x84\x80"},
      {"\x00\x61\x00\x62\x00\x00\x4E\x00\x50"s, "ab\xE4\xB8\x80\xE5\x80\x80"},
      {"\x00\x61\x00\x62\x00\x63\x00\x00\x4E"s, "abc\xE4\xB8\x80"},
      // The last character of two UTF-8 bytes, and the first and the last of three.
      {"\x00\xFF\x07\x00\x08\xFF\xFF"s, "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},  // 07FF 0800 FFFF
      // The units just outside the surrogate range are characters; the range's ends pair up.
      {"\x00\xFF\xD7\x00\xE0"s, "\xED\x9F\xBF\xEE\x80\x80"},                          // D7FF E000
      {"\x00\x00\xD8\x00\xDC\xFF\xDB\xFF\xDF"s, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},  // U+10000 U+10FFFF
  };
  for (const Case& c : cases) {
    const auto text = decodeString(c.value);
    ASSERT_TRUE(text) << c.text;
    EXPECT_EQ(*text, c.text);
  }
}

TEST(ValueCodec, RejectsMalformedValues) {
  struct Case {
    std::string value;
    std::string error;
  };
  const Case cases[] = {
      {"", "empty local storage value"},
      {"\x00\x41"s, "truncated UTF-16 local storage value"},
      {"\x00\x00\xDE\x3D\xD8"s, "invalid UTF-16 surrogate pair"},          // DE00 then D83D
      {"\x00\x3D\xD8"s, "invalid UTF-16 surrogate pair"},                  // lone high surrogate at the end
      {"\x00\x3D\xD8\x41\x00"s, "invalid UTF-16 surrogate pair"},          // high surrogate before a character
      {"\x00\x3D\xD8\x3D\xD8\x00\xDE"s, "invalid UTF-16 surrogate pair"},  // high surrogate before another
      {"\x00\x3D\xD8\x00\xE0"s, "invalid UTF-16 surrogate pair"},  // high surrogate before E000, just past the lows
      // A low surrogate without a high one before it, whatever follows.
      {"\x00\x00\xDC\x41\x00"s, "invalid UTF-16 surrogate pair"},          // DC00 then A
      {"\x00\x41\x00\xFF\xDF\x41\x00"s, "invalid UTF-16 surrogate pair"},  // A, DFFF, A
      {"\x00\x00\xDE"s, "invalid UTF-16 surrogate pair"},                  // DE00 alone
      {"\x02hello"s, "unknown local storage encoding"},
  };
  for (const Case& c : cases) {
    const auto text = decodeString(c.value);
    ASSERT_FALSE(text) << c.error;
    EXPECT_EQ(text.error().text, c.error);
  }
}

TEST(ValueCodec, EncodesLatin1WheneverPossible) {
  EXPECT_EQ(encodeString(""), "\x01"s);
  EXPECT_EQ(encodeString("\xC3\xA9"), "\x01\xE9"s);
  EXPECT_EQ(encodeString("a\xC3\xBF"),
            "\x01"
            "a\xFF"s);
  // One character beyond U+00FF puts the whole text in UTF-16, ASCII included.
  EXPECT_EQ(encodeString("A\xE4\xB8\xAD"), "\x00\x41\x00\x2D\x4E"s);
  EXPECT_EQ(encodeString("\xF0\x9F\x98\x80"), "\x00\x3D\xD8\x00\xDE"s);
  // U+FFFF is the last character of one unit, U+10000 the first of a pair.
  EXPECT_EQ(encodeString("\xEF\xBF\xBF\xF0\x90\x80\x80"), "\x00\xFF\xFF\x00\xD8\x00\xDC"s);
  // A byte that is not UTF-8 reads as U+FFFD.
  EXPECT_EQ(encodeString("\xFF"), "\x00\xFD\xFF"s);
}

// Long values go through the codec in runs of ASCII units; a run may stop at
// any unit, so the characters around each stop are laid at every offset.
TEST(ValueCodec, LongUtf16ValuesMatchTheUnitByUnitConversion) {
  const std::u16string others[] = {u"\u4E2D", u"\u00E9", u"\u0080", u"\u007F", u"\U0001F600", u"\u07FF"};
  std::u16string units;
  for (int run = 0; run < 10; ++run) {
    for (const std::u16string& other : others) {
      units.append(static_cast<std::size_t>(run), static_cast<char16_t>('a' + run));
      units += other;
    }
  }
  std::string value(1, kUtf16Tag);
  for (const char16_t u : units) {
    value.push_back(static_cast<char>(u & 0xFF));
    value.push_back(static_cast<char>(u >> 8));
  }
  const std::string text = utf::fromUtf16(units);
  for (std::size_t cut = 0; cut < 12; ++cut) {
    const std::string part = value.substr(0, 1) + value.substr(1 + 2 * cut);
    const std::string partText = utf::fromUtf16(std::u16string_view(units).substr(cut));
    if (cut == 5) continue;  // the second unit of a surrogate pair: not a value
    const auto decoded = decodeString(part);
    ASSERT_TRUE(decoded) << cut;
    EXPECT_EQ(*decoded, partText) << cut;
    EXPECT_EQ(encodeString(partText), part) << cut;
  }
  EXPECT_EQ(encodeString(text), value);
}

TEST(ValueCodec, RoundTripsThroughTheOtherForm) {
  const std::string text = "{\"k\":\"caf\xC3\xA9 \xE4\xB8\xAD\xF0\x9F\x98\x80\"}";
  const auto decoded = decodeString(encodeString(text));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, text);
}

}  // namespace
}  // namespace tavrine::local_storage
