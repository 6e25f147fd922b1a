// The standard action and the conversation that runs it: store
// "desktop.localeOverride" = "zh-CN" and "features.api_key_model_discovery" =
// true through Codex, into the user configuration layer when Codex reports
// one, otherwise by file path.
#pragma once

#include <string_view>

#include "codex_config/conversation.h"

namespace tavrine::codex_config {

inline constexpr std::string_view kLanguagePreferenceError =
    "无法通过官方 Codex 保存语言偏好与模型发现设置，请确认客户端已完全退出。";

// The standard action: "config/read"; then "config/batchWrite" into the user
// layer, or, when the read failed or no layer qualifies, the locale edit and
// the discovery edit as two "config/value/write" requests on `configPath`.
Result<void> writeLocaleAndDiscovery(const RequestFunction& request, std::string_view configPath);

// Runs the standard action in a conversation; any failure becomes kLanguagePreferenceError.
Result<void> writeLanguagePreference(std::string_view codexExecutable, std::string_view codexHome,
                                     std::string_view configPath);
Result<void> writeLanguagePreference(std::string_view codexExecutable, std::string_view codexHome,
                                     std::string_view configPath, const ConversationOptions& options);

}  // namespace tavrine::codex_config
