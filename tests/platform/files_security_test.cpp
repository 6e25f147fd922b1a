// On Windows, the folders and files the program creates are private to the
// user whatever the parent folder allows: read back from the file system (under
// wine, which keeps only what a POSIX mode can say), and the access list that
// they are created with.
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, which they need
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/path.h"
#include "platform/private_security_windows.h"
#include "platform/wide_text_windows.h"
#include "support/result_assert.h"
#include "support/temp_dir.h"

namespace tavrine::platform {
namespace {

using test::TempDir;

std::vector<unsigned char> tokenUser() {
  HANDLE token = nullptr;
  EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> storage(size);
  EXPECT_TRUE(::GetTokenInformation(token, TokenUser, storage.data(), size, &size));
  ::CloseHandle(token);
  return storage;
}

std::vector<unsigned char> wellKnownSid(WELL_KNOWN_SID_TYPE type) {
  std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  EXPECT_TRUE(::CreateWellKnownSid(type, nullptr, sid.data(), &size));
  return sid;
}

std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "?";
  const std::wstring copy(text);
  ::LocalFree(text);
  return narrow(copy);
}

// Each allowed entry of `acl` as "<SID>:<mask>:<flags>"; a denied or other entry as "other".
std::vector<std::string> entries(PACL acl) {
  std::vector<std::string> out;
  for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(acl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      out.push_back("other");
      continue;
    }
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    out.push_back(sidText(const_cast<DWORD*>(&allowed->SidStart)) + ":" + std::to_string(allowed->Mask) + ":" +
                  std::to_string(header->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)));
  }
  return out;
}

std::string userText() {
  auto user = tokenUser();
  return sidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
}

std::vector<std::string> privateEntries(DWORD flags) {
  const std::string allowed = ":" + std::to_string(FILE_ALL_ACCESS) + ":" + std::to_string(flags);
  return {userText() + allowed, sidText(wellKnownSid(WinLocalSystemSid).data()) + allowed,
          sidText(wellKnownSid(WinBuiltinAdministratorsSid).data()) + allowed};
}

// Those that are no one's but the user's, SYSTEM's and the Administrators'.
std::vector<std::string> strangers(const std::vector<std::string>& list) {
  const std::vector<std::string> allowed = {userText(), sidText(wellKnownSid(WinLocalSystemSid).data()),
                                            sidText(wellKnownSid(WinBuiltinAdministratorsSid).data())};
  std::vector<std::string> out;
  for (const std::string& entry : list) {
    const std::string sid = entry.substr(0, entry.find(':'));
    if (std::find(allowed.begin(), allowed.end(), sid) == allowed.end()) out.push_back(entry);
  }
  return out;
}

TEST(PrivateFiles, TheAccessListIsProtectedAndNamesOnlyTheUserSystemAndAdministrators) {
  for (const auto kind : {PrivateSecurity::Kind::Folder, PrivateSecurity::Kind::File}) {
    const bool folder = kind == PrivateSecurity::Kind::Folder;
    SCOPED_TRACE(folder ? "folder" : "file");
    const auto security = PrivateSecurity::make(kind);
    ASSERT_OK(security);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(security->descriptor(), &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing is inherited from the parent";
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(security->descriptor(), &present, &acl, &defaulted));
    ASSERT_TRUE(present && acl != nullptr) << "no access list would let everyone in";
    EXPECT_EQ(entries(acl), privateEntries(folder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0));
  }
}

std::vector<std::string> readBack(const std::string& path) {
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_EQ(::GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &acl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS))
      << path;
  std::vector<std::string> list = entries(acl);
  ::LocalFree(descriptor);
  return list;
}

// Below a folder open to everyone (a CODEX_HOME on another drive, say), the
// created folders, the parents created with them, and the file are not.
TEST(PrivateFiles, CreatedFoldersAndFilesAreOpenToNoOneElse) {
  const TempDir temp{test::kUserLikeName};
  const std::string open = joinPath(temp.path(), "open to all");
  PSECURITY_DESCRIPTOR everyone = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &everyone,
                                                                     nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, everyone, FALSE};
  ASSERT_TRUE(::CreateDirectoryW(wide(open).c_str(), &attributes));
  ::LocalFree(everyone);
  ASSERT_FALSE(strangers(readBack(open)).empty()) << "the premise: others may enter the folder";

  const std::string parent = joinPath(open, "张 三");
  const std::string home = joinPath(parent, ".codex");
  const std::string file = joinPath(home, "config.toml");
  ASSERT_OK(createDirectories(home));
  ASSERT_TRUE(createEmptyFile(file));
  const std::string full = userText() + ":" + std::to_string(FILE_ALL_ACCESS) + ":";
  for (const std::string& path : {parent, home, file}) {
    const std::vector<std::string> list = readBack(path);
    EXPECT_EQ(strangers(list), std::vector<std::string>()) << path;
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const std::string& e) { return e.starts_with(full); }))
        << path << ": the user has full control";
  }
}

}  // namespace
}  // namespace tavrine::platform
