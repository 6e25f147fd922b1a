#include "codex_config/config_requests.h"

#include <vector>

namespace tavrine::codex_config {

Result<CodexDiscoveryConfig> readConfig(const RequestFunction& request) {
  CodexDiscoveryConfig config;
  auto read = request("config/read", messages::readParams(), [&config](std::string_view result) -> Result<void> {
    auto decoded = decodeDiscoveryConfig(result);
    if (!decoded) return std::unexpected(decoded.error());
    config = std::move(*decoded);
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return config;
}

Result<void> writeBatch(const RequestFunction& request, const ConfigLayer& layer) {
  std::vector<messages::Edit> edits{messages::Edit::Locale};
  const auto feature = layer.features.find("api_key_model_discovery");
  if (feature == layer.features.end() || !feature->second) edits.push_back(messages::Edit::Discovery);
  return request("config/batchWrite", messages::batchWriteParams(edits, layer.version), {});
}

Result<void> writeByPath(const RequestFunction& request, messages::Edit edit, std::string_view configPath) {
  return request("config/value/write", messages::valueWriteParams(edit, configPath), {});
}

}  // namespace tavrine::codex_config
