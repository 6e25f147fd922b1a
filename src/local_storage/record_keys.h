// The names of the feature-flag SDK's records in the app's Local Storage.
//
// Key layout: "_" + origin + 0x00 + 0x01 (Latin-1 tag) + item name. The app's
// origin is "app://-". The SDK names its items with a 31-multiplier hash of
// the client key and, for cached evaluations, of the user identity:
//   "statsig.stable_id." + hash("k:" + client key)
//   "statsig.cached.evaluations." + hash("uid:" + user ID + "|cids:" + custom IDs + "|k:" + client key)
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrine::local_storage {

// h = h * 31 + byte, modulo 2^32, in decimal.
std::string storageHash(std::string_view text);

// The full LevelDB key of a Local Storage item of the app's origin.
std::string itemKey(std::string_view itemName);

std::string stableIdItemName(std::string_view clientKey);

// The four cached-evaluation item names the app may use for a stable ID, in
// order: user IDs "" and "ua-" + ID, each with the two custom-ID texts.
std::vector<std::string> cachedEvaluationItemNames(std::string_view clientKey, std::string_view stableId);

}  // namespace tavrine::local_storage
