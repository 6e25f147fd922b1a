#include "local_storage/feature_cache.h"

#include <optional>
#include <regex>
#include <vector>

#include "build_settings.h"
#include "common/side_by_side.h"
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

  // Each record is read and rewritten by itself, side by side with the others:
  // the rewrites of large records are most of an edit's time. The first record
  // that fails, in their order, decides the failure, as if one went after another.
  struct Outcome {
    std::string key;
    std::optional<std::string> put;  // the new value, when it differs
    std::string_view failure;
  };
  const std::vector<std::string> names = cachedEvaluationItemNames(clientKey, *stableId);
  std::vector<Outcome> outcomes(names.size());
  runSideBySide(names.size(), [&](std::size_t i) {
    Outcome& outcome = outcomes[i];
    outcome.key = itemKey(names[i]);
    const auto stored = store.read(outcome.key);
    if (!stored) {
      outcome.failure = kUnreadableCacheText;
      return;
    }
    const std::optional<std::string_view> storedView =
        stored->has_value() ? std::optional<std::string_view>(**stored) : std::nullopt;
    auto rewritten = setChineseFlag(storedView, *stableId);
    if (!rewritten) {
      outcome.failure = kUnrecognisedCacheText;
      return;
    }
    if (!stored->has_value() || *rewritten != **stored) outcome.put = std::move(*rewritten);
  });

  WriteBatch batch;
  for (Outcome& outcome : outcomes) {
    if (!outcome.failure.empty()) return fail(std::string(outcome.failure));
    if (outcome.put) batch.emplace_back(std::move(outcome.key), std::move(*outcome.put));
  }
  return batch;
}

}  // namespace tavrine::local_storage
