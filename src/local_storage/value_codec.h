// How the embedded browser encodes Local Storage values: one tag byte, then
// the text. Tag 0x01 is Latin-1 (one byte per code point U+0000..U+00FF), tag
// 0x00 is UTF-16LE. Inside the program text is UTF-8. Every reader and writer
// of values goes through these functions.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tavrine::local_storage {

inline constexpr char kLatin1Tag = '\x01';
inline constexpr char kUtf16Tag = '\x00';

// The stored value as UTF-8 text. The error texts are internal: callers replace them.
Result<std::string> decodeString(std::string_view value);

// decodeString() without a copy where there is nothing to decode: for a Latin-1
// value whose bytes are all ASCII the text is those bytes, and the view shows
// them; any other value is decoded into `buffer`, which the view then shows.
Result<std::string_view> decodeStringView(std::string_view value, std::string& buffer);

// The value bytes for UTF-8 text: Latin-1 whenever every code point allows it,
// UTF-16LE otherwise. Bytes that are not valid UTF-8 count as U+FFFD.
std::string encodeString(std::string_view text);

// For a writer that builds a value in place: `value` holds kLatin1Tag and then
// UTF-8 text. An all-ASCII text is already its own Latin-1 encoding and stays
// as it is; any other is encoded as encodeString() would.
void finishEncoding(std::string& value);

}  // namespace tavrine::local_storage
