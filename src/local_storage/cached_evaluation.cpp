#include "local_storage/cached_evaluation.h"

#include <chrono>

#include "local_storage/value_codec.h"

namespace tavrine::local_storage {

namespace {

constexpr std::string_view kInvalidRecord = "invalid cached evaluation";

// The record object and its evaluation document, as views into the stored
// value and the texts the record owns.
struct Record {
  json::FieldViews object;
  json::FieldViews document;
  std::string decodedText;      // the stored text, when it needed decoding
  std::string documentText;     // the decoded "data" string
  std::string stableIdLiteral;  // a new record's "stableID"
  std::string receivedAt;       // a new record's "receivedAt"
};

Result<void> readRecord(std::string_view stored, Record& record) {
  const auto invalid = [] { return fail(std::string(kInvalidRecord)); };
  auto text = decodeStringView(stored, record.decodedText);
  if (!text) return invalid();
  // The "data" string is decoded by the pass that checks the record.
  std::optional<std::string> documentText;
  auto object = json::parseFieldViews(*text, "data", documentText);
  if (!object || !documentText) return invalid();
  record.object = std::move(*object);
  record.documentText = std::move(*documentText);
  auto document = json::parseFieldViews(record.documentText);
  if (!document) return invalid();
  record.document = std::move(*document);
  return {};
}

void newRecord(std::string_view stableId, std::int64_t nowMillis, Record& record) {
  record.stableIdLiteral = json::quote(stableId);
  record.receivedAt = std::to_string(nowMillis);
  record.object = {{"source", "\"Cache\""}, {"receivedAt", record.receivedAt}, {"stableID", record.stableIdLiteral}};
  record.document = {{"has_updates", "true"}, {"feature_gates", "[]"}, {"dynamic_configs", "[]"}};
}

template <class AnyFields, class Parse>
Result<AnyFields> objectMember(const AnyFields& parent, std::string_view name, Parse parse) {
  const auto member = parent.find(name);
  if (member == parent.end()) return AnyFields{};
  if (json::kindOf(member->second) == json::Kind::Object) {
    if (auto fields = parse(member->second)) return fields;
  }
  return fail("invalid " + std::string(name) + " object");
}

Result<json::FieldViews> object(const json::FieldViews& parent, std::string_view name) {
  return objectMember(parent, name, [](std::string_view text) { return json::parseFieldViews(text); });
}

std::string objectText(const json::FieldViews& fields) {
  std::string text;
  json::appendObject(text, fields);
  return text;
}

// The stored value of the record object's text. Its "data" is the document's
// text as a string literal, written straight from the document's members;
// being a literal that quote() wrote, compaction would leave it as it is. The
// text is written after the Latin-1 tag, which mostly leaves it encoded.
std::string writeRecord(const Record& record, std::size_t expectedSize) {
  std::string text(1, kLatin1Tag);
  text.reserve(expectedSize + expectedSize / 8 + 64);
  text += '{';
  for (const auto& [name, raw] : record.object) {
    if (text.size() > 2) text += ',';
    json::appendQuoted(text, name);
    text += ':';
    if (name == "data") {
      json::appendQuotedObject(text, record.document);
    } else {
      json::appendCompact(text, raw);
    }
  }
  text += '}';
  finishEncoding(text);
  return text;
}

}  // namespace

Result<json::Fields> object(const json::Fields& parent, std::string_view name) {
  return objectMember(parent, name, json::parseFields);
}

Result<std::string> setChineseFlag(std::optional<std::string_view> stored, std::string_view stableId,
                                   std::int64_t nowMillis) {
  Record record;
  if (stored) {
    if (auto read = readRecord(*stored, record); !read) return std::unexpected(read.error());
  } else {
    newRecord(stableId, nowMillis, record);
  }

  auto layers = object(record.document, "layer_configs");
  if (!layers) return std::unexpected(layers.error());
  auto layer = object(*layers, kLanguageLayer);
  if (!layer) return std::unexpected(layer.error());
  auto value = object(*layer, "value");
  if (!value) return std::unexpected(value.error());

  if (const auto flag = value->find("enable_i18n"); stored && flag != value->end() && flag->second == "true")
    return std::string(*stored);

  // The path is written back from the inside out; each rebuilt text is the
  // new member of the object around it, which the views then point to.
  (*value)["enable_i18n"] = "true";
  const std::string valueText = objectText(*value);
  (*layer)["value"] = valueText;
  const std::string layerText = objectText(*layer);
  (*layers)[std::string(kLanguageLayer)] = layerText;
  const std::string layersText = objectText(*layers);
  record.document["layer_configs"] = layersText;
  record.object["data"] = {};
  return writeRecord(record, stored ? stored->size() : 0);
}

Result<std::string> setChineseFlag(std::optional<std::string_view> stored, std::string_view stableId) {
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return setChineseFlag(stored, stableId, now.count());
}

}  // namespace tavrine::local_storage
