// The rewrite of one cached-evaluation record of the feature-flag SDK: the
// record object's "data" member is a JSON string holding the evaluation
// document, and the interface-language switch sits at
//   document -> "layer_configs" -> "72216192" -> "value" -> "enable_i18n".
// Only the five objects on that path are rebuilt (members in name order);
// every other member keeps its content, compacted and HTML-escaped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "json/json.h"

namespace tavrine::local_storage {

inline constexpr std::string_view kLanguageLayer = "72216192";

// The new value bytes for a stored record (or, when it is absent, a minimal
// new record received at `nowMillis`) with "enable_i18n" set to true. A
// record that already holds the literal true comes back byte for byte. The
// error texts are internal: the caller replaces them.
Result<std::string> setChineseFlag(std::optional<std::string_view> stored, std::string_view stableId,
                                   std::int64_t nowMillis);
Result<std::string> setChineseFlag(std::optional<std::string_view> stored, std::string_view stableId);

// The member `name` of `parent` as an object: empty when absent; an error
// "invalid <name> object" when it is anything but an object.
Result<json::Fields> object(const json::Fields& parent, std::string_view name);

}  // namespace tavrine::local_storage
