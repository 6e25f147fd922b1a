#include "local_storage/value_codec.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "common/utf.h"

namespace tavrine::local_storage {

namespace {

// The length of the run of ASCII bytes at the start of `text`, eight at a time.
std::size_t asciiPrefix(std::string_view text) {
  std::size_t n = 0;
  for (; n + 8 <= text.size(); n += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + n, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (n < text.size() && static_cast<unsigned char>(text[n]) < 0x80) ++n;
  return n;
}

std::string encodeUtf16(std::string_view text) {
  const std::u16string units = utf::toUtf16(text);
  std::string value(1, kUtf16Tag);
  value.reserve(1 + 2 * units.size());
  for (const char16_t u : units) {
    value.push_back(static_cast<char>(u & 0xFF));
    value.push_back(static_cast<char>(u >> 8));
  }
  return value;
}

}  // namespace

Result<std::string_view> decodeStringView(std::string_view value, std::string& buffer) {
  if (value.empty()) return fail("empty local storage value");
  const std::string_view body = value.substr(1);
  std::string& text = buffer;
  text.clear();
  if (value.front() == kLatin1Tag) {
    const std::size_t plain = asciiPrefix(body);
    if (plain == body.size()) return body;
    text.reserve(body.size() + body.size() / 8);
    text.append(body.substr(0, plain));
    for (std::size_t pos = plain; pos < body.size();) {
      const std::size_t ascii = asciiPrefix(body.substr(pos));
      text.append(body.substr(pos, ascii));
      pos += ascii;
      if (pos < body.size()) utf::appendUtf8(text, static_cast<unsigned char>(body[pos++]));
    }
    return std::string_view(text);
  }
  if (value.front() != kUtf16Tag) return fail("unknown local storage encoding");
  if (body.size() % 2 != 0) return fail("truncated UTF-16 local storage value");
  const auto unit = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(body[2 * i]) |
                                 (static_cast<unsigned char>(body[2 * i + 1]) << 8));
  };
  const std::size_t units = body.size() / 2;
  text.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = unit(i);
    if (u < 0xD800 || u > 0xDFFF) {
      utf::appendUtf8(text, u);
    } else if (u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      utf::appendUtf8(text, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else {
      return fail("invalid UTF-16 surrogate pair");
    }
  }
  return std::string_view(text);
}

Result<std::string> decodeString(std::string_view value) {
  std::string buffer;
  auto text = decodeStringView(value, buffer);
  if (!text) return std::unexpected(std::move(text.error()));
  if (text->data() != buffer.data()) return std::string(*text);
  return buffer;
}

std::string encodeString(std::string_view text) {
  std::string latin1(1, kLatin1Tag);
  latin1.reserve(text.size() + 1);
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t ascii = asciiPrefix(text.substr(pos));
    latin1.append(text.substr(pos, ascii));
    pos += ascii;
    if (pos == text.size()) break;
    const char32_t cp = utf::nextCodePoint(text, pos);
    if (cp > 0xFF) return encodeUtf16(text);
    latin1.push_back(static_cast<char>(cp));
  }
  return latin1;
}

void finishEncoding(std::string& value) {
  const std::string_view text = std::string_view(value).substr(1);
  if (asciiPrefix(text) == text.size()) return;
  std::string encoded = encodeString(text);
  value = std::move(encoded);
}

}  // namespace tavrine::local_storage
