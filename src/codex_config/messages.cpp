#include "codex_config/messages.h"

#include "json/json.h"

namespace tavrine::codex_config::messages {
namespace {

constexpr std::string_view kClientName = "tavrine_setup";
constexpr std::string_view kClientVersion = "1.1.0";

json::Fields editFields(Edit edit) {
  json::Fields fields;
  fields["mergeStrategy"] = json::quote("upsert");
  switch (edit) {
    case Edit::Locale:
      fields["keyPath"] = json::quote("desktop.localeOverride");
      fields["value"] = json::quote("zh-CN");
      break;
    case Edit::Discovery:
      fields["keyPath"] = json::quote("features.api_key_model_discovery");
      fields["value"] = "true";
      break;
  }
  return fields;
}

}  // namespace

std::string request(std::optional<std::int64_t> id, std::string_view method, std::optional<std::string_view> params) {
  json::Fields fields;
  if (id) fields["id"] = std::to_string(*id);
  fields["method"] = json::quote(method);
  if (params) fields["params"] = std::string(*params);
  return json::writeObject(fields);
}

std::optional<Response> parseResponse(std::string_view line) {
  auto fields = json::parseFields(line);
  if (!fields) return std::nullopt;
  const auto id = fields->find("id");
  if (id == fields->end()) return std::nullopt;
  auto number = json::parseInt64(id->second);
  if (!number) return std::nullopt;
  Response response;
  response.id = *number;
  if (auto result = fields->find("result"); result != fields->end()) response.result = std::move(result->second);
  response.hasError = fields->contains("error");
  return response;
}

std::string initializeParams() {
  const json::Fields clientInfo{{"name", json::quote(kClientName)}, {"version", json::quote(kClientVersion)}};
  return json::writeObject({{"clientInfo", json::writeObject(clientInfo)}});
}

std::string readParams() { return json::writeObject({{"includeLayers", "true"}}); }

std::string batchWriteParams(std::span<const Edit> edits, std::string_view expectedVersion) {
  std::string list = "[";
  for (const Edit edit : edits) {
    if (list.size() > 1) list += ',';
    list += json::writeObject(editFields(edit));
  }
  list += ']';
  return json::writeObject({{"edits", std::move(list)}, {"expectedVersion", json::quote(expectedVersion)}});
}

std::string valueWriteParams(Edit edit, std::string_view filePath) {
  json::Fields fields = editFields(edit);
  fields["filePath"] = json::quote(filePath);
  return json::writeObject(fields);
}

}  // namespace tavrine::codex_config::messages
