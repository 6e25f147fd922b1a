// Invariants of the cached-evaluation rewrite on any stored value: it never
// crashes; it fails with one of its own texts, or its output decodes to a
// record whose document holds enable_i18n = true in layer 72216192, applying
// it again changes nothing, a record already set comes back byte for byte,
// and every member off the path to the switch keeps its content (compacted).
//
// Input convention of the harness: a first byte 0x02 (not a value tag) means
// "the rest is the evaluation document": it is wrapped into a record so that
// mutations reach the document's structure directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "local_storage/cached_evaluation.h"
#include "local_storage/value_codec.h"
#include "properties/violation.h"

namespace tavrine::fuzzing {
namespace cached_detail {

inline constexpr std::string_view kStableId = "0b3c8a8e-1f2d-4c5e-9a7b-6d5e4f3a2b1c";
inline constexpr std::int64_t kNow = 1700000000000;
inline constexpr char kDocumentMode = '\x02';

// The five objects on the path to the switch, as far as they exist.
struct Path {
  json::Fields record, document, layers, layer, value;
  bool complete = false;
};

inline Path walk(std::string_view stored) {
  Path path;
  const auto text = local_storage::decodeString(stored);
  if (!text) return path;
  auto record = json::parseFields(*text);
  if (!record) return path;
  path.record = std::move(*record);
  const auto data = path.record.find("data");
  if (data == path.record.end()) return path;
  const auto documentText = json::decodeString(data->second);
  if (!documentText) return path;
  auto document = json::parseFields(*documentText);
  if (!document) return path;
  path.document = std::move(*document);
  auto layers = local_storage::object(path.document, "layer_configs");
  if (!layers) return path;
  path.layers = std::move(*layers);
  auto layer = local_storage::object(path.layers, local_storage::kLanguageLayer);
  if (!layer) return path;
  path.layer = std::move(*layer);
  auto value = local_storage::object(path.layer, "value");
  if (!value) return path;
  path.value = std::move(*value);
  path.complete = true;
  return path;
}

inline bool flagSet(const Path& path) {
  const auto flag = path.value.find("enable_i18n");
  return path.complete && flag != path.value.end() && flag->second == "true";
}

// Every member of `before` other than `except` is in `after` with its compacted text, and nothing else is.
inline Violation siblingsKept(const json::Fields& before, const json::Fields& after, std::string_view except,
                              std::string_view level) {
  for (const auto& [name, raw] : before) {
    if (name == except) continue;
    const auto it = after.find(name);
    if (it == after.end()) return "member " + shown(name) + " of " + std::string(level) + " was lost";
    if (it->second != json::compact(raw)) return "member " + shown(name) + " of " + std::string(level) + " changed";
  }
  for (const auto& [name, raw] : after)
    if (name != except && !before.contains(name)) return "member " + shown(name) + " appeared in " + std::string(level);
  if (!after.contains(except)) return "the rewrite lost " + std::string(except) + " in " + std::string(level);
  return std::nullopt;
}

// The rewrite as its steps read, one whole object after another: each level
// parsed into fields, the path rebuilt with writeObject, the document quoted,
// the record written and encoded. The rewrite must give these bytes.
inline Result<std::string> referenceRewrite(std::optional<std::string_view> stored, std::string_view stableId,
                                            std::int64_t now) {
  const auto invalid = [] { return fail("invalid cached evaluation"); };
  json::Fields record;
  json::Fields document;
  if (stored) {
    const auto text = local_storage::decodeString(*stored);
    if (!text) return invalid();
    auto object = json::parseFields(*text);
    if (!object) return invalid();
    record = std::move(*object);
    const auto data = record.find("data");
    if (data == record.end()) return invalid();
    const auto documentText = json::decodeString(data->second);
    if (!documentText) return invalid();
    auto parsed = json::parseFields(*documentText);
    if (!parsed) return invalid();
    document = std::move(*parsed);
  } else {
    record = {{"source", json::quote("Cache")}, {"receivedAt", std::to_string(now)}, {"stableID", json::quote(stableId)}};
    document = {{"has_updates", "true"}, {"feature_gates", "[]"}, {"dynamic_configs", "[]"}};
  }
  auto layers = local_storage::object(document, "layer_configs");
  if (!layers) return std::unexpected(layers.error());
  auto layer = local_storage::object(*layers, local_storage::kLanguageLayer);
  if (!layer) return std::unexpected(layer.error());
  auto value = local_storage::object(*layer, "value");
  if (!value) return std::unexpected(value.error());
  if (const auto flag = value->find("enable_i18n"); stored && flag != value->end() && flag->second == "true")
    return std::string(*stored);
  (*value)["enable_i18n"] = "true";
  (*layer)["value"] = json::writeObject(*value);
  (*layers)[std::string(local_storage::kLanguageLayer)] = json::writeObject(*layer);
  document["layer_configs"] = json::writeObject(*layers);
  record["data"] = json::quote(json::writeObject(document));
  return local_storage::encodeString(json::writeObject(record));
}

inline Violation sameAsReference(const Result<std::string>& out, std::optional<std::string_view> stored,
                                 std::string_view stableId) {
  const auto reference = referenceRewrite(stored, stableId, kNow);
  if (out.has_value() != reference.has_value()) return std::string("the rewrite and the reference disagree on failing");
  if (!out) {
    if (out.error().text != reference.error().text)
      return "failure text " + shown(out.error().text) + " where the reference says " + shown(reference.error().text);
    return std::nullopt;
  }
  if (*out != *reference) return "the rewrite wrote " + shown(*out) + " where the reference writes " + shown(*reference);
  return std::nullopt;
}

inline Violation checkRewrite(std::string_view stored) {
  auto out = local_storage::setChineseFlag(stored, kStableId, kNow);
  if (auto v = sameAsReference(out, stored, kStableId)) return v;
  const Path before = walk(stored);
  if (!out) {
    const std::string& why = out.error().text;
    if (why != "invalid cached evaluation" && why != "invalid layer_configs object" && why != "invalid 72216192 object" &&
        why != "invalid value object")
      return "unexpected rewrite text: " + why;
    if (before.complete) return "the rewrite refused a record whose path is sound: " + why;
    return std::nullopt;
  }
  if (!before.complete) return std::string("the rewrite accepted a record whose path is broken");
  const Path after = walk(*out);
  if (!flagSet(after)) return "the output does not hold the switch: " + shown(*out);
  auto twice = local_storage::setChineseFlag(*out, kStableId, kNow + 1);
  if (!twice || *twice != *out) return std::string("applying the rewrite twice changed the value");
  if (flagSet(before)) {
    if (*out != stored) return std::string("a record already set did not come back byte for byte");
    return std::nullopt;
  }
  if (auto v = siblingsKept(before.record, after.record, "data", "the record")) return v;
  if (auto v = siblingsKept(before.document, after.document, "layer_configs", "the document")) return v;
  if (auto v = siblingsKept(before.layers, after.layers, local_storage::kLanguageLayer, "layer_configs")) return v;
  if (auto v = siblingsKept(before.layer, after.layer, "value", "the layer")) return v;
  if (auto v = siblingsKept(before.value, after.value, "enable_i18n", "the value")) return v;
  return std::nullopt;
}

// A new record for any stable ID text (the caller validates real ones).
inline Violation checkNewRecord(std::string_view stableId) {
  auto out = local_storage::setChineseFlag(std::nullopt, stableId, kNow);
  if (!out) return std::string("creating a record failed");
  if (auto v = sameAsReference(out, std::nullopt, stableId)) return v;
  const Path path = walk(*out);
  if (!flagSet(path)) return std::string("a new record does not hold the switch");
  const auto id = path.record.find("stableID");
  if (id == path.record.end() || !holds(json::decodeString(id->second), normalisedUtf8(stableId)))
    return "a new record lost its stable ID " + shown(stableId);
  const auto at = path.record.find("receivedAt");
  if (at == path.record.end() || at->second != std::to_string(kNow)) return std::string("a new record lost its time");
  return std::nullopt;
}

}  // namespace cached_detail

inline Violation checkCachedEvaluation(std::string_view input) {
  using namespace cached_detail;
  if (auto v = checkNewRecord(input)) return v;
  if (!input.empty() && input.front() == kDocumentMode) {
    const std::string record = "{\"source\":\"Network\",\"data\":" + json::quote(input.substr(1)) + ",\"receivedAt\":1}";
    return checkRewrite(local_storage::encodeString(record));
  }
  return checkRewrite(input);
}

}  // namespace tavrine::fuzzing
