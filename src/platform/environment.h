// Environment variables and the user's home directory, as UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrine::platform {

// The value of a variable, or nothing when it is not set.
std::optional<std::string> environmentVariable(std::string_view name);

// The whole environment of this process as "NAME=value" entries.
std::vector<std::string> environmentEntries();

// Whether the host compares environment names without regard to letter case.
bool environmentNamesIgnoreCase();

// The user's home directory (HOME on POSIX, USERPROFILE on Windows), or nothing.
std::optional<std::string> homeDirectory();

}  // namespace tavrine::platform
