// codexDiscoveryConfig: what the actions need of the result of "config/read".
// Decoding is strict: a member of the wrong JSON type anywhere fails, while
// absent members and null read as empty. Other members are ignored.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tavrine::codex_config {

struct ModelProvider {
  std::string baseUrl;          // "base_url"
  std::string modelCatalogUrl;  // "model_catalog_url"
};

struct ConfigLayer {
  std::string type;                      // "name"."type"
  std::string profile;                   // "name"."profile"
  std::string version;                   // "version"
  std::string disabledReason;            // "disabledReason"
  std::map<std::string, bool> features;  // "config"."features"
};

struct CodexDiscoveryConfig {
  std::string modelProvider;                            // "config"."model_provider"
  std::map<std::string, ModelProvider> modelProviders;  // "config"."model_providers"
  std::vector<ConfigLayer> layers;                      // "layers", in Codex's order
};

Result<CodexDiscoveryConfig> decodeDiscoveryConfig(std::string_view result);

// The first layer of type "user" without a profile or a disabled reason and
// with a version; nothing when no layer qualifies.
const ConfigLayer* userLayer(const CodexDiscoveryConfig& config);

}  // namespace tavrine::codex_config
