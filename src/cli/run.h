// The run sequence: the whole job for one set of operands. Nothing on disk
// changes before the package check passes, and the configuration is written
// only when at least one Local Storage database was handled.
#pragma once

#include "common/error.h"
#include "common/operands.h"

namespace tavrine::cli {

inline constexpr std::string_view kNoCodexHomeText = "找不到 Codex 配置目录。";
inline constexpr std::string_view kCannotPrepareHomeText = "无法准备 Codex 配置目录。";
inline constexpr std::string_view kConfigTypeText = "Codex 配置文件类型异常，请检查 ~/.codex/config.toml。";
inline constexpr std::string_view kNoConfigForSetupText =
    "找不到 Codex 配置。请先打开官方 Codex 并完成 API 供应商配置。";
inline constexpr std::string_view kCannotCreateConfigText = "无法创建 Codex 配置文件。";
inline constexpr std::string_view kNoStoreText = "找不到 Codex 本地缓存。请先打开一次 Codex，再完全退出。";
inline constexpr std::string_view kCannotOpenStoreText =
    "无法打开 Codex 本地缓存。请确认已打开过 Codex，再从菜单完全退出后重试。";
inline constexpr std::string_view kStoreWriteFailedText = "语言偏好写入本地缓存失败。";

Result<void> apply(const Operands& operands, bool setup);

}  // namespace tavrine::cli
