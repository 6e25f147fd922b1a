#include "codex_config/line_reader.h"
#include "support/result_assert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tavrine::codex_config {
namespace {

// A stream held in memory, handed out at most `chunk` bytes per read.
LineReader::Source memory(std::string data, std::size_t chunk) {
  return [data = std::move(data), chunk, at = std::size_t{0}](std::span<char> buffer) mutable -> Result<std::size_t> {
    const std::size_t n = std::min({chunk, buffer.size(), data.size() - at});
    std::memcpy(buffer.data(), data.data() + at, n);
    at += n;
    return n;
  };
}

struct Lines {
  std::vector<std::string> lines;
  bool failed = false;
};

Lines readAll(LineReader& reader) {
  Lines out;
  for (;;) {
    auto line = reader.next();
    if (!line) {
      out.failed = true;
      return out;
    }
    if (!*line) return out;
    out.lines.emplace_back(**line);
  }
}

TEST(LineReader, SplitsAtLineFeedsAndDropsOneCarriageReturn) {
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
    LineReader reader(memory("a\nb\r\n\r\n\nc\r\r\nlast", chunk));
    const Lines got = readAll(reader);
    EXPECT_FALSE(got.failed);
    EXPECT_EQ(got.lines, (std::vector<std::string>{"a", "b", "", "", "c\r", "last"})) << "chunk " << chunk;
  }
  // An empty line where the buffer starts (first, or after the buffer was
  // emptied): no byte before it is looked at (the sanitizer build sees it).
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{1} << 20}) {
    LineReader reader(memory("\nx\n\n\r\n", chunk));
    EXPECT_EQ(readAll(reader).lines, (std::vector<std::string>{"", "x", "", ""})) << "chunk " << chunk;
  }
  LineReader empty(memory("", 1));
  EXPECT_TRUE(readAll(empty).lines.empty());
  LineReader ended(memory("x\n", 1));
  EXPECT_EQ(readAll(ended).lines, std::vector<std::string>{"x"});
  auto again = ended.next();
  ASSERT_OK(again);
  EXPECT_FALSE(*again);
}

// The 4 MiB limit counts the line with its line end; a last line without a
// line feed must stay below it. A short line before the long one makes the
// reader move its data instead of growing.
TEST(LineReader, LongLinesAtTheLimit) {
  constexpr std::size_t kMax = 4'194'304;
  struct Case {
    std::string prefix;
    std::size_t length;
    std::string end;
    bool fits;
  };
  const Case cases[] = {
      {"", kMax - 1, "\n", true},    {"x\n", kMax - 1, "\n", true}, {"", kMax - 2, "\r\n", true},
      {"", kMax - 1, "\r\n", false}, {"", kMax, "\n", false},       {"", kMax - 1, "", true},
      {"x\n", kMax - 1, "", true},   {"", kMax, "", false},         {"", 5'000'000, "\n", false},
  };
  for (const Case& c : cases) {
    LineReader reader(memory(c.prefix + std::string(c.length, 'y') + c.end + (c.end.empty() ? "" : "after\n"), 65'537));
    const Lines got = readAll(reader);
    const std::string where = "prefix " + std::to_string(c.prefix.size()) + ", length " + std::to_string(c.length) +
                              ", end " + std::to_string(c.end.size());
    if (c.fits) {
      EXPECT_FALSE(got.failed) << where;
      const std::size_t first = c.prefix.empty() ? 0 : 1;
      ASSERT_GT(got.lines.size(), first) << where;
      EXPECT_EQ(got.lines[first].size(), c.length) << where;
      if (!c.end.empty()) {
        EXPECT_EQ(got.lines.back(), "after") << where;
      }
    } else {
      EXPECT_TRUE(got.failed) << where;
      EXPECT_FALSE(reader.next()) << "a failure stays: " << where;
    }
  }
}

TEST(LineReader, ReadFailureEndsReading) {
  int calls = 0;
  LineReader reader([&calls](std::span<char> buffer) -> Result<std::size_t> {
    if (++calls > 1) return fail("broken");
    buffer[0] = 'a';
    buffer[1] = '\n';
    buffer[2] = 'b';
    return 3;
  });
  auto first = reader.next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "a");
  EXPECT_FALSE(reader.next());
  EXPECT_FALSE(reader.next());
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace tavrine::codex_config
