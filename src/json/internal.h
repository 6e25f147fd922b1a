// Helpers shared by the files of the JSON layer. Internal to src/json.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"
#include "json/reader.h"

namespace tavrine::json {

// Lets readMembers() see how far a member visitor has read.
struct ReaderAccess {
  static std::size_t depth(const Reader& reader);
  // Brings the reader to the end of the current member's value whatever the
  // visitor did with it: skips a value left unread, finishes one partly read,
  // and fails when the visitor read beyond it. `before` is tokenEnd() right
  // after the member name, `depth` the nesting of the enclosing object.
  static Result<void> finishMember(Reader& reader, std::size_t depth, std::size_t before);
};

namespace detail {

// Decodes the body of a string literal starting after its opening quote and
// appends it to `out`. Returns the position of the closing quote, or nullptr
// when the text is not a valid string body.
const char* decodeBody(std::string& out, const char* p, const char* end);

}  // namespace detail
}  // namespace tavrine::json
