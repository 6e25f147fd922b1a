// The setup action: confirm that the active model provider is the maker's
// model service with its model catalog, then write the locale and discovery
// edits into the user configuration layer (never by file path).
#pragma once

#include <string_view>

#include "codex_config/conversation.h"

namespace tavrine::codex_config {

inline constexpr std::string_view kCatalogNotEnabledError =
    "当前配置没有启用 Tavrine 模型目录。请先使用官网的一键导入 Codex。";
inline constexpr std::string_view kUserLayerUnconfirmedError =
    "无法确认 Codex 正在读取这份用户配置。请从原图标打开一次再退出。";

// The setup action, run through withCodexConfig. Its errors reach the user as they are.
Result<void> configureTavrine(const RequestFunction& request);

}  // namespace tavrine::codex_config
