#include "json/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace tavrine::json {
namespace {

using namespace std::string_literals;

TEST(Validate, AcceptsValidDocuments) {
  // clang-format off
  const std::string valid[] = {
      "0", "-0", "1.5", "-1E-5", "1e+3", "2.50e07", "12345678901234567890",
      "-123456789012345678901234567890.123456789e-999", "1e400", "\"\"", "\"\\u00e9\\uD83D\\ude00\"",
      "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\x7f\"", "\"\xff\xfe\xc0\"",  // any bytes >= 0x80 in strings
      "\"中文\"", "true", "false", "null", " \t\r\n1 \t\r\n", "[]", "{}", " [ ] ", "[[[]]]",
      "{\"a\":[1,{\"b\":null}],\"c\":\"x\"}", "{ \"a\" : 1 , \"a\" : 2 }", "[1,\"2\",[3],{},true,false,null]",
      "{\"\":\"\"}",
  };
  // clang-format on
  for (const auto& text : valid) EXPECT_TRUE(validate(text).has_value()) << text;
}

TEST(Validate, RejectsInvalidDocuments) {
  // clang-format off
  const std::string invalid[] = {
      // empty or white space only
      "", " ", "\n\t",
      // numbers
      "01", "-01", "00", "1.", ".5", "-", "+1", "1e", "1e+", "1E-", "1.e5", "0x10", "NaN", "Infinity",
      "-Infinity", "1_000", "--1", "1..2",
      // literals
      "tru", "nul", "True", "NULL", "falsey", "t",
      // the right first letter and length, but other letters: alone, and inside a value
      "trve", "nulI", "fal5e", "[true,nuLl]", "{\"a\":[fa1se]}", "{\"a\":{\"b\":trux}}",
      // strings
      "\"abc", "\"\\\"", "\"\\x\"", "\"\\'\"", "\"\\u12\"", "\"\\u12g4\"", "\"\\U0041\"", "\"a\tb\"",
      "\"\x01\"", "\"\n\"", "\"\x1f\"", "'a'", "\"\\",
      // structure
      "[1,]", "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "{\"a\"}", "{\"a\":}", "{1:2}", "{'a':1}", "{a:1}",
      "[,1]", "[1,,2]", ",", ":", "[", "]", "{", "}", "[}", "{]", "[[]", "[]]", "{\"a\":1:2}",
      // more than one value, or other text after it
      "1 2", "{}{}", "\"a\"\"b\"", "[] x", "1,", "\"1\"\0"s,
      // white space that JSON does not allow
      "\f1", "\v1", "\xc2\xa0" "1", "\xef\xbb\xbf" "1",
  };
  // clang-format on
  for (const auto& text : invalid) EXPECT_FALSE(validate(text).has_value()) << text;
}

std::string nested(std::size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

std::string nestedObjects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

// Values nest 10000 levels deep at most, spelled out here rather than taken
// from the reader's own constant.
TEST(Validate, BoundsNesting) {
  EXPECT_TRUE(validate(nested(10000, '[', ']')).has_value());
  EXPECT_FALSE(validate(nested(10001, '[', ']')).has_value());
  EXPECT_TRUE(validate(nestedObjects(10000)).has_value());
  EXPECT_FALSE(validate(nestedObjects(10001)).has_value());
  EXPECT_FALSE(validate(std::string(1000000, '[')).has_value());
  EXPECT_FALSE(validate(nested(1000000, '[', ']')).has_value());
  EXPECT_FALSE(parseFields(nestedObjects(1000000)).has_value());
}

struct Step {
  Event event;
  std::string_view token;
};

TEST(Reader, ReportsEventsTokensAndOffsets) {
  const std::string_view text = R"( {"a" : [1.5e3, "x\"y", true, false, null, {}], "b":-0 } )";
  const Step expected[] = {
      {Event::ObjectStart, "{"},    {Event::Name, "\"a\""},  {Event::ArrayStart, "["}, {Event::Number, "1.5e3"},
      {Event::String, R"("x\"y")"}, {Event::True, "true"},   {Event::False, "false"},  {Event::Null, "null"},
      {Event::ObjectStart, "{"},    {Event::ObjectEnd, "}"}, {Event::ArrayEnd, "]"},   {Event::Name, "\"b\""},
      {Event::Number, "-0"},        {Event::ObjectEnd, "}"}, {Event::End, ""},
  };
  Reader reader(text);
  for (const auto& step : expected) {
    auto event = reader.next();
    ASSERT_TRUE(event.has_value()) << event.error().text;
    EXPECT_EQ(*event, step.event);
    EXPECT_EQ(reader.token(), step.token);
    EXPECT_EQ(text.substr(reader.tokenBegin(), reader.tokenEnd() - reader.tokenBegin()), step.token);
  }
  auto again = reader.next();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, Event::End);
}

TEST(Reader, StaysFailedAfterAnError) {
  Reader reader("[1 x]");
  ASSERT_EQ(*reader.next(), Event::ArrayStart);
  ASSERT_EQ(*reader.next(), Event::Number);
  EXPECT_FALSE(reader.next().has_value());
  EXPECT_FALSE(reader.next().has_value());
}

TEST(Reader, FinishValueReturnsTheWholeRawValue) {
  const std::string_view text = R"([ {"a": [1, {"b": "]}"}]} , "s", 7 ,[]])";
  Reader reader(text);
  ASSERT_EQ(*reader.next(), Event::ArrayStart);
  auto started = reader.next();
  ASSERT_EQ(*started, Event::ObjectStart);
  EXPECT_EQ(*reader.finishValue(*started), R"({"a": [1, {"b": "]}"}]})");
  started = reader.next();
  EXPECT_EQ(*reader.finishValue(*started), "\"s\"");
  started = reader.next();
  EXPECT_EQ(*reader.finishValue(*started), "7");
  started = reader.next();
  EXPECT_EQ(*reader.finishValue(*started), "[]");
  EXPECT_EQ(*reader.next(), Event::ArrayEnd);
  EXPECT_EQ(*reader.next(), Event::End);
}

// finishValue() walks nested values by a road of its own; each fault must come
// out as the event-by-event reading reports it.
TEST(Reader, FinishValueFailsOnAnErrorInsideTheValue) {
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  const std::string tooDeep = "[" + deep + "]";
  // clang-format off
  const std::string_view cases[] = {
      R"({"a": [1, 2,]})", R"({"a" 1})",   R"({"a": 1,})",          R"({"a": 1 "b": 2})", R"({1: 2})",
      R"([1 2])",          R"([tru])",     R"([nul, 1])",           R"([-])",             R"([01])",
      R"([1.])",           R"([1e+])",     "[\"a\x01\"]",           R"(["\x"])",          R"(["\u12G4"])",
      R"([{"a":[}])",      R"([{"a":1]])", R"({"a":{"b":[1,{}])",   "[\"abc",             "[{\"a\"",
      R"({"a":)",          "[1, ",         tooDeep,
      // The text ends where the buffer goes on: the bracket after it is not read.
      std::string_view(R"([[1]])").substr(0, 4),
  };
  // clang-format on
  for (const std::string_view text : cases) {
    Reader reader(text);
    auto started = reader.next();
    ASSERT_TRUE(started.has_value()) << text;
    auto raw = reader.finishValue(*started);
    ASSERT_FALSE(raw.has_value()) << text;
    EXPECT_EQ(raw.error().text, validate(text).error().text) << text;
  }
  Reader reader(deep);
  auto started = reader.next();
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(reader.finishValue(*started).value_or(""), deep);
}

}  // namespace
}  // namespace tavrine::json
