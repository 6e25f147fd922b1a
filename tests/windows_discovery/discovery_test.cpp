// Discovery against a stand-in PowerShell and sample packages and profiles.
// Wine gives every child process its own SystemRoot, so discovery runs inside
// this process, whose environment the tests set themselves.
#include <gtest/gtest.h>
#include <windows.h>
// psapi.h needs windows.h first.
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/utf.h"
#include "json/json.h"
#include "support/files.h"
#include "support/leveldb_fixture.h"
#include "support/result_assert.h"
#include "support/temp_dir.h"
#include "windows_discovery/discovery.h"

namespace tavrine::test {
namespace {

constexpr std::string_view kNotInstalled = "找不到已安装的官方 ChatGPT 或 Codex。请先运行 Tavrine 提供的安装程序。";
constexpr std::string_view kNoHome = "找不到当前 Windows 用户目录。";
constexpr std::string_view kNoAppData = "找不到 Codex 的 Windows 应用数据目录。";
constexpr std::string_view kNoLocalCache = "找不到 Codex 本地缓存。请先正常打开一次 Codex，再完全退出。";
constexpr std::string_view kFamily = "OpenAI.Codex_2p2nqsd0c76g0";

void setVariable(const char* name, std::optional<std::string> value) {
  const std::u16string wideName = utf::toUtf16(name);
  const std::u16string wideValue = utf::toUtf16(value.value_or(""));
  ASSERT_TRUE(::SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(wideName.c_str()),
                                        value ? reinterpret_cast<const wchar_t*>(wideValue.c_str()) : nullptr));
}

std::string queryAnswer(std::string_view location, std::string_view family = kFamily) {
  return "{\"InstallLocation\":" + json::quote(location) + ",\"PackageFamilyName\":" + json::quote(family) + "}\r\n";
}

class Discovery : public ::testing::Test {
 protected:
  Discovery() {
    std::filesystem::create_directories(fsPath(powershellFolder()));
    std::filesystem::copy_file(fsPath(TAVRINE_FAKE_POWERSHELL), fsPath(powershellFolder() + "\\powershell.exe"));
    setVariable("SystemRoot", root_.path("Windows"));
    setVariable("USERPROFILE", user());
    setVariable("LOCALAPPDATA", user() + "\\AppData\\Local");
    setVariable("APPDATA", user() + "\\AppData\\Roaming");
    setVariable("CODEX_HOME", std::nullopt);
    setVariable("CODEX_ELECTRON_USER_DATA_PATH", std::nullopt);
  }

  std::string powershellFolder() const { return root_.path("Windows\\System32\\WindowsPowerShell\\v1.0"); }
  std::string user() const { return root_.path("Users\\张 三"); }
  std::string install() const {
    return root_.path("Program Files\\WindowsApps\\OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0");
  }
  std::string resources() const { return install() + "\\app\\resources"; }
  std::string packaged() const {
    return user() + "\\AppData\\Local\\Packages\\OpenAI.Codex_2p2nqsd0c76g0\\LocalCache\\Roaming\\Codex";
  }
  std::string roaming() const { return user() + "\\AppData\\Roaming\\Codex"; }

  // What the stand-in PowerShell prints and the status it ends with.
  void answer(std::string_view output, int status = 0) const {
    writeFile(powershellFolder() + "\\output.txt", output);
    writeFile(powershellFolder() + "\\status.txt", std::to_string(status));
  }
  std::vector<std::string> recordedArguments() const {
    std::vector<std::string> arguments;
    const std::string text = readFile(powershellFolder() + "\\arguments.txt");
    for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
      arguments.push_back(text.substr(start, end - start));
    return arguments;
  }

  // An installed package whose resources hold the Codex CLI folder, the bundled executable, or both.
  void addPackage(bool cli, bool bundled) const {
    writeFile(resources() + "\\app.asar", "archive");
    if (cli) writeFile(resources() + "\\codex-cli\\bin\\codex.exe", "cli");
    if (bundled) writeFile(resources() + "\\codex.exe", "bundled");
    answer(queryAnswer(install()));
  }
  // A profile whose Local Storage database lies below "Default" (or directly below it).
  static void addProfile(const std::string& profile, bool underDefault = true) {
    const std::string store = profile + (underDefault ? "\\Default" : "") + "\\Local Storage\\leveldb";
    ASSERT_TRUE(writeStore(store, {{"_app://-\0\x01key", "\x01value"}}));
  }

