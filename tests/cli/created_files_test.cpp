// What a run creates itself, read back as the system shows it: the Codex
// home, its missing parents and config.toml private to the user whatever the
// umask, and new cached-evaluation records stamped with the time of the run.
// Linux only: POSIX modes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "support/run_program.h"
#include "support/sample_installation.h"

namespace tavrine::test {
namespace {

unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 01000000;  // not there: no mode matches
  return st.st_mode & 07777;
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class CreatedFiles : public ::testing::Test {
 protected:
  void SetUp() override { previousMask_ = ::umask(022); }
  void TearDown() override { ::umask(previousMask_); }

  ProgramRun run(bool setup, const std::string& home) {
    std::vector<std::string> arguments = {sample_.asar(), sample_.profile(), TAVRINE_FAKE_APP_SERVER, home};
    if (setup) arguments.insert(arguments.begin(), "--setup");
    return runProgram(TAVRINE_PROGRAM, arguments, scratch_);
  }

  SampleInstallation sample_;
  TempDir scratch_{"created-files"};
  mode_t previousMask_ = 0;
};

TEST_F(CreatedFiles, TheCodexHomeItsParentsAndConfigAreTheUsersAlone) {
  sample_.addAsar();
  sample_.addStore();
  std::filesystem::create_directories(fsPath(sample_.path("existing")));
  std::filesystem::permissions(fsPath(sample_.path("existing")), std::filesystem::perms(0755));
  const std::string home = sample_.path("existing/新 的/.codex");

  // Setup without config.toml creates the folders and stops there.
  EXPECT_EQ(run(/*setup=*/true, home).status, 1);
  EXPECT_EQ(modeOf(sample_.path("existing/新 的")), 0700u);
  EXPECT_EQ(modeOf(home), 0700u);
  EXPECT_EQ(modeOf(home + "/config.toml"), 01000000u) << "setup creates no config.toml";
  EXPECT_EQ(modeOf(sample_.path("existing")), 0755u) << "an existing folder keeps its mode";

  writeFile(home + "/script.txt", kFakeScriptThatSucceeds);
  const ProgramRun standard = run(/*setup=*/false, home);
  EXPECT_EQ(standard.status, 0) << standard.err;
  EXPECT_EQ(modeOf(home + "/config.toml"), 0600u);
}

// config.toml that cannot be inspected (here: its path is one the system
// refuses as too long, while the home's is not) is taken as an existing file:
// the run goes on, creates nothing and leaves the file to Codex.
TEST_F(CreatedFiles, AConfigurationThatCannotBeInspectedIsTakenAsThere) {
  sample_.addAsar();
  sample_.addStore();
  // A home of 4087 bytes in elements of at most 250: with "/config.toml" it is past PATH_MAX (4096).
  constexpr std::size_t kHomeLength = 4087;
  std::string home = sample_.path("long");
  while (kHomeLength - home.size() > 151 + 100) home += "/" + std::string(150, 'd');
  home += "/" + std::string(kHomeLength - home.size() - 1, 'h');
  ASSERT_EQ(home.size(), kHomeLength);
  std::filesystem::create_directories(home);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(home);
  writeFile("script.txt", kFakeScriptThatSucceeds);
  std::filesystem::current_path(previous);

  const ProgramRun result = run(/*setup=*/false, home);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  std::filesystem::current_path(home);
  EXPECT_FALSE(std::filesystem::exists("config.toml"));
  EXPECT_NE(readFile("received.log").find("config/batchWrite"), std::string::npos) << "Codex was asked";
  std::filesystem::current_path(previous);
}

// The run takes the time itself: whole milliseconds since 1970, between the
// start and the end of the run.
TEST_F(CreatedFiles, NewRecordsCarryTheTimeOfTheRunInMilliseconds) {
  sample_.addAsar();
  sample_.addStore();
  sample_.addFakeScript();
  const std::int64_t before = nowMs();
  const ProgramRun result = run(/*setup=*/false, sample_.home());
  const std::int64_t after = nowMs();
  ASSERT_EQ(result.status, 0) << result.err;
  const Entries entries = readStore(sample_.store());
  for (const std::string& item : sdkNames().cachedEvaluationItems) {
    ASSERT_TRUE(entries.contains(sdkKey(item))) << item;
    const std::string& value = entries.at(sdkKey(item));
    const std::string member = "\"receivedAt\":";
    const std::size_t at = value.find(member);
    ASSERT_NE(at, std::string::npos) << value;
    const std::size_t digits = at + member.size();
    const std::size_t end = value.find_first_not_of("0123456789", digits);
    ASSERT_EQ(value.at(end), ',') << value;
    const std::int64_t stamp = std::stoll(value.substr(digits, end - digits));
    EXPECT_GE(stamp, before) << item;
    EXPECT_LE(stamp, after) << item;
  }
}

}  // namespace
}  // namespace tavrine::test
