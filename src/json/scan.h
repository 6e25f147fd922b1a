// Byte scanning shared by the JSON layer. Text is looked at sixteen bytes at a
// time: one bit mask per byte class and block, so the work per block does not
// grow with the number of quotes, escapes or special characters in it.
// Internal to src/json.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrine::json::detail {

// Byte classes.
inline constexpr unsigned kQuote = 1;           // "
inline constexpr unsigned kBackslash = 2;       // \ .
inline constexpr unsigned kControl = 4;         // below 0x20
inline constexpr unsigned kNonAscii = 8;        // 0x80 and above
inline constexpr unsigned kHtml = 16;           // < > &
inline constexpr unsigned kE2 = 32;             // 0xE2, the lead byte of U+2028 and U+2029
inline constexpr unsigned kWhite = 64;          // space, tab, line feed, carriage return
inline constexpr unsigned kEscapeLetter = 128;  // what may follow a backslash: " \ / b f n r t u
inline constexpr unsigned kLetterU = 256;       // u

template <unsigned Set>
constexpr bool inSet(unsigned char c) {
  return ((Set & kQuote) && c == '"') || ((Set & kBackslash) && c == '\\') || ((Set & kControl) && c < 0x20) ||
         ((Set & kNonAscii) && c >= 0x80) || ((Set & kHtml) && (c == '<' || c == '>' || c == '&')) ||
         ((Set & kE2) && c == 0xE2) || ((Set & kWhite) && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) ||
         ((Set & kEscapeLetter) && (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' ||
                                    c == 't' || c == 'u')) ||
         ((Set & kLetterU) && c == 'u');
}

template <unsigned Set>
inline constexpr auto kTable = [] {
  std::array<bool, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = inSet<Set>(static_cast<unsigned char>(c));
  return table;
}();

inline constexpr std::size_t kBlock = 16;
inline constexpr unsigned kAllBits = 0xFFFF;

#if defined(__SSE2__)
using Block = __m128i;

inline Block loadBlock(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Bit i is set when byte i of the block is in the set.
template <unsigned Set>
[[gnu::always_inline]] inline unsigned blockMask(Block v) {
  const auto eq = [&v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  __m128i hit = _mm_setzero_si128();
  if constexpr ((Set & kQuote) != 0) hit = _mm_or_si128(hit, eq('"'));
  if constexpr ((Set & kBackslash) != 0) hit = _mm_or_si128(hit, eq('\\'));
  if constexpr ((Set & kControl) != 0) {
    const __m128i limit = _mm_set1_epi8(0x1F);
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_max_epu8(v, limit), limit));
  }
  if constexpr ((Set & kHtml) != 0) hit = _mm_or_si128(hit, _mm_or_si128(eq('<'), _mm_or_si128(eq('>'), eq('&'))));
  if constexpr ((Set & kE2) != 0) hit = _mm_or_si128(hit, eq(static_cast<char>(0xE2)));
  if constexpr ((Set & kWhite) != 0) {
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_or_si128(eq(' '), eq('\t')), _mm_or_si128(eq('\n'), eq('\r'))));
  }
  if constexpr ((Set & kEscapeLetter) != 0) {
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_or_si128(eq('"'), eq('\\')), _mm_or_si128(eq('/'), eq('b'))));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_or_si128(eq('f'), eq('n')), _mm_or_si128(eq('r'), eq('t'))));
    hit = _mm_or_si128(hit, eq('u'));
  }
  if constexpr ((Set & kLetterU) != 0) hit = _mm_or_si128(hit, eq('u'));
  unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
  if constexpr ((Set & kNonAscii) != 0) mask |= static_cast<unsigned>(_mm_movemask_epi8(v));
  return mask;
}
#else
struct Block {
  char bytes[kBlock];
};

inline Block loadBlock(const char* p) {
  Block v;
  std::memcpy(v.bytes, p, kBlock);
  return v;
}

template <unsigned Set>
[[gnu::always_inline]] inline unsigned blockMask(Block v) {
  unsigned mask = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    if (kTable<Set>[static_cast<unsigned char>(v.bytes[i])]) mask |= 1u << i;
  }
  return mask;
}
#endif

