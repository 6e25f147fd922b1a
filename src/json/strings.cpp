// String literals: decoding to UTF-8 and quoting UTF-8 text by the output conventions.
#include <string>
#include <string_view>

#include "common/utf.h"
#include "json/internal.h"
#include "json/json.h"
#include "json/scan.h"

namespace tavrine::json {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at p (the caller checked that four bytes are there), or -1.
long hex4(const char* p) {
  long value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hexValue(p[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Copies the run of bytes >= 0x80 that starts at p: valid UTF-8 as it is, each
// invalid byte as `invalid`, and U+2028/U+2029 escaped when `escapeSeparators`.
// Returns the position after the run.
const char* copyNonAscii(std::string& out, const char* p, const char* end, std::string_view invalid,
                         bool escapeSeparators) {
  const std::string_view rest(p, static_cast<std::size_t>(end - p));
  std::size_t i = 0;
  std::size_t copied = 0;  // rest[copied, i) is valid text not yet appended
  while (i < rest.size() && static_cast<unsigned char>(rest[i]) >= 0x80) {
    const std::size_t start = i;
    const char32_t cp = utf::nextCodePoint(rest, i);
    const bool bad = cp == utf::kReplacement && i - start == 1;
    const bool separator = escapeSeparators && (cp == 0x2028 || cp == 0x2029);
    if (bad || separator) {
      out.append(rest.data() + copied, start - copied);
      out.append(bad ? invalid : (cp == 0x2028 ? "\\u2028" : "\\u2029"));
      copied = i;
    }
  }
  out.append(rest.data() + copied, i - copied);
  return p + i;
}

}  // namespace

namespace detail {

const char* decodeBody(std::string& out, const char* p, const char* end) {
  while (true) {
    const char* s = findSpecial<kQuote | kBackslash | kControl | kNonAscii>(p, end);
    out.append(p, s);
    if (s == end) return nullptr;
    const auto c = static_cast<unsigned char>(*s);
    if (c == '"') return s;
    if (c >= 0x80) {
      p = copyNonAscii(out, s, end, kReplacementUtf8, false);
      continue;
    }
    if (c != '\\' || end - s < 2) return nullptr;
    p = s + 2;
    switch (s[1]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        const long unit = end - s >= 6 ? hex4(s + 2) : -1;
        if (unit < 0) return nullptr;
        p = s + 6;
        char32_t cp = static_cast<char32_t>(unit);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A high surrogate counts only with a low one right after it.
          const long low = end - p >= 6 && p[0] == '\\' && p[1] == 'u' ? hex4(p + 2) : -1;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
            p += 6;
          } else {
            cp = utf::kReplacement;
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          cp = utf::kReplacement;
        }
        utf::appendUtf8(out, cp);
        break;
      }
      default:
        return nullptr;
    }
  }
}

std::string_view decodedName(std::string_view literal, std::string& buffer) {
  const char* const begin = literal.data() + 1;
  const char* const end = literal.data() + literal.size() - 1;
  if (findSpecial<kBackslash | kNonAscii>(begin, end) == end) {
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
  }
  buffer.clear();
  decodeBody(buffer, begin, literal.data() + literal.size());
  return buffer;
}

}  // namespace detail

Result<std::string> decodeString(std::string_view raw) {
  const char* p = raw.data();
  const char* end = p + raw.size();
  while (p < end && detail::isWhiteSpace(*p)) ++p;
  while (end > p && detail::isWhiteSpace(end[-1])) --end;
  if (p == end || *p != '"') return fail("not a JSON string");
  std::string out;
  out.reserve(static_cast<std::size_t>(end - p));
  const char* close = detail::decodeBody(out, p + 1, end);
  if (close == nullptr || close + 1 != end) return fail("not a JSON string");
  return out;
}

void appendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  const char* p = text.data();
  const char* const end = p + text.size();
  while (true) {
    using namespace detail;
    const char* s = findSpecial<kQuote | kBackslash | kControl | kNonAscii | kHtml>(p, end);
    out.append(p, s);
    if (s == end) break;
    const auto c = static_cast<unsigned char>(*s);
    if (c >= 0x80) {
      p = copyNonAscii(out, s, end, "\\ufffd", true);
      continue;
    }
    p = s + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof escape);
        break;
      }
    }
  }
  out += '"';
}

std::string quote(std::string_view text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

}  // namespace tavrine::json
