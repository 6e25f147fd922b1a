// Compaction of raw values: white space between tokens dropped, the five
// HTML-sensitive characters escaped, every other byte kept.
#include <array>
#include <bit>
#include <cstring>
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
  StringTracker strings;
  for (const char* p = begin; p < end; p += kBlock) {
    const auto n = static_cast<std::size_t>(end - p);
    const Block v = n >= kBlock ? loadBlock(p) : loadTail(p, n);
    const unsigned valid = tailBits(n);
    const unsigned inside = strings.inside(blockMask<kBackslash>(v) & valid, blockMask<kQuote>(v) & valid);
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

namespace {

// What an ASCII byte kept by compaction becomes inside a string literal:
// quote()'s escape of it, or of the escape compaction puts in its place;
// nothing for the bytes that need none.
constexpr std::size_t kDropped = 128;  // the entry for white space between tokens: nothing
constexpr auto kContentEscapes = [] {
  std::array<detail::Piece, 129> table{};
  constexpr char kHex[] = "0123456789abcdef";
  for (unsigned c = 0; c < 0x20; ++c) {
    const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    table[c] = detail::Piece(std::string_view(escape, sizeof escape));
  }
  table['\b'] = detail::Piece("\\b");
  table['\f'] = detail::Piece("\\f");
  table['\n'] = detail::Piece("\\n");
  table['\r'] = detail::Piece("\\r");
  table['\t'] = detail::Piece("\\t");
  table['"'] = detail::Piece("\\\"");
  table['\\'] = detail::Piece("\\\\");
  table['<'] = detail::Piece("\\\\u003c");
  table['>'] = detail::Piece("\\\\u003e");
  table['&'] = detail::Piece("\\\\u0026");
  return table;
}();

}  // namespace

// The same scan as appendCompact, writing each byte kept as quote() would
// write it inside a string literal. For a raw value that the reader accepted
// (other text may have bytes joined by the white space dropped between them,
// which this reads apart).
void appendCompactAsStringContent(std::string& out, std::string_view raw) {
  using namespace detail;
  static constexpr Piece kLineSeparator{"\\\\u2028"}, kParagraphSeparator{"\\\\u2029"};
  static constexpr Piece kReplacement{"\\ufffd"};
  Sink sink(out, quoteRoom(raw.size()));
  const char* const begin = raw.data();
  const char* const end = begin + raw.size();
  const char* copyFrom = begin;  // input not yet written, kept as it is
  const char* resume = begin;    // the first byte not yet looked at
  StringTracker strings;
  for (const char* p = begin; p < end; p += kBlock) {
    const auto n = static_cast<std::size_t>(end - p);
    const Block v = n >= kBlock ? loadBlock(p) : loadTail(p, n);
    const unsigned valid = tailBits(n);
    const unsigned backslash = blockMask<kBackslash>(v) & valid;
    const unsigned quotes = blockMask<kQuote>(v) & valid;
    const unsigned inside = strings.inside(backslash, quotes);
    const unsigned dropped = blockMask<kWhite>(v) & ~inside & valid;
    unsigned changes = (blockMask<kHtml | kControl | kNonAscii>(v) & valid) | quotes | backslash | dropped;
    char* o = sink.open(kBlockRoom);
    if (resume > p) changes &= kAllBits << (resume - p);  // the rest of a character begun before
    if ((changes & blockMask<kNonAscii>(v)) == 0 && end - p >= static_cast<std::ptrdiff_t>(2 * kBlock)) {
      // The common block: ASCII only, and 16 bytes readable from anywhere in it.
      for (; changes != 0; changes &= changes - 1) {
        const unsigned at = static_cast<unsigned>(std::countr_zero(changes));
        const char* s = p + at;
        const Piece& with = kContentEscapes[((dropped >> at) & 1) != 0 ? kDropped : static_cast<unsigned char>(*s)];
        std::memcpy(o, copyFrom, kBlock);
        o += s - copyFrom;
        putPiece(o, with);
        copyFrom = s + 1;
      }
      changes = 0;
      resume = copyFrom;
    }
    for (; changes != 0; changes &= changes - 1) {
      const unsigned bit = changes & (0u - changes);
      const char* s = p + std::countr_zero(changes);
      if (s < resume) continue;  // inside a character already looked at
      const auto c = static_cast<unsigned char>(*s);
      const Piece* with = &kNothing;
      std::size_t length = 1;
      if (c < 0x80) {
        with = &kContentEscapes[(dropped & bit) != 0 ? kDropped : c];
      } else {
        length = utf8Length(s, static_cast<std::size_t>(end - s));
        if (length == 0) {
          with = &kReplacement;
          length = 1;
        } else if (length == 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80 &&
                   (static_cast<unsigned char>(s[2]) & 0xFE) == 0xA8) {
          with = static_cast<unsigned char>(s[2]) == 0xA8 ? &kLineSeparator : &kParagraphSeparator;
        } else {
          resume = s + length;  // a character kept as it is
          continue;
        }
      }
      putRun(o, copyFrom, s, end);
      putPiece(o, *with);
      copyFrom = resume = s + length;
    }
    // The rest of the block is kept: written now, so that no run grows longer than a block.
    const char* blockEnd = n >= kBlock ? p + kBlock : end;
    if (copyFrom < blockEnd) {
      putRun(o, copyFrom, blockEnd, end);
      copyFrom = blockEnd;
    }
    sink.close(o);
  }
}

std::string compact(std::string_view raw) {
  std::string out;
  appendCompact(out, raw);
  return out;
}

}  // namespace tavrine::json