// The last, shorter block of a text: the bytes there are, then zero bytes; the
// caller clears the mask bits beyond `n` with tailBits(n).
inline Block loadTail(const char* p, std::size_t n) {
  char bytes[kBlock] = {};
  std::memcpy(bytes, p, n);
  return loadBlock(bytes);
}
inline unsigned tailBits(std::size_t n) { return n >= kBlock ? kAllBits : (1u << n) - 1; }

// The bytes of a block that stand right after an escaping backslash, given the
// block's backslash bits. A run of backslashes escapes every second byte;
// `carry` says whether the block's first byte is escaped by the block before,
// and is updated for the next block.
inline unsigned escapedBits(unsigned backslash, unsigned& carry) {
  constexpr unsigned kEven = 0x5555;
  backslash &= ~carry;  // an escaped backslash starts no escape
  const unsigned followsEscape = ((backslash << 1) | carry) & kAllBits;
  // Runs starting on odd bits are moved onto even ones by adding their start.
  const unsigned oddStarts = backslash & ~kEven & ~followsEscape;
  const unsigned sum = oddStarts + backslash;
  carry = (sum >> kBlock) & 1;
  const unsigned invert = (sum << 1) & kAllBits;
  return (kEven ^ invert) & followsEscape;
}

// Bit i is the parity of bits 0..i: with the bits of the quotes that delimit
// strings, the bytes from an opening quote up to before its closing one.
inline unsigned prefixXor(unsigned bits) {
  bits ^= bits << 1;
  bits ^= bits << 2;
  bits ^= bits << 4;
  bits ^= bits << 8;
  return bits & kAllBits;
}

// Which bytes of each block of a JSON text lie inside string literals, block
// after block: quotes that no backslash escapes open and close strings.
class StringTracker {
 public:
  // The bytes of the next block from an opening quote up to before its
  // closing one, given the block's backslash and quote bits.
  [[gnu::always_inline]] unsigned inside(unsigned backslash, unsigned quotes) {
    const unsigned escaped = (backslash | escapeCarry_) != 0 ? escapedBits(backslash, escapeCarry_) : 0;
    const unsigned bits = prefixXor(quotes & ~escaped) ^ inString_;
    inString_ = (bits >> (kBlock - 1)) != 0 ? kAllBits : 0;
    return bits;
  }

 private:
  unsigned escapeCarry_ = 0;
  unsigned inString_ = 0;  // all bits set while a string runs on into the next block
};

// The first byte in [p, end) of the set, or end.
template <unsigned Set>
inline const char* findSpecial(const char* p, const char* end) {
  while (static_cast<std::size_t>(end - p) >= kBlock) {
    if (const unsigned mask = blockMask<Set>(loadBlock(p)); mask != 0) return p + std::countr_zero(mask);
    p += kBlock;
  }
  while (p < end && !kTable<Set>[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// Calls visit(s) for each byte s of the set in [p, end), in order, except bytes
// before the position that the last visit returned. A visit returns where to go
// on (after s, at most end) or nullptr to stop. Returns the byte where a visit
// stopped, or end. All stop bytes of a block come from one mask, so text dense
// with them is not reloaded for each one.
template <unsigned Set, class Visit>
[[gnu::always_inline]] inline const char* forEachStop(const char* p, const char* end, Visit&& visit) {
  const char* resume = p;
  while (static_cast<std::size_t>(end - p) >= kBlock) {
    unsigned mask = blockMask<Set>(loadBlock(p));
    while (mask != 0) {
      const char* s = p + std::countr_zero(mask);
      mask &= mask - 1;
      if (s < resume) continue;
      resume = visit(s);
      if (resume == nullptr) return s;
    }
    p = resume > p + kBlock ? resume : p + kBlock;
  }
  if (resume > p) p = resume;
  while (true) {
    p = findSpecial<Set>(p, end);
    if (p == end) return end;
    const char* next = visit(p);
    if (next == nullptr) return p;
    p = next;
  }
}

constexpr bool isWhiteSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

inline std::size_t skipWhiteSpace(const char* text, std::size_t pos, std::size_t size) {
  while (pos < size && isWhiteSpace(text[pos])) ++pos;
  return pos;
}

}  // namespace tavrine::json::detail
