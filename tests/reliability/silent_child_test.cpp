// A Codex that starts and never answers: the conversation's deadline, 25
// seconds from its start, kills the child and ends the run with the
// configuration error. The time is a behaviour here (Codex is given 25 s, no
// less, and the user does not wait much longer), so it is bounded both ways;
// the upper bound leaves room for a loaded machine and a slow kill.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>

#include "codex_config/language_preference.h"
#include "support/temp_dir.h"

namespace tavrine::testing {
namespace {

TEST(SilentChild, IsEndedAtTheTwentyFiveSecondDeadline) {
  const TempDir home("silent-child");
  std::ofstream(home.fs() / "script.txt", std::ios::binary) << "@hang\n";
  const auto start = std::chrono::steady_clock::now();
  const auto result =
      codex_config::writeLanguagePreference(TAVRINE_FAKE_APP_SERVER, home.path(), home.path("config.toml"));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, codex_config::kLanguagePreferenceError);
  EXPECT_GE(took, std::chrono::milliseconds(25000));
  EXPECT_LT(took, std::chrono::milliseconds(29500));
  std::cout << "silent child: the conversation ended after " << took.count() << " ms\n";
}

}  // namespace
}  // namespace tavrine::testing
