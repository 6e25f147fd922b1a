// The real program, started as users start it, on sample installations whose
// paths hold Chinese characters and spaces.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "cli/run.h"
#include "local_storage/feature_cache.h"
#include "support/run_program.h"
#include "support/sample_installation.h"

namespace tavrine::test {
namespace {

constexpr std::string_view kUseLauncher = "请通过压缩包里的中文脚本运行。\n";
constexpr std::string_view kStandardDone = "已启用简体中文与模型自动发现。现在可以从原来的图标打开 Codex。\n";
constexpr std::string_view kSetupDone = "已完成 Tavrine 模型自动发现设置和简体中文。请从原图标打开 Codex。\n";
constexpr std::string_view kNoCatalogue =
    "这版 Codex 未包含内置简体中文词库，请下载 Tavrine 下载页提供的最新安装包。\n";

// The bytes held by the write-ahead logs of the store in `directory`, as "N bytes".
std::string logBytes(const std::string& directory) {
  std::uintmax_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(fsPath(directory)))
    if (entry.path().extension() == ".log") bytes += entry.file_size();
  return std::to_string(bytes) + " bytes";
}

class Program : public ::testing::Test {
 protected:
  ProgramRun run(std::vector<std::string> arguments) { return runProgram(TAVRINE_PROGRAM, arguments, scratch_); }
  std::vector<std::string> operands(std::string storeList = "") const {
    return {sample_.asar(), storeList.empty() ? sample_.profile() : storeList, TAVRINE_FAKE_APP_SERVER, sample_.home()};
  }
  void expectFailure(const ProgramRun& result, std::string_view text) const {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, text);
  }
  void expectRecordsSet(std::string_view name = "Codex") const {
    const Entries entries = readStore(sample_.store(name));
    for (const std::string& item : sdkNames().cachedEvaluationItems) {
      ASSERT_TRUE(entries.contains(sdkKey(item))) << item;
      EXPECT_NE(entries.at(sdkKey(item)).find(R"(\"enable_i18n\":true)"), std::string::npos);
    }
    EXPECT_EQ(entries.at(sdkKey("codex.sidebar")),
              "\x01"
              "280");
  }

  SampleInstallation sample_;
  TempDir scratch_{"program-output"};
};

TEST_F(Program, AStandardRunEditsEveryStoreAndReportsSuccess) {
  sample_.addAsar();
  sample_.addStore("Codex", /*compact=*/true);
  // The profile "Other/Default" holds a database under its Default folder and one directly: both are edited.
  sample_.addStore("Other");
  sample_.addStore("Other/Default");
  sample_.addFakeScript();
  const ProgramRun result = run(operands(" " + sample_.profile() + " ;;" + sample_.profile("Other/Default") + ";  "));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kStandardDone);
  EXPECT_EQ(result.err, "");
  expectRecordsSet("Codex");
  expectRecordsSet("Other");
  expectRecordsSet("Other/Default");
  EXPECT_EQ(readFile(sample_.config()), "");  // created empty for Codex to fill
  EXPECT_NE(readFile(sample_.home() + "/received.log").find("config/batchWrite"), std::string::npos);
}

TEST_F(Program, SetupModeRunsTheSetupAction) {
  sample_.addAsar();
  sample_.addStore();
  sample_.addFakeScript(
      "---\n{\"id\":{id},\"result\":{}}\n---\n"
      "{\"id\":{id},\"result\":{\"config\":{\"model_provider\":\"tavrine\",\"model_providers\":{\"tavrine\":"
      "{\"base_url\":\"https://api.tavrine.example/v1/\",\"model_catalog_url\":"
      "\"https://api.tavrine.example/v1/desktop/codex/models\"}}},"
      "\"layers\":[{\"name\":{\"type\":\"user\"},\"version\":\"v7\",\"config\":{}}]}}\n"
      "---\n{\"id\":{id},\"result\":{}}\n");
  writeFile(sample_.config(), "model_provider = \"tavrine\"\n");
  std::vector<std::string> arguments = operands();
  arguments.insert(arguments.begin(), "--setup");
  const ProgramRun result = run(arguments);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kSetupDone);
  EXPECT_EQ(result.err, "");
  expectRecordsSet();
}

