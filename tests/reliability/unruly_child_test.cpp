// App-servers that misbehave: one whose grandchild keeps standard output open
// while both hang, floods of output with and without line feeds, and one
// deaf to its closed input. The run ends (at the deadline where nothing else
// ends it), no process of the child's is left, and the program's memory stays
// bounded while it reads a flood. Linux only (/proc, wait4).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "codex_config/standard_action.h"
#include "reliability/process_watch.h"
#include "support/fake_report.h"
#include "support/result_assert.h"

namespace tavrine::test {
namespace {

// The lines users read, as they must read them.
constexpr std::string_view kSaysLanguagePreferenceFailed =
    "无法通过官方 Codex 保存语言偏好与模型发现设置，请确认客户端已完全退出。";

using std::chrono::duration_cast;
using std::chrono::milliseconds;

constexpr std::string_view kUnruly = TAVRINE_UNRULY_APP_SERVER;
constexpr std::string_view kFake = TAVRINE_FAKE_APP_SERVER;
constexpr std::string_view kDone = "已启用简体中文与模型自动发现。现在可以从原来的图标打开 Codex。\n";

long ms(std::chrono::steady_clock::duration d) { return static_cast<long>(duration_cast<milliseconds>(d).count()); }

// The standard configuration write against `server` in `home`, with `deadline`.
Result<void> writeWith(std::string_view server, const TempDir& home, std::chrono::seconds deadline) {
  return codex_config::writeLanguagePreference(server, home.path(), home.path("config.toml"),
                                               codex_config::ConversationOptions{.deadline = deadline});
}

TEST(UnrulyChild, AGrandchildHoldingTheOutputEndsAtTheDeadlineWithEveryProcess) {
  const struct {
    std::string_view label;
    std::string_view server;
    std::string_view file;
    std::string_view content;
  } cases[] = {
      {"child and grandchild hang", kUnruly, "mode.txt", "orphan-hang\n"},
      {"the child exits, its grandchild stays", kFake, "script.txt",
       "---\n{\"id\":{id},\"result\":{}}\n---\n@orphan\n"},
  };
  for (const auto& c : cases) {
    const TempDir home("unruly-orphan");
    writeFile(home.path(std::string(c.file)), c.content);
    const auto start = std::chrono::steady_clock::now();
    const auto result = writeWith(c.server, home, std::chrono::seconds(2));
    const auto took = std::chrono::steady_clock::now() - start;
    SCOPED_TRACE(std::string(c.label) + "\n" + fakeReport(home.path(), took));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, kSaysLanguagePreferenceFailed);
    EXPECT_EQ(processesLeftIn(std::string(c.server), home.path()), std::vector<int>{});
    std::cout << "grandchild holding the output (" << c.label << "): ended after " << ms(took)
              << " ms with a 2000 ms deadline\n";
  }
}

// A grandchild that left the child's process group is out of reach of the
// kill, and it holds the output open: the deadline must still end the read.
TEST(UnrulyChild, ADetachedGrandchildDoesNotHoldTheRunPastTheDeadline) {
  const TempDir home("unruly-detached");
  writeFile(home.path("mode.txt"), "detached-hang\n");
  const auto start = std::chrono::steady_clock::now();
  const auto result = writeWith(kUnruly, home, std::chrono::seconds(2));
  const auto took = std::chrono::steady_clock::now() - start;
  SCOPED_TRACE(fakeReport(home.path(), took));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, kSaysLanguagePreferenceFailed);
  // It detached on purpose and survives the run; the test ends it.
  const std::vector<int> detached = processesIn(std::string(kUnruly), home.path());
  EXPECT_EQ(detached.size(), 1u);
  for (const int pid : detached) ::kill(pid, SIGKILL);
  std::cout << "detached grandchild holding the output: ended after " << ms(took) << " ms with a 2000 ms deadline\n";
}

