// The program while another program holds a file of a store, as virus
// scanners, indexers, backup and sync tools do for a moment after Codex closes:
// the file opened for reading, shared for reading and writing but not for
// deletion. Opening a store replaces its CURRENT, which such a hold forbids;
// the store's MANIFEST and log are only read.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "platform/unique_handle_windows.h"
#include "support/run_program.h"
#include "support/sample_installation.h"

namespace tavrine::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kStandardDone = "已启用简体中文与模型自动发现。现在可以从原来的图标打开 Codex。\n";
constexpr std::string_view kCannotOpenStore =
    "无法打开 Codex 本地缓存。请确认已打开过 Codex，再从菜单完全退出后重试。\n";

std::set<std::string> namesIn(const std::string& directory) {
  std::set<std::string> names;
  std::error_code unreadable;
  for (const auto& entry : std::filesystem::directory_iterator(fsPath(directory), unreadable))
    names.insert(utf8Path(entry.path().filename()));
  return names;
}

// The one file of `directory` whose name starts with `prefix` or ends with `suffix`.
std::string fileOf(const std::string& directory, std::string_view prefix, std::string_view suffix) {
  for (const std::string& name : namesIn(directory))
    if ((!prefix.empty() && name.starts_with(prefix)) || (!suffix.empty() && name.ends_with(suffix)))
      return directory + "\\" + name;
  return {};
}

// Holds `file` as a scanner does. `untilTried`: lets go once the program's
// open has surely failed on the hold: each attempt starts a new log, which a
// failed one leaves behind, so a second new log shows that a first attempt
// failed and a second began. Otherwise it holds until the object goes away.
class Holder {
 public:
  Holder(const std::string& file, bool untilTried) {
    handle_ =
        platform::UniqueHandle(::CreateFileW(fsPath(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!untilTried) return;
    const std::string directory = utf8Path(fsPath(file).parent_path());
    watcher_ = std::thread([this, directory, before = namesIn(directory)] {
      for (const auto giveUp = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < giveUp;) {
        int newLogs = 0;
        for (const std::string& name : namesIn(directory))
          if (!before.contains(name) && name.ends_with(".log")) ++newLogs;
        if (newLogs >= 2) {
          tried_ = true;
          handle_.reset();
          return;
        }
        std::this_thread::sleep_for(5ms);
      }
      handle_.reset();
    });
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder() {
    if (watcher_.joinable()) watcher_.join();
  }
  bool holds() const { return static_cast<bool>(handle_); }
  // Whether the program's open was seen to fail before the hold ended.
  bool tried() {
    if (watcher_.joinable()) watcher_.join();
    return tried_;
  }

 private:
  platform::UniqueHandle handle_;
  std::atomic<bool> tried_ = false;
  std::thread watcher_;
};

class HeldFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    sample_.addAsar();
    sample_.addStore();
    sample_.addFakeScript();
  }
  ProgramRun run() { return runOnce(sample_); }
  // A run that fails at the hold never reaches Codex: it is made again only
  // when wine could not start the program, since a second run is a second open,
  // which would end a brief hold.
  ProgramRun runOnce(const SampleInstallation& sample) {
    return runProgram(TAVRINE_PROGRAM, {sample.asar(), sample.profile(), TAVRINE_FAKE_APP_SERVER, sample.home()},
                      scratch_, {}, StartAgain::ProgramOnly);
  }
  void expectRecordsSet() const {
    const Entries entries = readStore(sample_.store());
    for (const std::string& item : sdkNames().cachedEvaluationItems) {
      ASSERT_TRUE(entries.contains(sdkKey(item))) << item;
      EXPECT_NE(entries.at(sdkKey(item)).find(R"(\"enable_i18n\":true)"), std::string::npos) << item;
    }
  }

  SampleInstallation sample_;
  TempDir scratch_{"held-files-output"};
};

TEST_F(HeldFiles, AStoreWhoseCurrentIsHeldForAMomentIsEdited) {
  Holder holder(fileOf(sample_.store(), "CURRENT", ""), /*untilTried=*/true);
  ASSERT_TRUE(holder.holds());
  const ProgramRun result = run();
  EXPECT_TRUE(holder.tried()) << "the program's open never met the hold";
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kStandardDone);
  expectRecordsSet();
}

TEST_F(HeldFiles, AStoreWhoseCurrentStaysHeldIsLeftAsItWas) {
  const Entries before = readStore(sample_.store());
  ProgramRun result;
  {
    Holder holder(fileOf(sample_.store(), "CURRENT", ""), /*untilTried=*/false);
    ASSERT_TRUE(holder.holds());
    result = run();
  }
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, kCannotOpenStore);
  // A few seconds of waiting, not as long as the hold lasts.
  EXPECT_LT(result.took, 20s) << "a store held for good kept the run waiting";
  EXPECT_EQ(readStore(sample_.store()), before);
  EXPECT_FALSE(std::filesystem::exists(fsPath(sample_.home() + "/received.log"))) << "Codex was asked all the same";
}

// Codex replaces config.toml when it writes it, which a scanner's hold of the
// file forbids: while the hold lasts Codex is not started.
TEST_F(HeldFiles, CodexIsAskedOnceAHeldConfigIsFree) {
  writeFile(sample_.config(), "");
  auto holder = std::make_unique<Holder>(sample_.config(), /*untilTried=*/false);
  ASSERT_TRUE(holder->holds());
  bool startedWhileHeld = false;
  std::thread release([&] {
    std::this_thread::sleep_for(2s);
    startedWhileHeld = std::filesystem::exists(fsPath(sample_.home() + "/fake.log"));
    holder.reset();
  });
  const ProgramRun result = run();
  release.join();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kStandardDone);
  EXPECT_FALSE(startedWhileHeld) << "Codex was started while config.toml was held";
  expectRecordsSet();
}

// The MANIFEST and the log are read, not replaced, when the store opens: held
// for the whole run, they do not stop it.
TEST_F(HeldFiles, AHeldManifestOrLogDoesNotStopTheRun) {
  for (const auto& [prefix, suffix] : {std::pair{"MANIFEST-", ""}, std::pair{"", ".log"}}) {
    SCOPED_TRACE(std::string(prefix) + "*" + suffix);
    SampleInstallation sample;
    sample.addAsar();
    sample.addStore();
    sample.addFakeScript();
    const std::string file = fileOf(sample.store(), prefix, suffix);
    ASSERT_FALSE(file.empty());
    Holder holder(file, /*untilTried=*/false);
    ASSERT_TRUE(holder.holds());
    const ProgramRun result = runOnce(sample);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kStandardDone);
    const Entries entries = readStore(sample.store());
    for (const std::string& item : sdkNames().cachedEvaluationItems)
      EXPECT_TRUE(entries.contains(sdkKey(item)) &&
                  entries.at(sdkKey(item)).find(R"(\"enable_i18n\":true)") != std::string::npos)
          << item;
  }
}

}  // namespace
}  // namespace tavrine::test
