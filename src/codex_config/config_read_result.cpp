#include "codex_config/config_read_result.h"

#include <functional>

#include "json/json.h"

namespace tavrine::codex_config {
namespace {

using json::Kind;

std::unexpected<Error> wrongShape(std::string_view what) {
  return fail("config/read: unexpected " + std::string(what));
}

bool isNull(std::string_view raw) { return json::kindOf(raw) == Kind::Null; }

Result<void> readString(std::string_view raw, std::string& out) {
  if (isNull(raw)) return {};
  if (json::kindOf(raw) != Kind::String) return wrongShape("non-string value");
  auto text = json::decodeString(raw);
  if (!text) return std::unexpected(text.error());
  out = std::move(*text);
  return {};
}

// Walks an object member by member; null is an empty object.
Result<void> readObject(std::string_view raw, const json::MemberVisitor& visit) {
  if (isNull(raw)) return {};
  if (json::kindOf(raw) != Kind::Object) return wrongShape("non-object value");
  return json::forEachMember(raw, visit);
}

// Walks an array element by element; null is an empty array.
Result<void> readArray(std::string_view raw, const std::function<Result<void>(std::string_view)>& visit) {
  if (isNull(raw)) return {};
  if (json::kindOf(raw) != Kind::Array) return wrongShape("non-array value");
  json::Reader reader(raw);
  if (!reader.next()) return wrongShape("array");  // ArrayStart
  for (;;) {
    auto event = reader.next();
    if (!event) return std::unexpected(event.error());
    if (*event == json::Event::ArrayEnd) return {};
    auto element = reader.finishValue(*event);
    if (!element) return std::unexpected(element.error());
    if (auto visited = visit(*element); !visited) return visited;
  }
}

Result<void> readProvider(std::string_view raw, ModelProvider& provider) {
  return readObject(raw, [&](std::string_view name, std::string_view value) -> Result<void> {
    if (name == "base_url") return readString(value, provider.baseUrl);
    if (name == "model_catalog_url") return readString(value, provider.modelCatalogUrl);
    return {};
  });
}

Result<void> readConfig(std::string_view raw, CodexDiscoveryConfig& config) {
  return readObject(raw, [&](std::string_view name, std::string_view value) -> Result<void> {
    if (name == "model_provider") return readString(value, config.modelProvider);
    if (name == "model_providers")
      return readObject(value, [&](std::string_view provider, std::string_view entry) {
        ModelProvider decoded;
        if (auto read = readProvider(entry, decoded); !read) return read;
        config.modelProviders[std::string(provider)] = std::move(decoded);
        return Result<void>{};
      });
    return {};
  });
}

Result<void> readFeatures(std::string_view raw, std::map<std::string, bool>& features) {
  return readObject(raw, [&](std::string_view name, std::string_view value) -> Result<void> {
    const Kind kind = json::kindOf(value);
    if (kind != Kind::True && kind != Kind::False && kind != Kind::Null) return wrongShape("non-boolean feature");
    features[std::string(name)] = kind == Kind::True;
    return {};
  });
}

Result<void> readLayer(std::string_view raw, ConfigLayer& layer) {
  return readObject(raw, [&](std::string_view name, std::string_view value) -> Result<void> {
    if (name == "name")
      return readObject(value, [&](std::string_view member, std::string_view text) -> Result<void> {
        if (member == "type") return readString(text, layer.type);
        if (member == "profile") return readString(text, layer.profile);
        return {};
      });
    if (name == "version") return readString(value, layer.version);
    if (name == "disabledReason") return readString(value, layer.disabledReason);
    if (name == "config")
      return readObject(value, [&](std::string_view member, std::string_view text) -> Result<void> {
        if (member == "features") return readFeatures(text, layer.features);
        return {};
      });
    return {};
  });
}

}  // namespace

Result<CodexDiscoveryConfig> decodeDiscoveryConfig(std::string_view result) {
  if (auto valid = json::validate(result); !valid) return std::unexpected(valid.error());
  CodexDiscoveryConfig config;
  auto read = readObject(result, [&](std::string_view name, std::string_view value) -> Result<void> {
    if (name == "config") return readConfig(value, config);
    if (name == "layers") {
      config.layers.clear();  // a repeated member counts once, as its last occurrence
      return readArray(value, [&](std::string_view element) {
        ConfigLayer layer;
        if (auto decoded = readLayer(element, layer); !decoded) return decoded;
        config.layers.push_back(std::move(layer));
        return Result<void>{};
      });
    }
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return config;
}

const ConfigLayer* userLayer(const CodexDiscoveryConfig& config) {
  for (const ConfigLayer& layer : config.layers)
    if (layer.type == "user" && layer.profile.empty() && layer.disabledReason.empty() && !layer.version.empty())
      return &layer;
  return nullptr;
}

}  // namespace tavrine::codex_config
