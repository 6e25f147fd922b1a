#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/environment.h"

extern char** environ;

namespace tavrine::platform {

std::optional<std::string> environmentVariable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> environmentEntries() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) out.emplace_back(*entry);
  return out;
}

bool environmentNamesIgnoreCase() { return false; }

std::optional<std::string> homeDirectory() {
  if (auto home = environmentVariable("HOME"); home && !home->empty()) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir)
    return std::string(pw->pw_dir);
  return std::nullopt;
}

}  // namespace tavrine::platform
