// Where the app's Local Storage databases lie under a profile directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrine::local_storage {

// A Local Storage database directory: its "CURRENT" entry is a regular file
// (after following links).
bool isDatabaseDirectory(const std::string& directory);

// The database directories under `profile`, in order: <profile>/Default/Local
// Storage/leveldb, then <profile>/Local Storage/leveldb, each taken when it is
// a database directory. An empty list means nothing was found; an unreadable
// candidate is simply not taken.
std::vector<std::string> locateStorages(std::string_view profile);

}  // namespace tavrine::local_storage
