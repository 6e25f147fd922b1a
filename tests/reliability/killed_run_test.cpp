// The real program killed with SIGKILL at moments spread over its run, over
// four stores whose logs the engine must recover when it opens them. After
// every kill each store opens with paranoid checks and reads whole; every
// sibling key keeps its value; the four records of a store are all old or all
// rewritten; stores are handled in order; and a second run completes the job.
// Linux only (POSIX signals).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "reliability/store_fixture.h"
#include "support/result_assert.h"
#include "support/run_program.h"

namespace tavrine::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStores = 4;
constexpr int kTries = 200;
constexpr std::string_view kDone = "已启用简体中文与模型自动发现。现在可以从原来的图标打开 Codex。\n";

// An installation under `root`: the archive, four profiles, the Codex home.
struct Layout {
  std::filesystem::path root;
  std::string asar() const { return utf8Path(root / "app.asar"); }
  std::string profile(int i) const { return utf8Path(root / fsPath("用户") / ("p" + std::to_string(i))); }
  std::string store(int i) const { return profile(i) + "/Default/Local Storage/leveldb"; }
  std::string home() const { return utf8Path(root / ".codex"); }
  std::vector<std::string> arguments() const {
    std::string list;
    for (int i = 0; i < kStores; ++i) list += (i > 0 ? ";" : "") + profile(i);
    return {asar(), list, TAVRINE_FAKE_APP_SERVER, home()};
  }
};

class KilledRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const Layout pristine{templates_.fs() / "install"};
    writeSampleAsar(pristine.asar());
    for (int i = 0; i < kStores; ++i) writeLayeredStore(pristine.store(i), entries_);
    writeFile(pristine.home() + "/script.txt", kFakeScriptThatSucceeds);
  }

  // A fresh copy of the installation for one run.
  Layout freshCopy(const TempDir& where) const {
    std::filesystem::copy(templates_.fs() / "install", where.fs() / "install",
                          std::filesystem::copy_options::recursive);
    return Layout{where.fs() / "install"};
  }

  const Entries entries_ = sampleEntries(300);
  TempDir templates_{"killed-template"};
  TempDir scratch_{"killed-output"};
};

TEST_F(KilledRun, EveryStoreSurvivesAKillAtAnyMoment) {
  // How long a whole run takes here: the median of five.
  std::vector<Clock::duration> durations;
  for (int i = 0; i < 5; ++i) {
    const TempDir where("killed-measure");
    const Layout layout = freshCopy(where);
    const auto start = Clock::now();
    const ProgramRun run = runProgram(TAVRINE_PROGRAM, layout.arguments(), scratch_);
    durations.push_back(Clock::now() - start);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  std::sort(durations.begin(), durations.end());
  const Clock::duration whole = durations[2];

  int finished = 0;
  int storesRewritten = 0;
  std::vector<int> byStoresDone(kStores + 1);  // kills by how many stores they found rewritten
  for (int i = 0; i < kTries; ++i) {
    // Delays from 0 to twice a whole run as measured: runs on fresh copies
    // take longer here than the measured ones, and some kills should come
    // after the end.
    const auto delay = whole * 2 * i / (kTries - 1);
    const std::string where = "kill " + std::to_string(i) + " after " +
                              std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(delay).count()) +
                              " us";
    const TempDir copy("killed-run");
    const Layout layout = freshCopy(copy);
    {
      platform::ChildOptions options;
      options.program = TAVRINE_PROGRAM;
      options.arguments = layout.arguments();
      auto child = platform::Child::start(options);
      ASSERT_OK(child);
      std::this_thread::sleep_for(delay);
      child->kill();
      if (child->wait() == 0) ++finished;
    }
    bool earlierAllNew = true;
    int rewritten = 0;
    for (int s = 0; s < kStores; ++s) {
      const Snapshot after = snapshot(layout.store(s), /*paranoid=*/true);
      ASSERT_TRUE(after.opened) << where << ": store " << s << " does not open with paranoid checks";
      ASSERT_TRUE(after.complete) << where << ": store " << s << " cannot be read whole";
      const auto state = judge(entries_, after.entries, where + ", store " + std::to_string(s));
      ASSERT_TRUE(state) << where;
      if (*state == RecordState::New) {
        EXPECT_TRUE(earlierAllNew) << where << ": store " << s << " was edited before an earlier one";
        ++storesRewritten;
        ++rewritten;
      } else {
        earlierAllNew = false;
      }
    }
    ++byStoresDone[rewritten];
    // A second run, undisturbed, completes the job on what the kill left.
    const ProgramRun again = runProgram(TAVRINE_PROGRAM, layout.arguments(), scratch_);
    EXPECT_EQ(again.status, 0) << where << ": " << again.err;
    EXPECT_EQ(again.out, kDone) << where;
    for (int s = 0; s < kStores; ++s)
      EXPECT_EQ(judge(entries_, snapshot(layout.store(s), true).entries, where + ", rerun"), RecordState::New) << where;
  }
  std::cout << "killed runs: " << kTries << " kills over "
            << std::chrono::duration_cast<std::chrono::milliseconds>(whole).count() << " ms runs; " << finished
            << " runs had finished; " << storesRewritten << " of " << kTries * kStores
            << " stores rewritten at the kill, the rest untouched\n";
  for (int n = 0; n <= kStores; ++n)
    std::cout << "  " << byStoresDone[n] << " kills found " << n << " stores rewritten\n";
}

}  // namespace
}  // namespace tavrine::test
