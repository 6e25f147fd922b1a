// The package locale check: does the installed app's package archive
// ("app.asar") carry a usable Simplified Chinese catalog among its web
// view's locale assets? Reads only.
#pragma once

#include <string_view>

#include "common/error.h"

namespace tavrine::package_check {

inline constexpr std::string_view kNoCatalogText =
    "这版 Codex 未包含内置简体中文词库，请下载 Tavrine 下载页提供的最新安装包。";

// Succeeds when the archive's header decodes cleanly and a zh-CN catalog
// under webview/assets/locales has a plausible size and its first 32 bytes lie
// inside the archive. Every failure, whatever its cause, is kNoCatalogText.
Result<void> checkCatalog(std::string_view packageArchivePath);

}  // namespace tavrine::package_check
