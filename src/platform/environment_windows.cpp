// The Windows environment through the wide calls; names compare without regard
// to letter case, and the home directory is USERPROFILE.
#include <windows.h>

#include <string>

#include "platform/environment.h"
#include "platform/environment_windows.h"
#include "platform/wide_text_windows.h"

namespace tavrine::platform {
namespace {

// The block of GetEnvironmentStringsW, freed on every path.
class EnvironmentBlock {
 public:
  EnvironmentBlock() : block_(::GetEnvironmentStringsW()) {}
  EnvironmentBlock(const EnvironmentBlock&) = delete;
  EnvironmentBlock& operator=(const EnvironmentBlock&) = delete;
  ~EnvironmentBlock() {
    if (block_ != nullptr) ::FreeEnvironmentStringsW(block_);
  }
  const wchar_t* get() const { return block_; }

 private:
  wchar_t* block_;
};

}  // namespace

std::optional<std::string> environmentVariable(std::string_view name) {
  const std::wstring key = wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, but empty
    }
    if (n < value.size()) return narrow(std::wstring_view(value.data(), n));
    value.resize(n);  // n counts the terminating null here
  }
}

std::vector<std::wstring> wideEnvironmentEntries() {
  std::vector<std::wstring> out;
  const EnvironmentBlock block;
  if (block.get() == nullptr) return out;
  for (const wchar_t* entry = block.get(); *entry != L'\0'; entry += out.back().size() + 1) out.emplace_back(entry);
  return out;
}

std::vector<std::string> environmentEntries() {
  std::vector<std::string> out;
  for (const std::wstring& entry : wideEnvironmentEntries()) {
    // Entries such as "=C:=C:\work" are the per-drive working directories, not variables.
    if (entry.front() != L'=') out.push_back(narrow(entry));
  }
  return out;
}

bool environmentNamesIgnoreCase() { return true; }

std::optional<std::string> homeDirectory() {
  if (auto home = environmentVariable("USERPROFILE"); home && !home->empty()) return home;
  return std::nullopt;
}

}  // namespace tavrine::platform
