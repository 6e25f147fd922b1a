#include "codex_config/model_discovery.h"

#include <algorithm>
#include <string>

#include "build_settings.h"
#include "codex_config/config_requests.h"

namespace tavrine::codex_config {
namespace {

constexpr std::string_view kCatalogPath = "/desktop/codex/models";

std::string_view withoutTrailingSlashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

bool acceptedCatalog(const ModelProvider& provider) {
  const std::string_view base = withoutTrailingSlashes(provider.baseUrl);
  if (std::ranges::find(settings::kAcceptedBaseUrls, base) == settings::kAcceptedBaseUrls.end()) return false;
  return withoutTrailingSlashes(provider.modelCatalogUrl) == std::string(base) + std::string(kCatalogPath);
}

}  // namespace

Result<void> configureTavrine(const RequestFunction& request) {
  auto config = readConfig(request);
  if (!config) return std::unexpected(config.error());
  ModelProvider provider;  // a provider without an entry has empty URLs
  if (auto entry = config->modelProviders.find(config->modelProvider); entry != config->modelProviders.end())
    provider = entry->second;
  if (!acceptedCatalog(provider)) return fail(std::string(kCatalogNotEnabledError));
  const ConfigLayer* layer = userLayer(*config);
  if (layer == nullptr) return fail(std::string(kUserLayerUnconfirmedError));
  return writeBatch(request, *layer);
}

}  // namespace tavrine::codex_config