TEST(UnrulyChild, ADeafChildIsEndedOnceTheConversationIsDone) {
  const TempDir home("unruly-deaf");
  writeFile(home.path("mode.txt"), "deaf\n");
  const auto start = std::chrono::steady_clock::now();
  // A deadline far beyond the test's own time limit: only the end of the
  // conversation itself can stop this child.
  const auto result = writeWith(kUnruly, home, std::chrono::seconds(3600));
  const auto took = std::chrono::steady_clock::now() - start;
  SCOPED_TRACE(fakeReport(home.path(), took));
  EXPECT_OK(result);
  EXPECT_EQ(processesLeftIn(std::string(kUnruly), home.path()), std::vector<int>{});
  std::cout << "deaf child: conversation done after " << ms(took) << " ms\n";
}

// The line buffer tops out at 4 MiB. Under AddressSanitizer freed memory
// waits in a quarantine (256 MiB by default), which the measured runs cap.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kAllowanceKiB = 64 * 1024;
std::vector<std::string> measuredEnvironment() {
  const char* options = std::getenv("ASAN_OPTIONS");
  return {"ASAN_OPTIONS=" + std::string(options != nullptr ? options : "") + ":quarantine_size_mb=16"};
}
#else
constexpr long kAllowanceKiB = 32 * 1024;
std::vector<std::string> measuredEnvironment() { return {}; }
#endif

class Flood : public ::testing::Test {
 protected:
  MeasuredRun run(std::string_view mode) {
    sample_.addAsar();
    sample_.addStore();
    std::filesystem::create_directories(fsPath(sample_.home()));
    writeFile(sample_.home() + "/mode.txt", std::string(mode) + "\n");
    return runMeasured(TAVRINE_PROGRAM, {sample_.asar(), sample_.profile(), std::string(kUnruly), sample_.home()},
                       scratch_.fs(), measuredEnvironment());
  }
  SampleInstallation sample_;
  TempDir scratch_{"unruly-flood"};
};

// The peak of a run whose child behaves, for comparison.
long behavedPeakKiB() {
  SampleInstallation sample;
  sample.addAsar();
  sample.addStore();
  std::filesystem::create_directories(fsPath(sample.home()));
  writeFile(sample.home() + "/mode.txt", "deaf\n");
  const TempDir scratch("unruly-behaved");
  const MeasuredRun run =
      runMeasured(TAVRINE_PROGRAM, {sample.asar(), sample.profile(), std::string(kUnruly), sample.home()}, scratch.fs(),
                  measuredEnvironment());
  EXPECT_EQ(run.out, kDone) << "standard error: \"" << run.err << "\"\n" << fakeReport(sample.home(), run.took);
  std::cout << "behaved child: program peak " << run.peakKiB << " KiB in " << ms(run.took) << " ms\n";
  return run.peakKiB;
}

TEST_F(Flood, OutputWithoutLineFeedsEndsTheRunWithBoundedMemory) {
  const long behaved = behavedPeakKiB();
  const MeasuredRun flood = run("flood-bytes");
  SCOPED_TRACE("standard output: \"" + flood.out + "\"\n" + fakeReport(sample_.home(), flood.took));
  EXPECT_EQ(flood.status, 1);
  EXPECT_EQ(flood.err, std::string(kSaysLanguagePreferenceFailed) + "\n");
  EXPECT_LT(flood.peakKiB, behaved + kAllowanceKiB);
  EXPECT_EQ(processesLeftIn(std::string(kUnruly), sample_.home()), std::vector<int>{});
  std::cout << "flood without line feeds: program peak " << flood.peakKiB << " KiB, ended after " << ms(flood.took)
            << " ms\n";
}

TEST_F(Flood, EndlessNotificationsRunIntoTheDeadlineWithBoundedMemory) {
  const long behaved = behavedPeakKiB();
  const MeasuredRun flood = run("flood-notifications");
  SCOPED_TRACE("standard output: \"" + flood.out + "\"\n" + fakeReport(sample_.home(), flood.took));
  EXPECT_EQ(flood.status, 1);
  EXPECT_EQ(flood.err, std::string(kSaysLanguagePreferenceFailed) + "\n");
  EXPECT_LT(flood.peakKiB, behaved + kAllowanceKiB);
  EXPECT_EQ(processesLeftIn(std::string(kUnruly), sample_.home()), std::vector<int>{});
  std::cout << "endless notifications: program peak " << flood.peakKiB << " KiB, ended after " << ms(flood.took)
            << " ms (the 25 s deadline)\n";
}

}  // namespace
}  // namespace tavrine::test