TEST_F(Program, TheOperandCountIsCheckedBeforeAnythingIsTouched) {
  sample_.addAsar();
  sample_.addStore();
  const std::vector<std::string> all = operands();
  const std::vector<std::vector<std::string>> cases = {
      {all[0]},
      {all[0], all[1]},
      {"--setup", all[0], all[1], all[2]},
      {all[0], all[1], all[2], all[3], "--setup"},
      {"--setup", all[0], all[1], all[2], all[3], all[3]},
  };
  const Entries before = readStore(sample_.store());
  for (const auto& arguments : cases) {
    expectFailure(run(arguments), kUseLauncher);
    EXPECT_FALSE(std::filesystem::exists(fsPath(sample_.home())));
  }
  EXPECT_EQ(readStore(sample_.store()), before);
}

TEST_F(Program, OnlyTheExactFirstSwitchIsTheSwitch) {
  sample_.addStore();
  for (const std::string not_a_switch : {"--SETUP", "-setup", "--setupx", "x--setup", "--setup "}) {
    // Four operands, the first being the archive: the package check refuses it.
    const std::vector<std::string> all = operands();
    expectFailure(run({not_a_switch, all[1], all[2], all[3]}), kNoCatalogue);
    EXPECT_FALSE(std::filesystem::exists(fsPath(sample_.home())));
  }
}

TEST_F(Program, WithoutOperandsOutsideWindowsItAsksForTheLauncher) {
  if (std::filesystem::path::preferred_separator == '\\') GTEST_SKIP() << "Windows discovers the installation";
  expectFailure(run({}), kUseLauncher);
  expectFailure(run({"--setup"}), kUseLauncher);
}

TEST_F(Program, AFailingPackageCheckLeavesTheCodexHomeUncreated) {
  sample_.addStore();
  writeFile(sample_.asar(), "not an archive");
  expectFailure(run(operands()), kNoCatalogue);
  EXPECT_FALSE(std::filesystem::exists(fsPath(sample_.home())));
}

TEST_F(Program, RunFailuresAndTheirTexts) {
  sample_.addAsar();
  sample_.addStore();
  const std::vector<std::string> all = operands();

  // A relative home is refused before anything is made in the folder the program runs in (the test's).
  std::filesystem::remove_all("tavrine-relative-home");
  expectFailure(run({all[0], all[1], all[2], "tavrine-relative-home/.codex"}), "找不到 Codex 配置目录。\n");
  EXPECT_FALSE(std::filesystem::exists("tavrine-relative-home"));
  // On Windows a drive alone ("Q:") names that drive's current folder: relative too, though the path of its
  // config.toml ("Q:\config.toml") is absolute. The drive is one the machine lacks, so nothing is made there.
  if (std::filesystem::path::preferred_separator == '\\') {
    ASSERT_FALSE(std::filesystem::exists("Q:\\")) << "the test needs a drive Q: that does not exist";
    expectFailure(run({all[0], all[1], all[2], "Q:"}), "找不到 Codex 配置目录。\n");
  }
  expectFailure(run({all[0], " ; ;\t;", all[2], all[3]}), "找不到 Codex 本地缓存。请先打开一次 Codex，再完全退出。\n");
  expectFailure(run({all[0], "", all[2], all[3]}), "找不到 Codex 本地缓存。请先打开一次 Codex，再完全退出。\n");
  // A profile whose store cannot be inspected (its path past PATH_MAX) holds none.
  expectFailure(run({all[0], sample_.path(std::string(4100, 'p')), all[2], all[3]}),
                "找不到 Codex 本地缓存。请先打开一次 Codex，再完全退出。\n");
  expectFailure(run({all[0], sample_.path("nowhere"), all[2], all[3]}),
                "找不到 Codex 本地缓存。请先打开一次 Codex，再完全退出。\n");

  // Those runs made the home and an empty config.toml; now the configuration path is a directory.
  EXPECT_EQ(readFile(sample_.config()), "");
  std::filesystem::remove(fsPath(sample_.config()));
  std::filesystem::create_directories(fsPath(sample_.config()));
  expectFailure(run(all), "Codex 配置文件类型异常，请检查 ~/.codex/config.toml。\n");
}

TEST_F(Program, SetupWithoutAConfigurationStopsBeforeAnyStore) {
  sample_.addAsar();
  sample_.addStore();
  const Entries before = readStore(sample_.store());
  std::vector<std::string> arguments = operands();
  arguments.insert(arguments.begin(), "--setup");
  expectFailure(run(arguments), "找不到 Codex 配置。请先打开官方 Codex 并完成 API 供应商配置。\n");
  EXPECT_TRUE(std::filesystem::is_directory(fsPath(sample_.home())));
  EXPECT_FALSE(std::filesystem::exists(fsPath(sample_.config())));
  EXPECT_EQ(readStore(sample_.store()), before);
}

