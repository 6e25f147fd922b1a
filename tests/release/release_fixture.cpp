// The Windows side of the release package test, run under wine in the test's
// own prefix:
//
//   release_fixture make FAKE_APP_SERVER FAKE_POWERSHELL
//     lays out a sample installation as the user's machine would hold it: the
//     app package (app.asar and the fake app-server as codex.exe), a profile
//     under APPDATA whose Local Storage holds the feature-flag SDK's stable ID,
//     a Codex home with the fake's script (but no config.toml), and our
//     stand-in PowerShell in place of wine's, answering with the package.
//   release_fixture check [records]
//     exits with 0 when the run edited the records and asked Codex to write
//     the configuration; otherwise names what is missing. With "records" the
//     configuration is left to the caller (the real codex.exe kept no log).
#include <filesystem>
#include <iostream>
#include <string>

#include <gtest/gtest.h>  // the sample installation header asserts with it

#include "json/json.h"
#include "platform/environment.h"
#include "support/sample_installation.h"

namespace tavrine::test {
namespace {

constexpr std::string_view kInstall = "C:\\tavrine-sample\\OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0";

std::string variable(const char* name) { return platform::environmentVariable(name).value_or(""); }
std::string profile() { return variable("APPDATA") + "\\Codex"; }
std::string store() { return profile() + "\\Default\\Local Storage\\leveldb"; }
std::string codexHome() { return variable("USERPROFILE") + "\\.codex"; }

int make(const std::string& fakeAppServer, const std::string& fakePowershell) {
  const std::string resources = std::string(kInstall) + "\\app\\resources";
  const std::string powershell = variable("SystemRoot") + "\\System32\\WindowsPowerShell\\v1.0";
  for (const std::string& old : {std::string(kInstall), profile(), codexHome()})
    std::filesystem::remove_all(fsPath(old));
  std::filesystem::remove(fsPath(powershell + "\\status.txt"));

  writeSampleAsar(resources + "\\app.asar");
  std::filesystem::copy_file(fsPath(fakeAppServer), fsPath(resources + "\\codex.exe"));
  if (!writeStore(store(), {{sdkKey(sdkNames().stableIdItem), local_storage::encodeString(sdkNames().stableIdValue)},
                            {sdkKey("codex.sidebar"),
                             "\x01"
                             "280"}})) {
    std::cerr << "cannot write the store " << store() << "\n";
    return 1;
  }
  writeFile(codexHome() + "\\script.txt", kFakeScriptThatSucceeds);
  std::filesystem::create_directories(fsPath(powershell));
  std::filesystem::copy_file(fsPath(fakePowershell), fsPath(powershell + "\\powershell.exe"),
                             std::filesystem::copy_options::overwrite_existing);
  writeFile(powershell + "\\output.txt", "{\"InstallLocation\":" + json::quote(kInstall) +
                                             ",\"PackageFamilyName\":\"OpenAI.Codex_2p2nqsd0c76g0\"}\r\n");
  return 0;
}

int check(bool recordsOnly) {
  int status = 0;
  const Entries entries = readStore(store());
  for (const std::string& item : sdkNames().cachedEvaluationItems) {
    const auto record = entries.find(sdkKey(item));
    if (record == entries.end() || record->second.find(R"(\"enable_i18n\":true)") == std::string::npos) {
      std::cerr << "the record " << item << " is not set\n";
      status = 1;
    }
  }
  if (entries.size() != sdkNames().cachedEvaluationItems.size() + 2) {
    std::cerr << "the store holds " << entries.size() << " records\n";
    status = 1;
  }
  if (!recordsOnly && readFile(codexHome() + "\\received.log").find("\"config/batchWrite\"") == std::string::npos) {
    std::cerr << "Codex was not asked to write the configuration\n";
    status = 1;
  }
  return status;
}

}  // namespace
}  // namespace tavrine::test

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 4) return tavrine::test::make(argv[2], argv[3]);
  if (mode == "check" && argc == 2) return tavrine::test::check(false);
  if (mode == "check" && argc == 3 && std::string(argv[2]) == "records") return tavrine::test::check(true);
  std::cerr << "usage: release_fixture make FAKE_APP_SERVER FAKE_POWERSHELL | check [records]\n";
  return 2;
}
