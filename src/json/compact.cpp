// Compaction of raw values: white space between tokens dropped, the five
// HTML-sensitive characters escaped, every other byte kept.
#include <bit>
#include <string>
#include <string_view>

#include "json/json.h"
#include "json/scan.h"
#include "json/sink.h"

namespace tavrine::json {

void appendCompact(std::string& out, std::string_view raw) {
  using namespace detail;
  Sink sink(out, compactRoom(raw.size()));
  const char* const begin = raw.data();
  const char* const end = begin + raw.size();
  const char* copyFrom = begin;  // input not yet written, kept as it is
  unsigned escapeCarry = 0;
  unsigned inString = 0;  // all bits set while a string runs on into the next block
  for (const char* p = begin; p < end; p += kBlock) {
    const auto n = static_cast<std::size_t>(end - p);
    const Block v = n >= kBlock ? loadBlock(p) : loadTail(p, n);
    const unsigned valid = tailBits(n);
    // Which bytes lie inside strings: quotes not escaped open and close them.
    const unsigned backslash = blockMask<kBackslash>(v) & valid;
    const unsigned escaped = (backslash | escapeCarry) != 0 ? escapedBits(backslash, escapeCarry) : 0;
    const unsigned quotes = blockMask<kQuote>(v) & valid & ~escaped;
    const unsigned inside = prefixXor(quotes) ^ inString;
    inString = (inside >> (kBlock - 1)) != 0 ? kAllBits : 0;
    // The bytes that change: white space between tokens, and the HTML-sensitive ones anywhere.
    unsigned changes = ((blockMask<kWhite>(v) & ~inside) | blockMask<kHtml | kE2>(v)) & valid;
    for (; changes != 0; changes &= changes - 1) {
      const char* s = p + std::countr_zero(changes);
      const Piece* with = nullptr;
      std::size_t length = 1;
      switch (*s) {
        case '<': with = &kEscapeLt; break;
        case '>': with = &kEscapeGt; break;
        case '&': with = &kEscapeAmp; break;
        case static_cast<char>(0xE2):
          // U+2028 and U+2029 are escaped; other characters that start with 0xE2 are kept.
          if (end - s < 3 || static_cast<unsigned char>(s[1]) != 0x80 ||
              (static_cast<unsigned char>(s[2]) & 0xFE) != 0xA8) {
            continue;
          }
          with = static_cast<unsigned char>(s[2]) == 0xA8 ? &kEscapeLineSeparator : &kEscapeParagraphSeparator;
          length = 3;
          break;
        default: with = &kNothing; break;  // white space
      }
      sink.putRun(copyFrom, s, end);
      sink.put(*with);
      copyFrom = s + length;
    }
  }
  sink.put(copyFrom, end);
}

std::string compact(std::string_view raw) {
  std::string out;
  appendCompact(out, raw);
  return out;
}

}  // namespace tavrine::json
