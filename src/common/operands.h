// The four operands of a run, in their fixed order.
#pragma once

#include <string>
#include <string_view>

namespace tavrine {

struct Operands {
  std::string packageArchive;   // the app's "app.asar"
  std::string storeList;        // profile directories separated by ";"
  std::string codexExecutable;  // the Codex executable started as app-server
  std::string codexHome;        // the directory of the user's config.toml
};

// The line for a start without the operands that the launchers give: a wrong
// count, or none on a host without installation discovery.
inline constexpr std::string_view kUseLauncherText = "请通过压缩包里的中文脚本运行。";

}  // namespace tavrine
