// UTF-8 and UTF-16 conversion. Text inside the program is UTF-8; bytes that are
// not valid UTF-8 read as U+FFFD, and so do lone surrogates in UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrine::utf {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point of `text` at `pos` and advances `pos`. An invalid or
// truncated sequence (overlong forms, surrogates and values above U+10FFFF
// included) yields U+FFFD and advances by one byte.
char32_t nextCodePoint(std::string_view text, std::size_t& pos);

void appendUtf8(std::string& out, char32_t cp);
// The same bytes through a pointer with room for four; returns the end of what it wrote.
char* writeUtf8(char* out, char32_t cp);

std::u16string toUtf16(std::string_view utf8);
std::string fromUtf16(std::u16string_view utf16);

}  // namespace tavrine::utf
