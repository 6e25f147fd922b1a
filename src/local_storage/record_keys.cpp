/*
 * Derives store keys: identifying texts are joined, hashed to a decimal number and put behind a
 * fixed prefix as an item name, which itemKey() turns into the key bytes to read or write.
 */
#include "local_storage/record_keys.h"

#include <cstdint>

namespace tavrine::local_storage {

// Wraps modulo 2^32; the cast keeps bytes from 0x80 up positive. "ab" gives 97 * 31 + 98 = 3105.
std::string storageHash(std::string_view text) {
  std::uint32_t h = 0;
  for (const char c : text) h = h * 31u + static_cast<unsigned char>(c);
  return std::to_string(h);
}

std::string itemKey(std::string_view itemName) {
  std::string key("_app://-");
  // Pushed singly, as a NUL inside the literal would end it early.
  key.push_back('\x00');
  key.push_back('\x01');
  key.append(itemName);
  return key;
}

std::string stableIdItemName(std::string_view clientKey) {
  return "statsig.stable_id." + storageHash("k:" + std::string(clientKey));
}

// prepareLocale() reports the first failure in this order.
std::vector<std::string> cachedEvaluationItemNames(std::string_view clientKey, std::string_view stableId) {
  const std::string id(stableId);
  const std::string userIds[] = {"", "ua-" + id};
  const std::string customIds[] = {"source_surface_stable_id-" + id + ",stableID-" + id, "stableID-" + id};
  std::vector<std::string> names;
  for (const std::string& userId : userIds) {
    for (const std::string& customIdText : customIds) {
      const std::string userKey = "uid:" + userId + "|cids:" + customIdText + "|k:" + std::string(clientKey);
      names.push_back("statsig.cached.evaluations." + storageHash(userKey));
    }
  }
  return names;
}

}  // namespace tavrine::local_storage