TEST_F(Program, ALockedStoreIsPassedOverAndTheNextOneEdited) {
  sample_.addAsar();
  sample_.addStore("Locked");
  sample_.addStore("Codex");
  sample_.addFakeScript();
  const Entries lockedBefore = readStore(sample_.store("Locked"));
  {
    auto holder = openForTest(sample_.store("Locked"), /*create=*/false);  // as Codex would while running
    ASSERT_NE(holder, nullptr);
    const ProgramRun result = run(operands(sample_.profile("Locked") + ";" + sample_.profile("Codex")));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kStandardDone);
  }
  EXPECT_EQ(readStore(sample_.store("Locked")), lockedBefore);
  expectRecordsSet("Codex");

  // Locked alone: the open failure is the answer, and Codex is not asked. The
  // run waits a few seconds for the lock, not for as long as it stays.
  auto holder = openForTest(sample_.store("Locked"), /*create=*/false);
  const ProgramRun alone = run(operands(sample_.profile("Locked")));
  expectFailure(alone, "无法打开 Codex 本地缓存。请确认已打开过 Codex，再从菜单完全退出后重试。\n");
  EXPECT_LT(alone.took, std::chrono::seconds(20)) << "a store held for good kept the run waiting";
}

// Codex that has just been quit holds its store's lock until it has finally
// shut down: a run started in that moment edits the store once it is free.
TEST_F(Program, AStoreLockedForAMomentIsEditedOnceItIsFree) {
  sample_.addAsar();
  sample_.addStore();
  sample_.addFakeScript();
  auto holder = openForTest(sample_.store(), /*create=*/false);
  ASSERT_NE(holder, nullptr);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    holder.reset();
  });
  const ProgramRun result = run(operands());
  release.join();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kStandardDone);
  expectRecordsSet();
}

TEST_F(Program, WhenEveryStoreFailsTheLastErrorIsReported) {
  sample_.addAsar();
  writeFile(sample_.store("Broken") + "/CURRENT", "MANIFEST-000009\n");  // names a manifest that is not there
  ASSERT_TRUE(writeStore(sample_.store("Fresh"), {{sdkKey("codex.sidebar"),
                                                   "\x01"
                                                   "1"}}));
  expectFailure(run(operands(sample_.profile("Broken") + ";" + sample_.profile("Fresh"))),
                "Codex 尚未初始化本地语言缓存。请打开官方 Codex 一次，再完全退出后重试。\n");
  expectFailure(run(operands(sample_.profile("Fresh") + ";" + sample_.profile("Broken"))),
                "无法打开 Codex 本地缓存。请确认已打开过 Codex，再从菜单完全退出后重试。\n");
}

TEST_F(Program, TheSameStoreTwiceIsEditedOnceAndThenFoundSet) {
  sample_.addAsar();
  sample_.addStore();
  sample_.addFakeScript();
  const ProgramRun result = run(operands(sample_.profile() + ";" + sample_.profile()));
  EXPECT_EQ(result.status, 0) << result.err;
  // The second visit's open moved the first one's edit into a table and began
  // an empty log: a visit that finds the store set writes nothing to it, not
  // even an empty batch (a synced write that a full disk would make fail).
  // Looked at before the test reads the store, which opens it again.
  EXPECT_EQ(logBytes(sample_.store()), "0 bytes") << "a store already set was written to";
  expectRecordsSet();
  const Entries after = readStore(sample_.store());
  sample_.addFakeScript();
  EXPECT_EQ(run(operands()).status, 0);
  EXPECT_EQ(logBytes(sample_.store()), "0 bytes") << "a store already set was written to";
  EXPECT_EQ(readStore(sample_.store()), after);  // already set: nothing written
}

TEST_F(Program, AFailedConfigurationWriteKeepsTheStoreEdits) {
  sample_.addAsar();
  sample_.addStore();
  sample_.addFakeScript("@exit\n");
  expectFailure(run(operands()), "无法通过官方 Codex 保存语言偏好与模型发现设置，请确认客户端已完全退出。\n");
  expectRecordsSet();
  EXPECT_TRUE(std::filesystem::exists(fsPath(sample_.config())));
}

}  // namespace
}  // namespace tavrine::test
