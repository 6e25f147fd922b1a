// Runs of the run sequence (`apply`) on sample installations, and the texts a
// run may end with when a store is damaged or cannot be written.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "cli/run.h"
#include "local_storage/feature_cache.h"
#include "reliability/store_fixture.h"

namespace tavrine::test {

// Two of the lines a run over a store may end with, as users read them.
inline constexpr std::string_view kSaysCannotOpen =
    "无法打开 Codex 本地缓存。请确认已打开过 Codex，再从菜单完全退出后重试。";
inline constexpr std::string_view kSaysWriteFailed = "语言偏好写入本地缓存失败。";

// Every way a run over one store may end; "" is success.
inline constexpr std::array<std::string_view, 7> kStoreOutcomes = {
    "",
    kSaysCannotOpen,
    kSaysWriteFailed,
    "Codex 尚未初始化本地语言缓存。请打开官方 Codex 一次，再完全退出后重试。",
    "无法识别这份 Codex 本地缓存。",
    "无法读取 Codex 本地语言缓存。",
    "无法识别这份 Codex 语言缓存。",
};

inline bool isStoreOutcome(std::string_view text) {
  return std::find(kStoreOutcomes.begin(), kStoreOutcomes.end(), text) != kStoreOutcomes.end();
}

// `apply` in the standard mode on the sample, with the fake app-server as Codex; "" on success.
inline std::string applyOn(const SampleInstallation& sample, const std::string& storeList) {
  const auto result = cli::apply({sample.asar(), storeList, TAVRINE_FAKE_APP_SERVER, sample.home()}, /*setup=*/false);
  return result ? std::string() : result.error().text;
}

// Outcome counts for the closing summary of a test.
class Tally {
 public:
  void add(std::string_view text) { ++counts_[text.empty() ? std::string("success") : std::string(text)]; }
  int runs() const {
    int n = 0;
    for (const auto& [text, count] : counts_) n += count;
    return n;
  }
  std::string summary() const {
    std::string out;
    for (const auto& [text, count] : counts_) out += "  " + std::to_string(count) + " x " + text + "\n";
    return out;
  }

 private:
  std::map<std::string, int> counts_;
};

}  // namespace tavrine::test
