#include "codex_config/standard_action.h"

#include <string>

#include "codex_config/config_requests.h"

namespace tavrine::codex_config {

Result<void> writeLocaleAndDiscovery(const RequestFunction& request, std::string_view configPath) {
  // A failed read is no error here: the writes by file path follow instead.
  if (auto config = readConfig(request); config)
    if (const ConfigLayer* layer = userLayer(*config)) return writeBatch(request, *layer);
  if (auto locale = writeByPath(request, messages::Edit::Locale, configPath); !locale) return locale;
  return writeByPath(request, messages::Edit::Discovery, configPath);
}

Result<void> writeLanguagePreference(std::string_view codexExecutable, std::string_view codexHome,
                                     std::string_view configPath) {
  return writeLanguagePreference(codexExecutable, codexHome, configPath, ConversationOptions{});
}

Result<void> writeLanguagePreference(std::string_view codexExecutable, std::string_view codexHome,
                                     std::string_view configPath, const ConversationOptions& options) {
  const Action action = [configPath](const RequestFunction& request) {
    return writeLocaleAndDiscovery(request, configPath);
  };
  if (!withCodexConfig(codexExecutable, codexHome, action, options)) return fail(std::string(kLanguagePreferenceError));
  return {};
}

}  // namespace tavrine::codex_config
