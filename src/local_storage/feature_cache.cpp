#include "local_storage/feature_cache.h"

#include <regex>

#include "build_settings.h"
#include "json/json.h"
#include "local_storage/cached_evaluation.h"
#include "local_storage/record_keys.h"
#include "local_storage/value_codec.h"

namespace tavrine::local_storage {

namespace {

// Compiled once, when the program starts.
const std::regex kStableIdPattern("^[a-fA-F0-9]{8}(-[a-fA-F0-9]{4}){3}-[a-fA-F0-9]{12}$");

// The stable ID held by the record value: a JSON string that is a UUID.
Result<std::string> stableIdFrom(std::string_view value) {
  const auto text = decodeString(value);
  if (!text || !json::validate(*text) || json::kindOf(*text) != json::Kind::String)
    return fail(std::string(kUnrecognisedStoreText));
  const std::size_t begin = text->find('"');
  const std::size_t end = text->rfind('"');
  auto id = json::decodeString(std::string_view(*text).substr(begin, end - begin + 1));
  if (!id || !std::regex_match(*id, kStableIdPattern)) return fail(std::string(kUnrecognisedStoreText));
  return id;
}

}  // namespace

Result<WriteBatch> prepareLocale(const Store& store) {
  const std::string_view clientKey = settings::kStatsigClientKey;
  const auto stableIdValue = store.read(itemKey(stableIdItemName(clientKey)));
  if (!stableIdValue || !stableIdValue->has_value()) return fail(std::string(kNotInitialisedText));
  const auto stableId = stableIdFrom(**stableIdValue);
  if (!stableId) return std::unexpected(stableId.error());

  WriteBatch batch;
  for (const std::string& name : cachedEvaluationItemNames(clientKey, *stableId)) {
    std::string key = itemKey(name);
    const auto stored = store.read(key);
    if (!stored) return fail(std::string(kUnreadableCacheText));
    const std::optional<std::string_view> storedView =
        stored->has_value() ? std::optional<std::string_view>(**stored) : std::nullopt;
    auto rewritten = setChineseFlag(storedView, *stableId);
    if (!rewritten) return fail(std::string(kUnrecognisedCacheText));
    if (!stored->has_value() || *rewritten != **stored) batch.emplace_back(std::move(key), std::move(*rewritten));
  }
  return batch;
}

}  // namespace tavrine::local_storage
