// What every fuzz property returns: nothing when the input kept every
// invariant, otherwise a sentence naming the first one it broke. The fuzz
// targets abort on a violation; the replay test reports it as a failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/utf.h"

namespace tavrine::fuzzing {

using Violation = std::optional<std::string>;

// `bytes` as the program reads text: every byte that is not part of a valid
// UTF-8 sequence becomes U+FFFD.
inline std::string normalisedUtf8(std::string_view bytes) {
  std::string out;
  for (std::size_t pos = 0; pos < bytes.size();) utf::appendUtf8(out, utf::nextCodePoint(bytes, pos));
  return out;
}

// Whether a result holds exactly `value` (an error never does).
template <class T>
bool holds(const Result<T>& result, const T& value) {
  return result.has_value() && *result == value;
}

inline bool isValidUtf8(std::string_view bytes) { return normalisedUtf8(bytes) == bytes; }

// Printable form of bytes for a violation text.
inline std::string shown(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes.substr(0, 200)) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  if (bytes.size() > 200) out += "...";
  return out;
}

}  // namespace tavrine::fuzzing
