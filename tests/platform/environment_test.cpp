// Environment lookup. The test command sets TAVRINE_PLATFORM_TEST_TEXT to
// "值 = 中文", TAVRINE_PLATFORM_TEST_EMPTY to the empty text and
// TAVRINE_PLATFORM_TEST_LONG to 255 'x' and "值".
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/environment.h"
#include "platform/files.h"

namespace tavrine::platform {
namespace {

TEST(Environment, LooksUpVariablesAsUtf8) {
  EXPECT_EQ(environmentVariable("TAVRINE_PLATFORM_TEST_TEXT"), "值 = 中文");
  EXPECT_EQ(environmentVariable("TAVRINE_PLATFORM_TEST_EMPTY"), "") << "set but empty is not missing";
  EXPECT_EQ(environmentVariable("TAVRINE_PLATFORM_TEST_UNSET"), std::nullopt);
  EXPECT_EQ(environmentVariable("TAVRINE_PLATFORM_TEST_LONG"), std::string(255, 'x') + "值");

  // Windows compares names without regard to letter case; POSIX does not.
  const auto lower = environmentVariable("tavrine_platform_test_text");
  if (environmentNamesIgnoreCase())
    EXPECT_EQ(lower, "值 = 中文");
  else
    EXPECT_EQ(lower, std::nullopt);
}

TEST(Environment, EntriesHoldEachVariableOnceAsNameAndValue) {
  const auto entries = environmentEntries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "TAVRINE_PLATFORM_TEST_TEXT=值 = 中文"), 1);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "TAVRINE_PLATFORM_TEST_EMPTY="), 1);
  for (const std::string& entry : entries) {
    const std::size_t equals = entry.find('=');
    EXPECT_TRUE(equals != std::string::npos && equals > 0) << "entry \"" << entry << '"';
  }
}

TEST(Environment, HomeIsAnExistingDirectory) {
  const auto home = homeDirectory();
  ASSERT_TRUE(home);
  EXPECT_EQ(fileType(*home, true), FileType::Directory) << *home;
}

}  // namespace
}  // namespace tavrine::platform
