// The feature-cache edit of one open database: read the installation's stable
// ID, then rewrite the four cached-evaluation records the app may use. The
// edit writes nothing itself; it returns the puts for the records that changed.
#pragma once

#include "common/error.h"
#include "local_storage/store.h"

namespace tavrine::local_storage {

inline constexpr std::string_view kNotInitialisedText =
    "Codex 尚未初始化本地语言缓存。请打开官方 Codex 一次，再完全退出后重试。";
inline constexpr std::string_view kUnrecognisedStoreText = "无法识别这份 Codex 本地缓存。";
inline constexpr std::string_view kUnreadableCacheText = "无法读取 Codex 本地语言缓存。";
inline constexpr std::string_view kUnrecognisedCacheText = "无法识别这份 Codex 语言缓存。";

// At most five point reads; the batch holds at most four puts.
Result<WriteBatch> prepareLocale(const Store& store);

}  // namespace tavrine::local_storage
