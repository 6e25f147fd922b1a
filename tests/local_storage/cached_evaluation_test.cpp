#include <gtest/gtest.h>

#include "json/json.h"
#include "local_storage/cached_evaluation.h"
#include "local_storage/value_codec.h"

namespace tavrine::local_storage {
namespace {

using namespace std::string_literals;

constexpr std::string_view kId = "0b3c8a8e-1f2d-4c5e-9a7b-6d5e4f3a2b1c";

// The JSON string literal of ASCII text, escaped by hand.
std::string literal(std::string_view ascii) {
  std::string out = "\"";
  for (const char c : ascii) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string record(std::string_view documentText, std::string_view otherMembers = "") {
  return "{" + std::string(otherMembers) + "\"data\":" + json::quote(documentText) + "}";
}

std::string stored(std::string_view text) { return encodeString(text); }

std::string rewrittenText(const std::string& value) {
  const auto result = setChineseFlag(value, kId, 0);
  EXPECT_TRUE(result) << (result ? "" : result.error().text);
  return result ? decodeString(*result).value_or("<undecodable>") : "";
}

TEST(CachedEvaluation, CreatesAMinimalRecordWhenAbsent) {
  const auto result = setChineseFlag(std::nullopt, kId, 1765843200123);
  ASSERT_TRUE(result);
  EXPECT_EQ(
      *result,
      "\x01"s
      R"({"data":"{\"dynamic_configs\":[],\"feature_gates\":[],\"has_updates\":true,\"layer_configs\":{\"72216192\":{\"value\":{\"enable_i18n\":true}}}}","receivedAt":1765843200123,"source":"Cache","stableID":"0b3c8a8e-1f2d-4c5e-9a7b-6d5e4f3a2b1c"})");
}

TEST(CachedEvaluation, KeepsEverySiblingAndRebuildsOnlyThePath) {
  const std::string document = R"({ "feature_gates": {"g1": {"value": true, "name": "a&b"}}, "dynamic_configs": {},
    "layer_configs": {"72216192": {"value": {"other": 1, "": 2, "enable_i18n": false}, "rule_id": "r"},
                      "999": {"value": {"z": 1, "a": 2}}},
    "has_updates": true, "time": 12345678901234567890, "big": 1e400, "esc": "\u00e9\n" })";
  const std::string input =
      record(document, R"("source": "Network", "receivedAt": 1700000000000, "stableID": "x", "hash": "x<y>", )");

  const std::string expectedDocument =
      R"({"big":1e400,"dynamic_configs":{},"esc":"\u00e9\n","feature_gates":{"g1":{"value":true,"name":"a\u0026b"}},)"
      R"("has_updates":true,"layer_configs":{"72216192":{"rule_id":"r","value":{"":2,"enable_i18n":true,"other":1}},)"
      R"("999":{"value":{"z":1,"a":2}}},"time":12345678901234567890})";
  const std::string expected =
      R"({"data":)" + literal(expectedDocument) +
      R"(,"hash":"x\u003cy\u003e","receivedAt":1700000000000,"source":"Network","stableID":"x"})";
  const auto result = setChineseFlag(stored(input), kId, 0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->front(), '\x01');
  EXPECT_EQ(decodeString(*result).value_or(""), expected);
}

TEST(CachedEvaluation, AnySwitchButTheLiteralTrueIsReplaced) {
  for (const std::string flag : {R"("true")", "false", "null", "1", "[true]"}) {
    const std::string input = record(R"({"layer_configs":{"72216192":{"value":{"enable_i18n":)" + flag + "}}}}");
    EXPECT_EQ(rewrittenText(stored(input)),
              R"({"data":"{\"layer_configs\":{\"72216192\":{\"value\":{\"enable_i18n\":true}}}}"})")
        << flag;
  }
}

TEST(CachedEvaluation, ASwitchAlreadyOnIsLeftByteForByte) {
  // Stored in UTF-16 with white space: both would change on a rewrite.
  const std::string text =
      record(R"({"layer_configs": {"72216192": {"value": {"enable_i18n": true}}}})", R"("z": 1 , )");
  std::string utf16 = "\x00"s;
  for (const char c : text) utf16 += std::string{c, '\x00'};
  const auto result = setChineseFlag(utf16, kId, 0);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, utf16);
}

TEST(CachedEvaluation, UsesTheLatin1FormWhenTheTextAllows) {
  const std::string text = record(R"({"caf\u00e9":"caf)"
                                  "\xC3\xA9"
                                  R"("})");
  std::string utf16 = "\x00"s;
  for (const char16_t unit : std::u16string(u"{\"data\":\"{\\\"café\\\":\\\"café\\\"}\"}")) {
    utf16 += std::string{static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
  }
  ASSERT_EQ(decodeString(utf16).value_or(""), "{\"data\":\"{\\\"caf\xC3\xA9\\\":\\\"caf\xC3\xA9\\\"}\"}");
  const auto result = setChineseFlag(utf16, kId, 0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->front(), '\x01');

  // A character beyond Latin-1 keeps the record in UTF-16.
  const auto chinese = setChineseFlag(stored(record(R"({"name":")"
                                                    "\xE4\xB8\xAD"
                                                    R"("})")),
                                      kId, 0);
  ASSERT_TRUE(chinese);
  EXPECT_EQ(chinese->front(), '\x00');
  EXPECT_NE(decodeString(*chinese).value_or("").find("\xE4\xB8\xAD"), std::string::npos);
}

TEST(CachedEvaluation, RefusesRecordsOfTheWrongShape) {
  struct Case {
    std::string value;
    std::string error;
  };
  const std::string invalid = "invalid cached evaluation";
  const Case cases[] = {
      {"", invalid},  // present but empty is not absent
      {stored("null"), invalid},
      {stored("[]"), invalid},
      {stored("{\"data\":"), invalid},
      {stored(R"({"source":"Cache"})"), invalid},
      {stored(R"({"data":null})"), invalid},
      {stored(R"({"data":"null"})"), invalid},
      {stored(R"({"data":"[]"})"), invalid},
      {stored(R"({"data":7})"), invalid},
      {stored(R"({"data":"{\"a\":"})"), invalid},
      // A "data" read whole before the record itself turns out broken.
      {stored(R"({"data":"{}",)"), invalid},
      {stored(R"({"data":"{}"} trailing)"), invalid},
      // Of a repeated "data" the last one is judged, whatever the first held.
      {stored(R"({"data":"{}","data":7})"), invalid},
      {stored(R"({"data":"{}","data":"[]"})"), invalid},
      {"\x00\x41"s, invalid},
      {stored(record(R"({"layer_configs":null})")), "invalid layer_configs object"},
      {stored(record(R"({"layer_configs":{"72216192":[]}})")), "invalid 72216192 object"},
      {stored(record(R"({"layer_configs":{"72216192":{"value":"on"}}})")), "invalid value object"},
  };
  for (const Case& c : cases) {
    const auto result = setChineseFlag(c.value, kId, 0);
    ASSERT_FALSE(result) << c.value;
    EXPECT_EQ(result.error().text, c.error) << c.value;
  }
}

TEST(CachedEvaluation, TheLastOfDuplicateMembersWins) {
  const std::string input =
      record(R"({"layer_configs":{"72216192":{"value":{"enable_i18n":true}}},"layer_configs":{}})");
  EXPECT_EQ(rewrittenText(stored(input)),
            R"({"data":"{\"layer_configs\":{\"72216192\":{\"value\":{\"enable_i18n\":true}}}}"})");
}

}  // namespace
}  // namespace tavrine::local_storage
