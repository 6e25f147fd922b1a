// Invariants of the Local Storage value codec on any bytes: a value either
// decodes to UTF-8 text that encodes back to a value of the same text, in the
// Latin-1 form whenever the text allows it and byte for byte when the value
// was already in the form the encoder picks; or it fails with one of the
// decoder's four texts. Any text encodes to a value that decodes to it.
#pragma once

#include <string>
#include <string_view>

#include "local_storage/value_codec.h"
#include "properties/violation.h"

namespace tavrine::fuzzing {

inline bool fitsLatin1(std::string_view utf8) {
  for (std::size_t pos = 0; pos < utf8.size();)
    if (utf::nextCodePoint(utf8, pos) > 0xFF) return false;
  return true;
}

inline Violation checkValueCodec(std::string_view bytes) {
  using local_storage::decodeString;
  using local_storage::encodeString;

  const std::string encoded = encodeString(bytes);
  const std::string text = normalisedUtf8(bytes);
  if (!holds(decodeString(encoded), text)) return "encodeString does not decode back for " + shown(bytes);
  if ((encoded.front() == local_storage::kLatin1Tag) != fitsLatin1(text))
    return "encodeString picked the wrong form for " + shown(bytes);

  auto decoded = decodeString(bytes);
  if (!decoded) {
    const std::string& why = decoded.error().text;
    if (why != "empty local storage value" && why != "truncated UTF-16 local storage value" &&
        why != "invalid UTF-16 surrogate pair" && why != "unknown local storage encoding")
      return "unexpected decoder text: " + why;
    if ((why == "empty local storage value") != bytes.empty()) return std::string("empty value misjudged");
    return std::nullopt;
  }
  if (bytes.empty()) return std::string("the empty value decoded");
  if (!isValidUtf8(*decoded)) return "decoded text is not UTF-8: " + shown(*decoded);
  const std::string again = encodeString(*decoded);
  if (!holds(decodeString(again), *decoded)) return "round trip changed the text of " + shown(bytes);
  if (again.front() == bytes.front() && again != bytes) return "re-encoding in the same form changed " + shown(bytes);
  if (bytes.front() == local_storage::kLatin1Tag && again != bytes) return "a Latin-1 value did not round trip";
  return std::nullopt;
}

}  // namespace tavrine::fuzzing
