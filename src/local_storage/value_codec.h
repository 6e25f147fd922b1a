// How the embedded browser encodes Local Storage values: one tag byte, then
// the text. Tag 0x01 is Latin-1 (one byte per code point U+0000..U+00FF), tag
// 0x00 is UTF-16LE. Inside the program text is UTF-8. Every reader and writer
// of values goes through these two functions.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tavrine::local_storage {

inline constexpr char kLatin1Tag = '\x01';
inline constexpr char kUtf16Tag = '\x00';

// The stored value as UTF-8 text. The error texts are internal: callers replace them.
Result<std::string> decodeString(std::string_view value);

// The value bytes for UTF-8 text: Latin-1 whenever every code point allows it,
// UTF-16LE otherwise. Bytes that are not valid UTF-8 count as U+FFFD.
std::string encodeString(std::string_view text);

}  // namespace tavrine::local_storage
