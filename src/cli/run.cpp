#include "cli/run.h"

#include <chrono>
#include <string>
#include <vector>

#include "codex_config/conversation.h"
#include "codex_config/model_discovery.h"
#include "codex_config/standard_action.h"
#include "common/backoff.h"
#include "local_storage/feature_cache.h"
#include "local_storage/store.h"
#include "local_storage/store_location.h"
#include "package_check/catalog_check.h"
#include "platform/files.h"
#include "platform/path.h"

namespace tavrine::cli {

namespace {

Result<void> failWith(std::string_view text) { return fail(std::string(text)); }

// Makes sure the Codex home exists and holds a usable config.toml.
Result<void> prepareCodexHome(const std::string& home, const std::string& configPath, bool setup) {
  if (!platform::isAbsolutePath(home)) return failWith(kNoCodexHomeText);
  if (!platform::createDirectories(home)) return failWith(kCannotPrepareHomeText);
  const auto type = platform::fileType(configPath, /*followLinks=*/false);
  if (!type) return {};  // cannot inspect (access denied, say): treat it as an existing file
  if (*type == platform::FileType::Missing) {
    if (setup) return failWith(kNoConfigForSetupText);
    if (!platform::createEmptyFile(configPath)) return failWith(kCannotCreateConfigText);
    return {};
  }
  if (*type != platform::FileType::Regular) return failWith(kConfigTypeText);
  return {};
}

// Codex writes config.toml by replacing it, which fails while another program
// holds the file without delete sharing, as a virus scanner may do for a
// moment after the file was created or changed. Waits a few seconds at most
// for such a hold to end; after that Codex is asked all the same, and its
// failure to write is the answer.
void waitWhileConfigHeld(const std::string& configPath) {
  constexpr std::chrono::milliseconds kHeldConfigWait{3000};
  Backoff backoff(std::chrono::steady_clock::now() + kHeldConfigWait, std::chrono::milliseconds{400});
  while (platform::isHeldAgainstReplacement(configPath) && backoff.wait()) {
  }
}

// The database directories that the ";"-separated store list names, in order.
std::vector<std::string> gatherStores(std::string_view storeList) {
  constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";
  std::vector<std::string> stores;
  std::size_t pos = 0;
  while (pos <= storeList.size()) {
    std::size_t end = storeList.find(';', pos);
    if (end == std::string_view::npos) end = storeList.size();
    std::string_view item = storeList.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t first = item.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) continue;
    item = item.substr(first, item.find_last_not_of(kWhiteSpace) - first + 1);
    for (std::string& store : local_storage::locateStorages(item)) stores.push_back(std::move(store));
  }
  return stores;
}

}  // namespace

Result<void> apply(const Operands& operands, bool setup) {
  if (auto checked = package_check::checkCatalog(operands.packageArchive); !checked) return checked;

  const std::string configPath = platform::joinPath(operands.codexHome, "config.toml");
  if (auto prepared = prepareCodexHome(operands.codexHome, configPath, setup); !prepared) return prepared;

  const std::vector<std::string> stores = gatherStores(operands.storeList);
  if (stores.empty()) return failWith(kNoStoreText);

  Error lastStoreError;
  int done = 0;
  // One wait for held files, shared by every store: a run whose stores stay
  // held ends a few seconds later, whatever their number.
  const auto retryUntil = std::chrono::steady_clock::now() + local_storage::kHeldStoreWait;
  for (const std::string& directory : stores) {
    auto store = local_storage::Store::open(directory, retryUntil);
    if (!store) {
      lastStoreError = Error{std::string(kCannotOpenStoreText)};
      continue;
    }
    auto batch = local_storage::prepareLocale(*store);
    if (!batch) {
      lastStoreError = std::move(batch.error());
      continue;  // the store closes as it goes out of scope
    }
    if (!batch->empty() && !store->write(*batch)) return failWith(kStoreWriteFailedText);
    ++done;
  }
  if (done == 0) return std::unexpected(std::move(lastStoreError));

  waitWhileConfigHeld(configPath);

  if (setup)
    return codex_config::withCodexConfig(operands.codexExecutable, operands.codexHome, codex_config::configureTavrine);
  return codex_config::writeLanguagePreference(operands.codexExecutable, operands.codexHome, configPath);
}

}  // namespace tavrine::cli
