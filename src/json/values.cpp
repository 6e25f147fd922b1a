// Whole-text checks on single values: validation, kind and integers.
#include <cstdint>
#include <string_view>

#include "json/json.h"
#include "json/scan.h"

namespace tavrine::json {

// Pulls events up to Event::End, because an error can still follow earlier good events; the
// reader's first error ends the loop and is handed on.
Result<void> validate(std::string_view text) {
  Reader reader(text);
  while (true) {
    auto event = reader.next();
    if (!event) return std::unexpected(std::move(event.error()));
    if (*event == Event::End) return {};
  }
}

// Judges by the first byte after white space alone. Number is the fallback, so empty text or any
// other first byte gives Number too; the answer is reliable only for validated text.
Kind kindOf(std::string_view raw) {
  const std::size_t pos = detail::skipWhiteSpace(raw.data(), 0, raw.size());
  switch (pos < raw.size() ? raw[pos] : '\0') {
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case '"': return Kind::String;
    case 't': return Kind::True;
    case 'f': return Kind::False;
    case 'n': return Kind::Null;
    default: return Kind::Number;
  }
}

// White space, a plus sign, fractions and exponents are refused; "-0" gives 0.
Result<std::int64_t> parseInt64(std::string_view raw) {
  const bool negative = !raw.empty() && raw[0] == '-';
  const std::string_view digits = raw.substr(negative ? 1 : 0);
  if (digits.empty() || (digits[0] == '0' && digits.size() > 1)) return fail("not a JSON integer");
  // Accumulate the magnitude unsigned; the negative range is one larger.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t value = 0;
  if (digits.size() < 19) {
    // Fewer than 19 digits always fit.
    for (const char c : digits) {
      if (c < '0' || c > '9') return fail("not a JSON integer");
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
  }
  for (const char c : digits) {
    if (c < '0' || c > '9') return fail("not a JSON integer");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so that value * 10 + digit never passes the limit or wraps. With
    // the limit 9223372036854775807 and value 922337203685477580, digit 7 gives a bound equal to
    // value and passes; digit 8 gives one less and fails.
    if (value > (limit - digit) / 10) return fail("integer out of range");
    value = value * 10 + digit;
  }
  // Two's complement: the magnitude 2^63 maps to INT64_MIN.
  return negative ? static_cast<std::int64_t>(~value + 1) : static_cast<std::int64_t>(value);
}

}  // namespace tavrine::json
