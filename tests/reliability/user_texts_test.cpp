// Every line the program can end with, reached through the real program on a
// sample installation and compared byte for byte with the text as users must
// read it. The texts are written out here and nowhere taken from the
// program. Linux only: some situations need a file system that refuses writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reliability/mount_point.h"
#include "reliability/store_fixture.h"
#include "support/run_program.h"
#include "support/sample_installation.h"

namespace tavrine::test {
namespace {

// What a situation needs beyond the sample's files while the program runs.
struct Arranged {
  Arranged(std::vector<std::string> a, std::shared_ptr<void> k = {}, std::string c = {})
      : arguments(std::move(a)), keep(std::move(k)), cannot(std::move(c)) {}
  std::vector<std::string> arguments;
  std::shared_ptr<void> keep;  // a mount, or a database held open as Codex would
  std::string cannot;          // why the situation cannot be made here, if it cannot
};

struct Case {
  std::string situation;
  std::function<Arranged(const SampleInstallation&)> arrange;
  int status;
  std::string out;
  std::string err;
};

std::vector<std::string> standard(const SampleInstallation& s, std::string storeList = "") {
  return {s.asar(), storeList.empty() ? s.profile() : storeList, TAVRINE_FAKE_APP_SERVER, s.home()};
}
std::vector<std::string> setup(const SampleInstallation& s) {
  std::vector<std::string> arguments = standard(s);
  arguments.insert(arguments.begin(), "--setup");
  return arguments;
}

// The fake app-server's answers in setup mode: the handshake, then a read
// that reports `provider` as the active provider's entry and `layers`.
std::string setupScript(const std::string& provider, const std::string& layers) {
  return "---\n{\"id\":{id},\"result\":{}}\n---\n"
         "{\"id\":{id},\"result\":{\"config\":{\"model_provider\":\"t\",\"model_providers\":{\"t\":" +
         provider + "}},\"layers\":" + layers + "}}\n---\n{\"id\":{id},\"result\":{}}\n";
}
const std::string kAcceptedProvider =
    R"({"base_url":"https://api.tavrine.example/v1","model_catalog_url":"https://api.tavrine.example/v1/desktop/codex/models"})";
const std::string kUserLayer = R"([{"name":{"type":"user"},"version":"v1","config":{}}])";

// A sample whose one store holds the SDK's stable ID and `more`.
void addStoreWith(const SampleInstallation& s, Entries more = {}) {
  more[sdkKey(sdkNames().stableIdItem)] = local_storage::encodeString(sdkNames().stableIdValue);
  ASSERT_TRUE(writeStore(s.store(), more));
}

// An archive with the catalogue and a store with the stable ID.
void ready(const SampleInstallation& s) {
  s.addAsar();
  s.addStore();
}

std::vector<Case> cases() {
  return {
      {"four operands are not given",
       [](const SampleInstallation& s) {
         return Arranged{{s.asar(), s.profile()}};
       },
       1, "", "请通过压缩包里的中文脚本运行。\n"},
      {"a standard run succeeds while Codex writes to its standard error",
       [](const SampleInstallation& s) {
         ready(s);
         s.addFakeScript(std::string("@stderr WARNING codex_core: noise\n") + std::string(kFakeScriptThatSucceeds));
         return Arranged{standard(s)};
       },
       0, "已启用简体中文与模型自动发现。现在可以从原来的图标打开 Codex。\n", ""},
      {"setup succeeds",
       [](const SampleInstallation& s) {
         ready(s);
         writeFile(s.config(), "");
         s.addFakeScript("@stderr ERROR codex_core: noise\n" + setupScript(kAcceptedProvider, kUserLayer));
         return Arranged{setup(s)};
       },
       0, "已完成 Tavrine 模型自动发现设置和简体中文。请从原图标打开 Codex。\n", ""},
      {"the archive has no zh-CN catalogue",
       [](const SampleInstallation& s) {
         s.addStore();
         writeFile(s.asar(), "not an archive");
         return Arranged{standard(s)};
       },
       1, "", "这版 Codex 未包含内置简体中文词库，请下载 Tavrine 下载页提供的最新安装包。\n"},
      {"the Codex home is relative",
       [](const SampleInstallation& s) {
         ready(s);
         auto arguments = standard(s);
         arguments[3] = "relative/.codex";
         return Arranged{arguments};
       },
       1, "", "找不到 Codex 配置目录。\n"},
      {"the Codex home lies below a regular file",
       [](const SampleInstallation& s) {
         ready(s);
         writeFile(s.path("a file"), "x");
         auto arguments = standard(s);
         arguments[3] = s.path("a file/.codex");
         return Arranged{arguments};
       },
       1, "", "无法准备 Codex 配置目录。\n"},
      {"config.toml is a directory",
       [](const SampleInstallation& s) {
         ready(s);
         std::filesystem::create_directories(fsPath(s.config()));
         return Arranged{standard(s)};
       },
       1, "", "Codex 配置文件类型异常，请检查 ~/.codex/config.toml。\n"},
      {"config.toml is a link to a regular file",
       [](const SampleInstallation& s) {
         ready(s);
         writeFile(s.path("elsewhere.toml"), "");
         std::filesystem::create_directories(fsPath(s.home()));
         std::filesystem::create_symlink(fsPath(s.path("elsewhere.toml")), fsPath(s.config()));
         s.addFakeScript();
         return Arranged{standard(s)};
       },
       1, "", "Codex 配置文件类型异常，请检查 ~/.codex/config.toml。\n"},
      {"setup without config.toml",
       [](const SampleInstallation& s) {
         ready(s);
         return Arranged{setup(s)};
       },
       1, "", "找不到 Codex 配置。请先打开官方 Codex 并完成 API 供应商配置。\n"},
      {"config.toml is missing and the Codex home refuses writes",
       [](const SampleInstallation& s) {
         ready(s);
         std::filesystem::create_directories(fsPath(s.home()));
         auto mount = std::make_shared<MountPoint>(MountPoint::readOnlyBind(s.home()));
         return Arranged{standard(s), mount, mount->ok() ? "" : "cannot mount read-only: " + mount->error()};
       },
       1, "", "无法创建 Codex 配置文件。\n"},
      {"the store list names no store",
       [](const SampleInstallation& s) {
         ready(s);
         return Arranged{standard(s, " ; " + s.path("nowhere") + " ;")};
       },
       1, "", "找不到 Codex 本地缓存。请先打开一次 Codex，再完全退出。\n"},
      {"the only store is held open by Codex",
       [](const SampleInstallation& s) {
         ready(s);
         return Arranged{standard(s), std::shared_ptr<void>(openForTest(s.store(), /*create=*/false))};
       },
       1, "", "无法打开 Codex 本地缓存。请确认已打开过 Codex，再从菜单完全退出后重试。\n"},
      {"the store's disk is full when the batch is written",
       [](const SampleInstallation& s) {
         s.addAsar();
         s.addFakeScript();
         const std::string disk = s.profile("Full");
         std::filesystem::create_directories(fsPath(disk));
         auto mount = std::make_shared<MountPoint>(MountPoint::tmpfs(disk, 2 * 1024 * 1024));
         if (!mount->ok()) return Arranged{{}, mount, "cannot mount a tmpfs: " + mount->error()};
         // The records in a table, so that the open needs little room and the batch much.
         EXPECT_TRUE(writeStore(disk + "/Default/Local Storage/leveldb", sampleEntries(20, 64 * 1024), true));
         EXPECT_TRUE(fillLeaving(disk, 48 * 1024));
         return Arranged{standard(s, disk), mount};
       },
       1, "", "语言偏好写入本地缓存失败。\n"},
      {"the store has no stable ID",
       [](const SampleInstallation& s) {
         s.addAsar();
         EXPECT_TRUE(writeStore(s.store(), {{sdkKey("codex.sidebar"),
                                             "\x01"
                                             "280"}}));
         return Arranged{standard(s)};
       },
       1, "", "Codex 尚未初始化本地语言缓存。请打开官方 Codex 一次，再完全退出后重试。\n"},
      {"the stable ID is a number",
       [](const SampleInstallation& s) {
         s.addAsar();
         EXPECT_TRUE(writeStore(s.store(), {{sdkKey(sdkNames().stableIdItem),
                                             "\x01"
                                             "42"}}));
         return Arranged{standard(s)};
       },
       1, "", "无法识别这份 Codex 本地缓存。\n"},
      {"the records' table block fails its checksum",
       [](const SampleInstallation& s) {
         s.addAsar();
         writeStoreWithUnreadableRecords(s.store(), "\x01{}");
         return Arranged{standard(s)};
       },
       1, "", "无法读取 Codex 本地语言缓存。\n"},
      {"a record's data is null",
       [](const SampleInstallation& s) {
         s.addAsar();
         addStoreWith(s, {{recordKeys()[1], "\x01{\"data\":null}"}});
         return Arranged{standard(s)};
       },
       1, "", "无法识别这份 Codex 语言缓存。\n"},
      {"Codex ends before the standard writes",
       [](const SampleInstallation& s) {
         ready(s);
         s.addFakeScript("@exit\n");
         return Arranged{standard(s)};
       },
       1, "", "无法通过官方 Codex 保存语言偏好与模型发现设置，请确认客户端已完全退出。\n"},
      {"Codex ends before the setup read",
       [](const SampleInstallation& s) {
         ready(s);
         writeFile(s.config(), "");
         s.addFakeScript("@exit\n");
         return Arranged{setup(s)};
       },
       1, "", "无法读取或写入官方 Codex 的本机配置。\n"},
      {"setup finds another provider",
       [](const SampleInstallation& s) {
         ready(s);
         writeFile(s.config(), "");
         s.addFakeScript(setupScript(
             R"({"base_url":"https://api.openai.com/v1","model_catalog_url":"https://api.openai.com/v1/desktop/codex/models"})",
             kUserLayer));
         return Arranged{setup(s)};
       },
       1, "", "当前配置没有启用 Tavrine 模型目录。请先使用官网的一键导入 Codex。\n"},
      {"setup finds no user layer",
       [](const SampleInstallation& s) {
         ready(s);
         writeFile(s.config(), "");
         s.addFakeScript(setupScript(kAcceptedProvider, R"([{"name":{"type":"system"},"version":"v1"}])"));
         return Arranged{setup(s)};
       },
       1, "", "无法确认 Codex 正在读取这份用户配置。请从原图标打开一次再退出。\n"},
  };
}

TEST(UserTexts, EveryOutcomeLineAsUsersReadIt) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.situation);
    SampleInstallation sample;
    const TempDir scratch("texts");
    Arranged arranged = c.arrange(sample);
    if (!arranged.cannot.empty()) {
      std::cout << "not checked here: " << c.situation << " (" << arranged.cannot << ")\n";
      continue;
    }
    const ProgramRun run = runProgram(TAVRINE_PROGRAM, arranged.arguments, scratch);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

// The records that a failed read could not show are left as they were: none
// is replaced by a new one (read back without the checksums that hid them).
TEST(UserTexts, UnreadableRecordsAreNotTakenAsAbsent) {
  SampleInstallation sample;
  const TempDir scratch("texts");
  sample.addAsar();
  sample.addFakeScript();
  const std::string record = "\x01{\"data\":\"{}\",\"source\":\"Network\"}";
  writeStoreWithUnreadableRecords(sample.store(), record);
  for (const std::string& key : recordKeys()) {
    ASSERT_EQ(readChecked(sample.store(), key, /*verify=*/true), "<unreadable>");
    ASSERT_EQ(readChecked(sample.store(), key, /*verify=*/false), record);
  }
  EXPECT_NE(readChecked(sample.store(), sdkKey(sdkNames().stableIdItem), /*verify=*/true), "<unreadable>");

  const ProgramRun run = runProgram(TAVRINE_PROGRAM, standard(sample), scratch);
  EXPECT_EQ(run.err, "无法读取 Codex 本地语言缓存。\n");
  for (const std::string& key : recordKeys()) EXPECT_EQ(readChecked(sample.store(), key, /*verify=*/false), record);
  EXPECT_FALSE(std::filesystem::exists(fsPath(sample.home() + "/environment.txt"))) << "Codex was started";
}

}  // namespace
}  // namespace tavrine::test