  // Discovery, in a case where it runs the stand-in PowerShell. Under wine, on a
  // loaded machine, a process now and then fails to start (CreateProcess fails
  // with ERROR_INTERNAL_ERROR), which discovery rightly takes for "not
  // installed" and which tells nothing about it: a run in which the stand-in
  // left no record of its arguments is made again, up to three runs, each
  // earlier one shown.
  Result<Operands> query() const {
    const std::string record = powershellFolder() + "\\arguments.txt";
    for (int run = 1;; ++run) {
      std::filesystem::remove(fsPath(record));
      const auto started = std::chrono::steady_clock::now();
      auto found = discovery::windowsPaths();
      if (std::filesystem::exists(fsPath(record)) || run == 3) return found;
      std::cout << "  run " << run << ": the stand-in PowerShell did not start (discovery ended after "
                << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s with "
                << (found ? "paths" : "\"" + found.error().text + "\"") << "); made again\n";
    }
  }

  static void expectFailure(const Result<Operands>& result, std::string_view text) {
    ASSERT_FALSE(result.has_value()) << result->storeList;
    EXPECT_EQ(result.error().text, text);
  }

  TempDir root_{"discovery"};
};

TEST_F(Discovery, FindsThePackageItsCliAndTheProfiles) {
  addPackage(/*cli=*/true, /*bundled=*/true);
  addProfile(roaming());
  addProfile(packaged(), /*underDefault=*/false);

  const auto found = query();
  ASSERT_OK(found);
  EXPECT_EQ(found->packageArchive, resources() + "\\app.asar");
  EXPECT_EQ(found->codexExecutable, resources() + "\\codex-cli\\bin\\codex.exe");
  EXPECT_EQ(found->codexHome, user() + "\\.codex");
  EXPECT_EQ(found->storeList, packaged() + ";" + roaming());

  const std::vector<std::string> expected = {
      "-NoProfile", "-NonInteractive", "-Command",
      "$ErrorActionPreference='Stop'\n"
      "$package = Get-AppxPackage -Name 'OpenAI.Codex' | Where-Object { $_.PackageFamilyName -eq "
      "'OpenAI.Codex_2p2nqsd0c76g0' } | Sort-Object { [version]$_.Version } -Descending | Select-Object -First 1\n"
      "if ($null -eq $package) { exit 21 }\n"
      "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false\n"
      "$package | Select-Object InstallLocation, PackageFamilyName | ConvertTo-Json -Compress"};
  EXPECT_EQ(recordedArguments(), expected);
  // PowerShell runs in the system folder, not in ours.
  EXPECT_EQ(readFile(powershellFolder() + "\\folder.txt"), root_.path("Windows") + "\\System32");
}

TEST_F(Discovery, APackageWithOnlyTheBundledExecutableIsAccepted) {
  addPackage(/*cli=*/false, /*bundled=*/true);
  addProfile(roaming());
  const auto found = query();
  ASSERT_OK(found);
  EXPECT_EQ(found->codexExecutable, resources() + "\\codex.exe");
}

TEST_F(Discovery, ProfilesEnterTheStoreListInCandidateOrder) {
  addPackage(/*cli=*/true, /*bundled=*/false);
  const std::vector<std::string> candidates = {packaged() + "\\web\\Codex", packaged(), roaming() + "\\web\\Codex",
                                               roaming()};
  // Added last to first: the order of the list is the candidates' own.
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) addProfile(*it);
  addProfile(user() + "\\AppData\\Roaming\\Other");
  auto found = query();
  ASSERT_OK(found);
  EXPECT_EQ(found->storeList, candidates[0] + ";" + candidates[1] + ";" + candidates[2] + ";" + candidates[3]);

  // A candidate folder without a database is left out.
  std::filesystem::remove_all(fsPath(packaged() + "\\Default"));
  std::filesystem::remove_all(fsPath(roaming() + "\\web\\Codex\\Default\\Local Storage\\leveldb\\CURRENT"));
  found = query();
  ASSERT_OK(found);
  EXPECT_EQ(found->storeList, candidates[0] + ";" + candidates[3]);
}

TEST_F(Discovery, WithoutAnyDatabaseThereIsNoLocalCache) {
  addPackage(/*cli=*/true, /*bundled=*/false);
  std::filesystem::create_directories(fsPath(roaming() + "\\Default\\Local Storage\\leveldb"));
  std::filesystem::create_directories(fsPath(packaged() + "\\web\\Codex"));
  expectFailure(discovery::windowsPaths(), kNoLocalCache);
}

