#include "local_storage/store_location.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/path.h"

namespace tavrine::local_storage {

bool isDatabaseDirectory(const std::string& directory) {
  const auto type = platform::fileType(platform::joinPath(directory, "CURRENT"), /*followLinks=*/true);
  return type && *type == platform::FileType::Regular;
}

std::vector<std::string> locateStorages(std::string_view profile) {
  using platform::joinPath;
  const std::string candidates[] = {
      joinPath(joinPath(joinPath(profile, "Default"), "Local Storage"), "leveldb"),
      joinPath(joinPath(profile, "Local Storage"), "leveldb"),
  };
  std::vector<std::string> taken;
  for (const std::string& candidate : candidates) {
    std::string cleaned = platform::cleanPath(candidate);
    if (std::ranges::find(taken, cleaned) != taken.end()) continue;
    if (isDatabaseDirectory(cleaned)) taken.push_back(std::move(cleaned));
  }
  return taken;
}

}  // namespace tavrine::local_storage
