// A file that another program holds open: only a handle that does not share
// deletion stops the file from being replaced.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/unique_handle_windows.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tavrine::platform {
namespace {

UniqueHandle holdOpen(const std::string& path, DWORD sharing) {
  return UniqueHandle(::CreateFileW(test::fsPath(path).c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

TEST(HeldFile, IsHeldAgainstReplacementOnlyWithoutDeleteSharing) {
  test::TempDir dir{test::kUserLikeName};
  const std::string file = dir.path("config.toml");
  test::writeFile(file, "x = 1\n");
  EXPECT_FALSE(isHeldAgainstReplacement(file));
  struct Case {
    const char* holder;
    DWORD sharing;
    bool held;
  };
  for (const Case& c :
       {Case{"a scanner sharing reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        Case{"a reader sharing reading alone", FILE_SHARE_READ, true},
        Case{"a reader sharing everything", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
        Case{"a reader sharing deletion alone", FILE_SHARE_DELETE | FILE_SHARE_READ, false}}) {
    SCOPED_TRACE(c.holder);
    UniqueHandle holder = holdOpen(file, c.sharing);
    ASSERT_TRUE(holder);
    EXPECT_EQ(isHeldAgainstReplacement(file), c.held);
    holder.reset();
    EXPECT_FALSE(isHeldAgainstReplacement(file));
  }
  EXPECT_EQ(test::readFile(file), "x = 1\n");  // the probe changes nothing
  EXPECT_FALSE(isHeldAgainstReplacement(dir.path("missing.toml")));
}

}  // namespace
}  // namespace tavrine::platform