TEST_F(Discovery, EveryQueryThatIsNotTheExpectedPackageMeansNotInstalled) {
  addPackage(/*cli=*/true, /*bundled=*/true);
  addProfile(roaming());
  const std::string good = queryAnswer(install());
  const struct {
    const char* what;
    std::string output;
    int status;
  } cases[] = {
      {"no such package", "", 21},
      {"status 21 even with an answer", good, 21},
      {"a failed query", good, 1},
      {"no output (as wine's stub)", "", 0},
      {"not JSON", "InstallLocation : C:\\Program Files\\WindowsApps\r\n", 0},
      {"an array", "[" + good + "]", 0},
      {"text after the object", good + "{}", 0},
      {"no location", "{\"PackageFamilyName\":\"OpenAI.Codex_2p2nqsd0c76g0\"}", 0},
      {"a location that is no string", "{\"InstallLocation\":1,\"PackageFamilyName\":\"OpenAI.Codex_2p2nqsd0c76g0\"}",
       0},
      {"a null family", "{\"InstallLocation\":" + json::quote(install()) + ",\"PackageFamilyName\":null}", 0},
      {"a relative location", queryAnswer("Program Files\\WindowsApps\\OpenAI.Codex"), 0},
      {"a location without a drive", queryAnswer("\\Program Files\\WindowsApps\\OpenAI.Codex"), 0},
      // Wine cannot inspect a share's files (ERROR_BAD_DEV_TYPE): such a path is passed over.
      {"a location whose files cannot be inspected", queryAnswer("\\\\server\\share\\Codex"), 0},
      {"another family", queryAnswer(install(), "OpenAI.Codex_8wekyb3d8bbwe"), 0},
      {"the family in other letter case", queryAnswer(install(), "openai.codex_2p2nqsd0c76g0"), 0},
      {"the family with a space", queryAnswer(install(), "OpenAI.Codex_2p2nqsd0c76g0 "), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answer(c.output, c.status);
    expectFailure(query(), kNotInstalled);
  }

  // The query itself was fine; the archive is examined later, by the run.
  answer(good);
  std::filesystem::remove(fsPath(resources() + "\\app.asar"));
  EXPECT_OK(query());
}

// A query that never ends (as with a stuck Appx service) is ended at its time
// limit of 60 s, with the child that PowerShell started, and means not
// installed. The limit counts from PowerShell's start, which lies within the
// measured time, so the query cannot end sooner. The upper bound is loose: a
// loaded machine may start and end the processes late, and the bound guards a
// limit that holds, not its exact second.
TEST_F(Discovery, AQueryThatNeverEndsIsEndedWithEverythingItStarted) {
  addPackage(/*cli=*/true, /*bundled=*/false);
  addProfile(roaming());
  writeFile(powershellFolder() + "\\hang.txt", "");
  const auto started = std::chrono::steady_clock::now();
  expectFailure(query(), kNotInstalled);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GE(seconds, 60.0) << "the query was ended after " << seconds << " s";
  EXPECT_LT(seconds, 90.0) << "the query was ended after " << seconds << " s";

  std::istringstream pids(readFile(powershellFolder() + "\\pids.txt"));
  DWORD powershell = 0;
  DWORD child = 0;
  ASSERT_TRUE(pids >> powershell >> child) << "the stand-in started its child";
  for (const DWORD pid : {powershell, child}) {
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) continue;  // gone
    EXPECT_EQ(::WaitForSingleObject(process, 10000), WAIT_OBJECT_0) << "process " << pid << " is still running";
    ::CloseHandle(process);
  }
}

// The answer is collected up to 1 MiB: an answer padded to that size is read,
// one byte more means not installed.
TEST_F(Discovery, TheQueryIsReadUpToOneMebibyte) {
  addPackage(/*cli=*/true, /*bundled=*/false);
  addProfile(roaming());
  std::string answer = queryAnswer(install());
  answer.resize(1048576, ' ');
  this->answer(answer);
  ASSERT_OK(query());
  this->answer(answer + " ");
  expectFailure(query(), kNotInstalled);
}

// A PowerShell that prints without end is stopped once its output passes the
// limit, long before the query's time limit, and our memory stays small: the
// peak working set grows by less than 64 MiB (collecting for the time limit
// took hundreds of MiB).
TEST_F(Discovery, AQueryThatPrintsWithoutEndIsStoppedAtOnce) {
  addPackage(/*cli=*/true, /*bundled=*/false);
  addProfile(roaming());
  writeFile(powershellFolder() + "\\flood.txt", "");
  PROCESS_MEMORY_COUNTERS before{};
  ASSERT_TRUE(::GetProcessMemoryInfo(::GetCurrentProcess(), &before, sizeof before));
  const auto started = std::chrono::steady_clock::now();
  expectFailure(query(), kNotInstalled);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  PROCESS_MEMORY_COUNTERS after{};
  ASSERT_TRUE(::GetProcessMemoryInfo(::GetCurrentProcess(), &after, sizeof after));
  constexpr std::size_t kMiB = 1 << 20;
  EXPECT_LE(after.PeakWorkingSetSize, std::max(before.PeakWorkingSetSize, before.WorkingSetSize + 64 * kMiB))
      << "peak working set " << before.PeakWorkingSetSize / kMiB << " MiB before, " << after.PeakWorkingSetSize / kMiB
      << " MiB after (working set " << before.WorkingSetSize / kMiB << " MiB before); the run took " << seconds << " s";
  std::cout << "flooding query: ended after " << seconds << " s; peak working set " << before.PeakWorkingSetSize / kMiB
            << " -> " << after.PeakWorkingSetSize / kMiB << " MiB\n";
}

