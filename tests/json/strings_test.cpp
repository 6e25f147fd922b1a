#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "json/json.h"

namespace tavrine::json {
namespace {

using namespace std::string_literals;

struct Case {
  std::string input;
  std::string expected;
};

TEST(Compact, DropsWhiteSpaceBetweenTokensAndEscapesHtmlCharacters) {
  const Case cases[] = {
      {" { \"b\" :\t[ 1 ,\r\n2 ] , \"a\" : { } } ", R"({"b":[1,2],"a":{}})"},  // member order kept
      {"\" keep  inner\\tspace \"", "\" keep  inner\\tspace \""},
      {"\"<a href='x'>&amp;</a>\"", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"\"\xE2\x80\xA8|\xE2\x80\xA9\"", R"("\u2028|\u2029")"},
      {"\"\xE2\x80\xA6 \xE2\x82\xAC \xE4\xB8\xAD\"", "\"\xE2\x80\xA6 \xE2\x82\xAC \xE4\xB8\xAD\""},  // … € 中 kept
      {R"("\u003c \/ \" \\" )", R"("\u003c \/ \" \\")"},  // existing escapes kept, escaped quote does not end
      {R"(["\\", "<"])", R"(["\\","\u003c"])"},           // an escaped backslash before the closing quote
      {"[ 1.0E+2 , -0 , true , null ]", "[1.0E+2,-0,true,null]"},
      {"\"\xFF\xFE\"", "\"\xFF\xFE\""},  // other bytes stay as they are
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(compact(input), expected) << input;
  std::string out = "x";
  appendCompact(out, " [ \"&\" ] ");
  EXPECT_EQ(out, R"(x["\u0026"])");
}

TEST(DecodeString, DecodesEscapesAndPairs) {
  const Case cases[] = {
      {R"("")", ""},
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u00E9\u4e2d\u0000")", "A\xC3\xA9\xC3\xA9\xE4\xB8\xAD\0"s},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
      {"\"\xE4\xB8\xAD\xE6\x96\x87\"", "\xE4\xB8\xAD\xE6\x96\x87"},
      {" \"padded\"\n", "padded"},
  };
  for (const auto& [input, expected] : cases) {
    auto decoded = decodeString(input);
    ASSERT_TRUE(decoded.has_value()) << input;
    EXPECT_EQ(*decoded, expected) << input;
  }
}

TEST(DecodeString, ReplacesLoneSurrogatesAndInvalidUtf8) {
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {R"("\ud83d")", r},
      {R"("\ud83dA")", r + "A"},
      {R"("\ud83d\u0041")", r + "A"},
      {R"("\ud83d\ue000")", r + "\xEE\x80\x80"},  // U+E000, just past the low surrogates, is no pair's half
      {R"("\ud83d\ud83d\ude00")", r + "\xF0\x9F\x98\x80"},
      {R"("\ude00\ud83d")", r + r},
      {R"("x\udc00y")", "x" + r + "y"},
      {"\"\xFF\"", r},
      {"\"a\xE4\xB8\"", "a" + r + r},           // truncated sequence
      {"\"\xC0\xAF\"", r + r},                  // overlong
      {"\"\xED\xA0\x80\"", r + r + r},          // an encoded surrogate
      {"\"\xF4\x90\x80\x80\"", r + r + r + r},  // above U+10FFFF
      {"\"\xEF\xBF\xBD\"", r},                  // a real U+FFFD stays
  };
  for (const auto& [input, expected] : cases) {
    auto decoded = decodeString(input);
    ASSERT_TRUE(decoded.has_value()) << input;
    EXPECT_EQ(*decoded, expected) << input;
  }
}

TEST(DecodeString, FailsForTextsThatAreNotOneStringLiteral) {
  for (const std::string text : {"", "abc", "123", "null", "\"abc", "\"a\"b", "\"a\" \"b\"", "\"\\x\"", "\"\\u12\"",
                                 "\"a\tb\"", "\"\n\"", "[\"a\"]", "\"\\ud83d\\u12\"", "ab\""}) {
    EXPECT_FALSE(decodeString(text).has_value()) << text;
  }
}

TEST(Quote, EscapesByTheOutputConventions) {
  const Case cases[] = {
      {"", R"("")"},
      {"plain / text", R"("plain / text")"},
      {"\"\\", R"("\"\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x01\x1f\0\x7f"s, "\"\\u0001\\u001f\\u0000\x7f\""},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"<>&", R"("\u003c\u003e\u0026")"},
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       R"("a\u2028b\u2029")"},
      {"\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 \xE2\x80\xA6",
       "\"\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 \xE2\x80\xA6\""},  // Chinese, emoji and … as they are
      {"a\xFF"
       "b\xC0\xAF\xE4\xB8",
       R"("a\ufffdb\ufffd\ufffd\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(quote(input), expected) << input;
  std::string out = "x:";
  appendQuoted(out, "<");
  EXPECT_EQ(out, R"(x:"\u003c")");
}

TEST(Quote, RoundTripsThroughDecodeString) {
  std::string text;
  for (int c = 0; c < 0x80; ++c) text += static_cast<char>(c);
  text += "\xC3\xA9\xE4\xB8\xAD\xE2\x80\xA8\xE2\x80\xA9\xF0\x9F\x98\x80";
  const std::string quoted = quote(text);
  EXPECT_TRUE(validate(quoted).has_value());
  EXPECT_EQ(*decodeString(quoted), text);
}

TEST(ParseInt64, AcceptsStrictIntegersWithinRange) {
  const std::pair<std::string, std::int64_t> valid[] = {
      {"0", 0},
      {"-0", 0},
      {"7", 7},
      {"-42", -42},
      {"1700000000000", 1700000000000},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& [text, value] : valid) {
    auto parsed = parseInt64(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, value) << text;
  }
  // clang-format off
  for (const std::string text : {"", "-", "+1", "01", "-01", "00", "1.0", "1e3", "1E3", " 1", "1 ", "0x1", "1a",
                                 "9223372036854775808", "-9223372036854775809", "18446744073709551616",
                                 "99999999999999999999", "1.000000000000000000", "\"1\"", "true"}) {
    // clang-format on
    EXPECT_FALSE(parseInt64(text).has_value()) << text;
  }
}

TEST(KindOf, GoesByTheFirstByte) {
  const std::pair<std::string_view, Kind> cases[] = {
      {"{}", Kind::Object},  {" \n[1]", Kind::Array}, {"\t\"s\"", Kind::String},  {"-1", Kind::Number},
      {"0.5", Kind::Number}, {"true", Kind::True},    {"\r\nfalse", Kind::False}, {"null", Kind::Null},
  };
  for (const auto& [raw, kind] : cases) EXPECT_EQ(kindOf(raw), kind) << raw;
}

}  // namespace
}  // namespace tavrine::json
