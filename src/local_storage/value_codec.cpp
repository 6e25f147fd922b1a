#include "local_storage/value_codec.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "common/utf.h"

namespace tavrine::local_storage {

namespace {

std::uint64_t word(const char* p) {
  std::uint64_t value;
  std::memcpy(&value, p, 8);
  return value;
}

// The length of the run of ASCII bytes at the start of `text`, eight at a time.
std::size_t asciiPrefix(std::string_view text) {
  std::size_t n = 0;
  for (; n + 8 <= text.size(); n += 8) {
    if (word(text.data() + n) & 0x8080808080808080ull) break;
  }
  while (n < text.size() && static_cast<unsigned char>(text[n]) < 0x80) ++n;
  return n;
}

// The bits that are clear in four UTF-16LE code units below U+0080, in the
// order of the bytes in memory whatever the host's byte order.
const std::uint64_t kNotAsciiUnits = [] {
  const unsigned char bits[8] = {0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF};
  return word(reinterpret_cast<const char*>(bits));
}();

char* putUnit(char* out, char32_t unit) {
  *out++ = static_cast<char>(unit & 0xFF);
  *out++ = static_cast<char>(unit >> 8);
  return out;
}

// The UTF-16LE value of UTF-8 text. Every code unit comes from at least one
// byte of text, so twice the text's size is room enough.
std::string encodeUtf16(std::string_view text) {
  std::string value;
  value.resize_and_overwrite(1 + 2 * text.size(), [text](char* begin, std::size_t) {
    char* out = begin;
    *out++ = kUtf16Tag;
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t ascii = pos + asciiPrefix(text.substr(pos));
      for (; pos < ascii; ++pos) out = putUnit(out, static_cast<unsigned char>(text[pos]));
      if (pos == text.size()) break;
      const char32_t cp = utf::nextCodePoint(text, pos);
      if (cp < 0x10000) {
        out = putUnit(out, cp);
      } else {
        out = putUnit(out, 0xD800 + ((cp - 0x10000) >> 10));
        out = putUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
      }
    }
    return static_cast<std::size_t>(out - begin);
  });
  return value;
}

// The UTF-8 text of a UTF-16LE body (an even number of bytes), into `text`.
// A code unit becomes at most three bytes, a surrogate pair four.
Result<void> decodeUtf16(std::string_view body, std::string& text) {
  const std::size_t units = body.size() / 2;
  const auto unit = [&body](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(body[2 * i]) |
                                 (static_cast<unsigned char>(body[2 * i + 1]) << 8));
  };
  bool valid = true;
  text.resize_and_overwrite(3 * units, [&](char* begin, std::size_t) {
    char* out = begin;
    for (std::size_t i = 0; i < units;) {
      // Four ASCII units at a time: their low bytes.
      if (units - i >= 4 && (word(body.data() + 2 * i) & kNotAsciiUnits) == 0) {
        for (int k = 0; k < 4; ++k) *out++ = body[2 * (i + k)];
        i += 4;
        continue;
      }
      const char32_t u = unit(i);
      if (u < 0xD800 || u > 0xDFFF) {
        out = utf::writeUtf8(out, u);
        ++i;
      } else if (u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
        out = utf::writeUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
        i += 2;
      } else {
        valid = false;
        break;
      }
    }
    return static_cast<std::size_t>(out - begin);
  });
  if (!valid) return fail("invalid UTF-16 surrogate pair");
  return {};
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
  if (auto decoded = decodeUtf16(body, text); !decoded) return std::unexpected(std::move(decoded.error()));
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