TEST_F(Discovery, APackageWithoutCodexOrWithoutPowerShellMeansNotInstalled) {
  addPackage(/*cli=*/false, /*bundled=*/false);
  addProfile(roaming());
  std::filesystem::create_directories(fsPath(resources() + "\\codex-cli\\bin"));
  expectFailure(query(), kNotInstalled);

  writeFile(resources() + "\\codex.exe", "");
  ASSERT_OK(query());
  // From the folder that holds the sample Windows folder, the relative SystemRoot "Windows" names
  // the stand-in PowerShell: it is still not started.
  const std::filesystem::path ours = std::filesystem::current_path();
  std::filesystem::current_path(fsPath(root_.path()));
  std::filesystem::remove(fsPath(powershellFolder() + "\\arguments.txt"));
  for (std::optional<std::string> systemRoot : {std::optional<std::string>(), std::optional<std::string>("Windows"),
                                                std::optional<std::string>(root_.path("Elsewhere"))}) {
    SCOPED_TRACE(systemRoot.value_or("<unset>"));
    setVariable("SystemRoot", systemRoot);
    expectFailure(discovery::windowsPaths(), kNotInstalled);
  }
  std::filesystem::current_path(ours);
  EXPECT_FALSE(std::filesystem::exists(fsPath(powershellFolder() + "\\arguments.txt")));
}

TEST_F(Discovery, TheOverridesArePassedOnUnchangedAndTheAppDataFoldersLeftAlone) {
  addPackage(/*cli=*/true, /*bundled=*/false);
  addProfile(roaming());  // would be found, were the candidates probed
  setVariable("LOCALAPPDATA", std::nullopt);
  setVariable("APPDATA", "relative");
  setVariable("CODEX_HOME", "relative\\codex home");
  const std::string override = " D:\\Codex Data ;;E:\\张 三\\web;";
  setVariable("CODEX_ELECTRON_USER_DATA_PATH", override);
  const auto found = query();
  ASSERT_OK(found);
  EXPECT_EQ(found->storeList, override);
  EXPECT_EQ(found->codexHome, "relative\\codex home");
}

TEST_F(Discovery, TheHomeDirectoryAndTheAppDataFoldersAreRequired) {
  addPackage(/*cli=*/true, /*bundled=*/false);
  addProfile(roaming());
  setVariable("CODEX_ELECTRON_USER_DATA_PATH", "");  // empty: as if unset
  for (const char* name : {"LOCALAPPDATA", "APPDATA"}) {
    for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("AppData")}) {
      SCOPED_TRACE(std::string(name) + "=" + value.value_or("<unset>"));
      setVariable(name, value);
      expectFailure(discovery::windowsPaths(), kNoAppData);
    }
  }

  // The home directory is needed even when the Codex home is given.
  setVariable("CODEX_HOME", user() + "\\.codex");
  setVariable("CODEX_ELECTRON_USER_DATA_PATH", roaming());
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    setVariable("USERPROFILE", value);
    expectFailure(discovery::windowsPaths(), kNoHome);
  }
}

TEST_F(Discovery, AnInstallLocationWithEscapedChineseCharacters) {
  const std::string location = root_.path("软件\\Codex");
  writeFile(location + "\\app\\resources\\codex.exe", "");
  addProfile(roaming());
  std::string escaped = json::quote(root_.path(""));  // the root with a final separator, quoted
  escaped.pop_back();
  answer("{\"PackageFamilyName\":\"OpenAI.Codex_2p2nqsd0c76g0\",\"InstallLocation\":" + escaped +
         "\\u8f6f\\u4ef6\\\\Codex\"}");
  const auto found = query();
  ASSERT_OK(found);
  EXPECT_EQ(found->codexExecutable, location + "\\app\\resources\\codex.exe");
  EXPECT_EQ(found->storeList, roaming());
}

}  // namespace
}  // namespace tavrine::test
