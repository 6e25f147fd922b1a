#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "json/json.h"

namespace tavrine::json {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

Result<Members> members(std::string_view text) {
  Members seen;
  auto walked = forEachMember(text, [&](std::string_view name, std::string_view raw) -> Result<void> {
    seen.emplace_back(name, raw);
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return seen;
}

TEST(ForEachMember, GivesDecodedNamesAndRawValuesInSourceOrder) {
  const auto seen = members(
      " {\n \"b\" : [ 1 , {\"x\" :\t2} ] ,\"a\":\"s\\n\" , \"\\u0041\\ud83d\\ude00\":-1.50e3,"
      "\"b\":null, \"\":{ } }\r\n");
  ASSERT_TRUE(seen.has_value()) << seen.error().text;
  const Members expected = {
      {"b", "[ 1 , {\"x\" :\t2} ]"}, {"a", "\"s\\n\""}, {"A\xF0\x9F\x98\x80", "-1.50e3"}, {"b", "null"}, {"", "{ }"},
  };
  EXPECT_EQ(*seen, expected);
}

TEST(ForEachMember, ChecksTheWholeTextBeforeVisiting) {
  for (const std::string_view text : {R"({"a":1,"b":})", R"({"a":1} x)", R"({"a":1}{})", R"({"a":[1})"}) {
    int visits = 0;
    auto walked = forEachMember(text, [&](std::string_view, std::string_view) -> Result<void> {
      ++visits;
      return {};
    });
    EXPECT_FALSE(walked.has_value()) << text;
    EXPECT_EQ(visits, 0) << text;
  }
}

TEST(ForEachMember, FailsForTextsThatAreNotObjects) {
  for (const std::string_view text : {"[1]", "\"{}\"", "null", "", "1"}) {
    EXPECT_FALSE(members(text).has_value()) << text;
  }
}

TEST(ForEachMember, StopsAtTheVisitorsError) {
  std::vector<std::string> names;
  auto walked = forEachMember(R"({"a":1,"b":2,"c":3})", [&](std::string_view name, std::string_view) -> Result<void> {
    names.emplace_back(name);
    if (name == "b") return fail("stop at b");
    return {};
  });
  ASSERT_FALSE(walked.has_value());
  EXPECT_EQ(walked.error().text, "stop at b");
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

TEST(ParseFields, KeepsRawValuesAndTheLastOfDuplicateNames) {
  auto fields = parseFields(R"({ "b" : { "z" : 1, "y" : [ ] }, "a":1, "\u0062":"second", "c":"\u003c" })");
  ASSERT_TRUE(fields.has_value()) << fields.error().text;
  const Fields expected = {{"a", "1"}, {"b", "\"second\""}, {"c", R"("\u003c")"}};
  EXPECT_EQ(*fields, expected);
  EXPECT_EQ(parseFields("{}")->size(), 0u);
}

TEST(ParseFields, FailsForInvalidOrNonObjectTexts) {
  for (const std::string_view text : {"", "null", "[]", R"({"a":1,})", R"({"a":01})", R"({"a":1} 2)", R"({"a")",
                                      R"({"a":[trve]})", R"({"a":{"b":nulI}})"}) {
    EXPECT_FALSE(parseFields(text).has_value()) << text;
  }
}

TEST(WriteObject, WritesMembersInByteOrderCompacted) {
  const Fields fields = {
      {"\xC3\xA9", "1"},
      {"a", "{ \"z\" : [ 1, 2 ], \"y\" : \"<b>\" }"},
      {"B", "\"x\""},
      {"q\"<", " true "},
  };
  EXPECT_EQ(writeObject(fields), R"({"B":"x","a":{"z":[1,2],"y":"\u003cb\u003e"},"q\"\u003c":true,)"
                                 "\"\xC3\xA9\":1}");
  EXPECT_EQ(writeObject({}), "{}");
}

TEST(WriteObject, RoundTripsParsedFields) {
  const std::string text = R"({"a":{"n":[1,2,{"k":"v"}]},"b":"\u00e9\n","c":-0.5e-3})";
  EXPECT_EQ(writeObject(*parseFields(text)), text);
}

// Walks an archive-header-like tree with one Reader, descending through readMembers.
Result<void> collectFiles(Reader& reader, const std::string& prefix, std::vector<std::string>& out) {
  return readMembers(reader, [&](std::string_view name, Reader& inner) -> Result<void> {
    auto started = inner.next();
    if (!started) return std::unexpected(started.error());
    if (*started != Event::ObjectStart) return fail("entry is not an object");
    return readMembers(inner, [&](std::string_view key, Reader& entry) -> Result<void> {
      if (key == "files") {
        auto files = entry.next();
        if (!files || *files != Event::ObjectStart) return fail("files is not an object");
        return collectFiles(entry, prefix + std::string(name) + "/", out);
      }
      if (key == "size") {
        auto size = entry.next();
        if (!size) return std::unexpected(size.error());
        out.push_back(prefix + std::string(name) + "=" + std::string(entry.token()));
      }
      return {};  // other members are left for readMembers to skip
    });
  });
}

TEST(ReadMembers, DescendsWithTheSameReader) {
  const std::string_view text = R"({"files":{
      "a.txt":{"size":3,"offset":"0","integrity":{"hash":"x","blocks":["y"]}},
      "dir":{"files":{"b":{"offset":"3","size":10},"\u4e2d":{"size":0}}},
      "c":{"unpacked":true,"size":7}}})";
  Reader reader(text);
  ASSERT_EQ(*reader.next(), Event::ObjectStart);
  std::vector<std::string> files;
  auto walked = readMembers(reader, [&](std::string_view name, Reader& inner) -> Result<void> {
    if (name != "files") return {};
    auto started = inner.next();
    if (!started || *started != Event::ObjectStart) return fail("files is not an object");
    return collectFiles(inner, "", files);
  });
  ASSERT_TRUE(walked.has_value()) << walked.error().text;
  EXPECT_EQ(files, (std::vector<std::string>{"a.txt=3", "dir/b=10", "dir/\xE4\xB8\xAD=0", "c=7"}));
  EXPECT_EQ(*reader.next(), Event::End);
}

