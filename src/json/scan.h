// Byte scanning shared by the JSON layer: finding the next byte of a small set
// (the bytes a string body must stop at) sixteen bytes at a time, and white
// space. Internal to src/json.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrine::json::detail {

// Byte classes a scan can stop at.
inline constexpr unsigned kQuote = 1;      // "
inline constexpr unsigned kBackslash = 2;  // \ .
inline constexpr unsigned kControl = 4;    // below 0x20
inline constexpr unsigned kNonAscii = 8;   // 0x80 and above
inline constexpr unsigned kHtml = 16;      // < > &
inline constexpr unsigned kE2 = 32;        // 0xE2, the lead byte of U+2028 and U+2029

template <unsigned Set>
constexpr bool inSet(unsigned char c) {
  return ((Set & kQuote) && c == '"') || ((Set & kBackslash) && c == '\\') ||
         ((Set & kControl) && c < 0x20) || ((Set & kNonAscii) && c >= 0x80) ||
         ((Set & kHtml) && (c == '<' || c == '>' || c == '&')) || ((Set & kE2) && c == 0xE2);
}

template <unsigned Set>
inline constexpr auto kTable = [] {
  std::array<bool, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = inSet<Set>(static_cast<unsigned char>(c));
  return table;
}();

// The first byte in [p, end) of the set, or end.
template <unsigned Set>
inline const char* findSpecial(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_setzero_si128();
    if constexpr ((Set & kQuote) != 0) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    if constexpr ((Set & kBackslash) != 0) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    if constexpr ((Set & kControl) != 0) {
      const __m128i limit = _mm_set1_epi8(0x1F);
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_max_epu8(v, limit), limit));
    }
    if constexpr ((Set & kHtml) != 0) {
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
    }
    if constexpr ((Set & kE2) != 0) {
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE2))));
    }
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if constexpr ((Set & kNonAscii) != 0) mask |= static_cast<unsigned>(_mm_movemask_epi8(v));
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  while (p < end && !kTable<Set>[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

constexpr bool isWhiteSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

inline std::size_t skipWhiteSpace(const char* text, std::size_t pos, std::size_t size) {
  while (pos < size && isWhiteSpace(text[pos])) ++pos;
  return pos;
}

}  // namespace tavrine::json::detail
