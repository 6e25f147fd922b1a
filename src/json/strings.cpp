// String literals: decoding to UTF-8 and quoting UTF-8 text by the output conventions.
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "common/utf.h"
#include "json/internal.h"
#include "json/json.h"
#include "json/scan.h"
#include "json/sink.h"

namespace tavrine::json {
namespace {

using detail::kEscapeAmp;
using detail::kEscapeGt;
using detail::kEscapeLineSeparator;
using detail::kEscapeLt;
using detail::kEscapeParagraphSeparator;
using detail::Piece;
using detail::Sink;

constexpr Piece kReplacementUtf8{"\xEF\xBF\xBD"};
constexpr Piece kEscapedReplacement{"\\ufffd"};
constexpr Piece kEscapeQuote{"\\\""};
constexpr Piece kEscapeBackslash{"\\\\"};
constexpr Piece kEscapeB{"\\b"};
constexpr Piece kEscapeF{"\\f"};
constexpr Piece kEscapeN{"\\n"};
constexpr Piece kEscapeR{"\\r"};
constexpr Piece kEscapeT{"\\t"};

inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at p (the caller checked that four bytes are there), or -1.
inline long hex4(const char* p) {
  long value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hexValue(p[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool isSeparator(const char* p) {
  return static_cast<unsigned char>(p[0]) == 0xE2 && static_cast<unsigned char>(p[1]) == 0x80 &&
         (static_cast<unsigned char>(p[2]) & 0xFE) == 0xA8;
}

// The character each one-letter escape stands for; 0 for letters that are not one.
constexpr auto kUnescaped = [] {
  std::array<char, 256> table{};
  table['"'] = '"';
  table['\\'] = '\\';
  table['/'] = '/';
  table['b'] = '\b';
  table['f'] = '\f';
  table['n'] = '\n';
  table['r'] = '\r';
  table['t'] = '\t';
  return table;
}();

}  // namespace

namespace detail {

namespace {

// A \u escape at s (the backslash), with a second one for a low surrogate after
// a high one: its character as UTF-8, and where the input goes on; nullptr
// when the escape is not four hex digits.
const char* decodeUnicodeEscape(const char* s, const char* end, Piece& utf8) {
  const long unit = end - s >= 6 ? hex4(s + 2) : -1;
  if (unit < 0) return nullptr;
  const char* after = s + 6;
  auto cp = static_cast<char32_t>(unit);
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // A high surrogate counts only with a low one right after it.
    const long low = end - after >= 6 && after[0] == '\\' && after[1] == 'u' ? hex4(after + 2) : -1;
    if (low >= 0xDC00 && low <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
      after += 6;
    } else {
      cp = utf::kReplacement;
    }
  } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
    cp = utf::kReplacement;
  }
  char bytes[8] = {};  // a Piece's size, though four are written
  utf8 = Piece(std::string_view(bytes, static_cast<std::size_t>(utf::writeUtf8(bytes, cp) - bytes)));
  return after;
}

}  // namespace

// Block by block: the stop bytes of a block (quotes, backslashes, controls and
// the bytes of multi-byte characters) come from one mask; the bytes between
// them are copied as they are, and the rest of each block is written at its
// end, so that no run is longer than a block.
const char* decodeBody(std::string& out, const char* p, const char* end) {
  Sink sink(out, static_cast<std::size_t>(end - p) + 16);
  const char* copyFrom = p;  // input not yet written, unchanged by decoding
  const char* resume = p;    // the first byte not yet looked at
  for (; p < end; p += kBlock) {
    const auto n = static_cast<std::size_t>(end - p);
    const Block v = n >= kBlock ? loadBlock(p) : loadTail(p, n);
    unsigned stops = blockMask<kQuote | kBackslash | kControl | kNonAscii>(v) & tailBits(n);
    char* o = sink.open(kBlockRoom);
    // Whether 16 bytes are readable from anywhere in the block, as they are but near the end.
    const bool roomy = end - p >= static_cast<std::ptrdiff_t>(2 * kBlock);
    for (; stops != 0; stops &= stops - 1) {
      const char* s = p + std::countr_zero(stops);
      if (s < resume) continue;  // a byte of an escape or character already read
      const auto c = static_cast<unsigned char>(*s);
      Piece with{""};
      const char* after = s + 1;
      if (c == '\\') {
        if (end - s < 2) return sink.close(o), nullptr;
        if (const char plain = kUnescaped[static_cast<unsigned char>(s[1])]; plain != 0) {
          if (roomy) {
            std::memcpy(o, copyFrom, kBlock);  // the run before s is shorter than a block
            o += s - copyFrom;
          } else {
            putRun(o, copyFrom, s, end);
          }
          *o++ = plain;
          copyFrom = resume = s + 2;
          continue;
        }
        if (s[1] != 'u' || (after = decodeUnicodeEscape(s, end, with)) == nullptr) return sink.close(o), nullptr;
      } else if (c == '"') {
        putRun(o, copyFrom, s, end);
        sink.close(o);
        return s;
      } else if (c >= 0x80) {
        const std::size_t length = utf8Length(s, static_cast<std::size_t>(end - s));
        if (length != 0) {
          resume = s + length;
          continue;
        }
        with = kReplacementUtf8;
      } else {
        return sink.close(o), nullptr;  // a control character
      }
      putRun(o, copyFrom, s, end);
      putPiece(o, with);
      copyFrom = resume = after;
    }
    const char* blockEnd = n >= kBlock ? p + kBlock : end;
    if (copyFrom < blockEnd) {
      putRun(o, copyFrom, blockEnd, end);
      copyFrom = blockEnd;
    }
    sink.close(o);
  }
  return nullptr;
}

}  // namespace detail

std::string_view decodeCheckedLiteral(std::string_view literal, std::string& buffer) {
  const char* const begin = literal.data() + 1;
  const char* const end = literal.data() + literal.size() - 1;
  if (detail::findSpecial<detail::kBackslash | detail::kNonAscii>(begin, end) == end) {
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
  }
  buffer.clear();
  detail::decodeBody(buffer, begin, literal.data() + literal.size());
  return buffer;
}

Result<std::string> decodeString(std::string_view raw) {
  const char* p = raw.data();
  const char* end = p + raw.size();
  while (p < end && detail::isWhiteSpace(*p)) ++p;
  while (end > p && detail::isWhiteSpace(end[-1])) --end;
  if (p == end || *p != '"') return fail("not a JSON string");
  std::string out;
  const char* close = detail::decodeBody(out, p + 1, end);
  if (close == nullptr || close + 1 != end) return fail("not a JSON string");
  return out;
}

void appendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  using namespace detail;
  Sink sink(out, quoteRoom(text.size()));
  sink.put('"');
  const char* copyFrom = text.data();  // input not yet written, needing no escape
  const char* const end = text.data() + text.size();
  const auto replace = [&](const char* from, const char* to, const Piece& with) __attribute__((always_inline)) {
    sink.putRun(copyFrom, from, end);
    sink.put(with);
    copyFrom = to;
    return to;
  };
  // Inlined into the scan loop: a call per stop byte would cost more than the work.
  // clang-format off
  const auto visit = [&](const char* s) __attribute__((always_inline)) -> const char* {
    // clang-format on
    const auto c = static_cast<unsigned char>(*s);
    if (c >= 0x80) {
      const std::size_t length = utf8Length(s, static_cast<std::size_t>(end - s));
      if (length == 0) return replace(s, s + 1, kEscapedReplacement);
      if (length == 3 && isSeparator(s)) {
        const bool line = static_cast<unsigned char>(s[2]) == 0xA8;
        return replace(s, s + 3, line ? kEscapeLineSeparator : kEscapeParagraphSeparator);
      }
      return s + length;
    }
    switch (c) {
      case '"': return replace(s, s + 1, kEscapeQuote);
      case '\\': return replace(s, s + 1, kEscapeBackslash);
      case '\b': return replace(s, s + 1, kEscapeB);
      case '\f': return replace(s, s + 1, kEscapeF);
      case '\n': return replace(s, s + 1, kEscapeN);
      case '\r': return replace(s, s + 1, kEscapeR);
      case '\t': return replace(s, s + 1, kEscapeT);
      case '<': return replace(s, s + 1, kEscapeLt);
      case '>': return replace(s, s + 1, kEscapeGt);
      case '&': return replace(s, s + 1, kEscapeAmp);
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        return replace(s, s + 1, Piece(std::string_view(escape, sizeof escape)));
      }
    }
  };
  forEachStop<kQuote | kBackslash | kControl | kNonAscii | kHtml>(copyFrom, end, visit);
  sink.put(copyFrom, end);
  sink.put('"');
}

std::string quote(std::string_view text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

}  // namespace tavrine::json