TEST(ReadMembers, FinishesValuesTheVisitorLeftUnreadOrHalfRead) {
  Reader reader(R"({"skip":{"x":[1,2]},"half":{"y":[3,{"z":4}],"w":5},"scalar":"s","last":6})");
  ASSERT_EQ(*reader.next(), Event::ObjectStart);
  std::vector<std::string> seen;
  auto walked = readMembers(reader, [&](std::string_view name, Reader& inner) -> Result<void> {
    seen.emplace_back(name);
    if (name == "half") {
      // read into the value and stop in the middle of it
      for (int i = 0; i < 4; ++i) {
        if (!inner.next()) return fail("unexpected error");
      }
    } else if (name == "scalar") {
      if (!inner.next()) return fail("unexpected error");
    }
    return {};
  });
  ASSERT_TRUE(walked.has_value()) << walked.error().text;
  EXPECT_EQ(seen, (std::vector<std::string>{"skip", "half", "scalar", "last"}));
  EXPECT_EQ(*reader.next(), Event::End);
}

TEST(ReadMembers, FailsOnInvalidTextInSkippedValuesAndOnVisitorErrors) {
  {
    Reader reader(R"({"a":{"x":[1,]},"b":1})");
    ASSERT_EQ(*reader.next(), Event::ObjectStart);
    EXPECT_FALSE(readMembers(reader, [](std::string_view, Reader&) -> Result<void> { return {}; }).has_value());
  }
  {
    Reader reader(R"({"a":1,"b":2})");
    ASSERT_EQ(*reader.next(), Event::ObjectStart);
    auto walked = readMembers(reader, [](std::string_view, Reader&) -> Result<void> { return fail("mine"); });
    ASSERT_FALSE(walked.has_value());
    EXPECT_EQ(walked.error().text, "mine");
  }
  {
    // a visitor that reads into the next member is a fault, not a silent skip
    Reader reader(R"({"a":1,"b":2})");
    ASSERT_EQ(*reader.next(), Event::ObjectStart);
    auto walked = readMembers(reader, [](std::string_view, Reader& inner) -> Result<void> {
      (void)inner.next();
      (void)inner.next();
      return {};
    });
    EXPECT_FALSE(walked.has_value());
  }
}

}  // namespace
}  // namespace tavrine::json
