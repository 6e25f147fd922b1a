// Compaction of raw values: white space between tokens dropped, the five
// HTML-sensitive characters escaped, every other byte kept.
#include <string>
#include <string_view>

#include "json/json.h"
#include "json/scan.h"

namespace tavrine::json {
namespace {

// Appends the escape for an HTML-sensitive character at p, if one starts there,
// and returns its length; 0 otherwise.
std::size_t appendHtmlEscape(std::string& out, const char* p, const char* end) {
  switch (*p) {
    case '<': out += "\\u003c"; return 1;
    case '>': out += "\\u003e"; return 1;
    case '&': out += "\\u0026"; return 1;
    default: break;
  }
  if (end - p >= 3 && static_cast<unsigned char>(p[0]) == 0xE2 && static_cast<unsigned char>(p[1]) == 0x80) {
    if (static_cast<unsigned char>(p[2]) == 0xA8) {
      out += "\\u2028";
      return 3;
    }
    if (static_cast<unsigned char>(p[2]) == 0xA9) {
      out += "\\u2029";
      return 3;
    }
  }
  return 0;
}

// Copies a string literal starting at its opening quote; returns the position after it.
const char* copyString(std::string& out, const char* p, const char* end) {
  using namespace detail;
  out += '"';
  ++p;
  while (true) {
    const char* s = findSpecial<kQuote | kBackslash | kHtml | kE2>(p, end);
    out.append(p, s);
    if (s == end) return end;
    if (*s == '"') {
      out += '"';
      return s + 1;
    }
    if (*s == '\\') {
      // An escape is kept as it is; its second byte may be a quote.
      const std::size_t length = end - s >= 2 ? 2 : 1;
      out.append(s, length);
      p = s + length;
      continue;
    }
    const std::size_t escaped = appendHtmlEscape(out, s, end);
    if (escaped == 0) out += *s;  // 0xE2 that starts another character
    p = s + (escaped == 0 ? 1 : escaped);
  }
}

}  // namespace

void appendCompact(std::string& out, std::string_view raw) {
  out.reserve(out.size() + raw.size());
  const char* p = raw.data();
  const char* const end = p + raw.size();
  while (p < end) {
    if (*p == '"') {
      p = copyString(out, p, end);
    } else if (detail::isWhiteSpace(*p)) {
      ++p;
    } else if (const std::size_t escaped = appendHtmlEscape(out, p, end); escaped != 0) {
      p += escaped;
    } else {
      out += *p++;
    }
  }
}

std::string compact(std::string_view raw) {
  std::string out;
  appendCompact(out, raw);
  return out;
}

}  // namespace tavrine::json
