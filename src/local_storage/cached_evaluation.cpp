#include "local_storage/cached_evaluation.h"

#include <chrono>

#include "local_storage/value_codec.h"

namespace tavrine::local_storage {

namespace {

constexpr std::string_view kInvalidRecord = "invalid cached evaluation";

struct Record {
  json::Fields object;
  json::Fields document;
};

Result<Record> readRecord(std::string_view stored) {
  const auto invalid = [] { return fail(std::string(kInvalidRecord)); };
  const auto text = decodeString(stored);
  if (!text) return invalid();
  auto object = json::parseFields(*text);
  if (!object) return invalid();
  const auto data = object->find("data");
  if (data == object->end()) return invalid();
  const auto documentText = json::decodeString(data->second);
  if (!documentText) return invalid();
  auto document = json::parseFields(*documentText);
  if (!document) return invalid();
  return Record{std::move(*object), std::move(*document)};
}

Record newRecord(std::string_view stableId, std::int64_t nowMillis) {
  return Record{
      json::Fields{{"source", json::quote("Cache")},
                   {"receivedAt", std::to_string(nowMillis)},
                   {"stableID", json::quote(stableId)}},
      json::Fields{{"has_updates", "true"}, {"feature_gates", "[]"}, {"dynamic_configs", "[]"}},
  };
}

}  // namespace

Result<json::Fields> object(const json::Fields& parent, std::string_view name) {
  const auto member = parent.find(name);
  if (member == parent.end()) return json::Fields{};
  if (json::kindOf(member->second) == json::Kind::Object) {
    if (auto fields = json::parseFields(member->second)) return fields;
  }
  return fail("invalid " + std::string(name) + " object");
}

Result<std::string> setChineseFlag(std::optional<std::string_view> stored, std::string_view stableId,
                                   std::int64_t nowMillis) {
  auto record = stored ? readRecord(*stored) : Result<Record>(newRecord(stableId, nowMillis));
  if (!record) return std::unexpected(record.error());

  auto layers = object(record->document, "layer_configs");
  if (!layers) return std::unexpected(layers.error());
  auto layer = object(*layers, kLanguageLayer);
  if (!layer) return std::unexpected(layer.error());
  auto value = object(*layer, "value");
  if (!value) return std::unexpected(value.error());

  if (const auto flag = value->find("enable_i18n"); stored && flag != value->end() && flag->second == "true")
    return std::string(*stored);

  (*value)["enable_i18n"] = "true";
  (*layer)["value"] = json::writeObject(*value);
  (*layers)[std::string(kLanguageLayer)] = json::writeObject(*layer);
  record->document["layer_configs"] = json::writeObject(*layers);
  record->object["data"] = json::quote(json::writeObject(record->document));
  return encodeString(json::writeObject(record->object));
}

Result<std::string> setChineseFlag(std::optional<std::string_view> stored, std::string_view stableId) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return setChineseFlag(stored, stableId, now.count());
}

}  // namespace tavrine::local_storage
