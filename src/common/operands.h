// The four operands of a run, in their fixed order.
#pragma once

#include <string>

namespace tavrine {

struct Operands {
  std::string packageArchive;   // the app's "app.asar"
  std::string storeList;        // profile directories separated by ";"
  std::string codexExecutable;  // the Codex executable started as app-server
  std::string codexHome;        // the directory of the user's config.toml
};

}  // namespace tavrine
