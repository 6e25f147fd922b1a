// The Windows side of the runs against the real codex.exe, under wine:
//
//   installation_fixture make ROOT
//     lays out ROOT\app\resources\app.asar with a zh-CN catalogue and a profile
//     ROOT\AppData\Roaming\Codex whose Local Storage holds the feature-flag
//     SDK's stable ID and an unrelated item of the app.
//   installation_fixture check PROFILE
//     exits with 0 when every cached-evaluation record of the profile's store
//     has the interface-language switch on; otherwise names what is missing.
#include <iostream>
#include <string>

#include <gtest/gtest.h>  // the sample installation header asserts with it

#include "support/sample_installation.h"

namespace tavrine::test {
namespace {

std::string storeOf(const std::string& profile) { return profile + "\\Default\\Local Storage\\leveldb"; }

int make(const std::string& root) {
  writeSampleAsar(root + "\\app\\resources\\app.asar");
  const std::string store = storeOf(root + "\\AppData\\Roaming\\Codex");
  if (!writeStore(store, {{sdkKey(sdkNames().stableIdItem), local_storage::encodeString(sdkNames().stableIdValue)},
                          {sdkKey("codex.sidebar"),
                           "\x01"
                           "280"}})) {
    std::cerr << "cannot write the store " << store << "\n";
    return 1;
  }
  return 0;
}

int check(const std::string& profile) {
  int status = 0;
  const Entries entries = readStore(storeOf(profile));
  for (const std::string& item : sdkNames().cachedEvaluationItems) {
    const auto record = entries.find(sdkKey(item));
    if (record == entries.end() || record->second.find(R"(\"enable_i18n\":true)") == std::string::npos) {
      std::cerr << "the record " << item << " is not set\n";
      status = 1;
    }
  }
  return status;
}

}  // namespace
}  // namespace tavrine::test

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode == "make") return tavrine::test::make(argv[2]);
  if (mode == "check") return tavrine::test::check(argv[2]);
  std::cerr << "usage: installation_fixture make ROOT | check PROFILE\n";
  return 2;
}
