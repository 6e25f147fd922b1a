// The private access list, written in the security descriptor language:
// "D:P" is a protected access list (nothing inherited), "A;OICI;FA" allows
// full control and passes on to files (OI) and folders (CI) below.
#include "platform/private_security_windows.h"

#include <sddl.h>

#include <string>
#include <vector>

namespace tavrine::platform {
namespace {

class TokenHandle {
 public:
  TokenHandle() { ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &handle_); }
  TokenHandle(const TokenHandle&) = delete;
  TokenHandle& operator=(const TokenHandle&) = delete;
  ~TokenHandle() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// The user's security identifier in its text form ("S-1-5-21-..."), or empty.
std::wstring userSid() {
  const TokenHandle token;
  if (token.get() == nullptr) return {};
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> storage(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, storage.data(), size, &size)) return {};
  const auto* user = reinterpret_cast<const TOKEN_USER*>(storage.data());
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(user->User.Sid, &text)) return {};
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

}  // namespace

Result<PrivateSecurity> PrivateSecurity::make(Kind kind) {
  const std::wstring user = userSid();
  if (user.empty()) return fail("cannot read the user's identity");
  const std::wstring allow = kind == Kind::Folder ? L"(A;OICI;FA;;;" : L"(A;;FA;;;";
  const std::wstring text = L"D:P" + allow + user + L")" + allow + L"SY)" + allow + L"BA)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return fail("cannot build the access list");
  return PrivateSecurity(descriptor);
}

}  // namespace tavrine::platform
