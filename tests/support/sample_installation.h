// A sample installation for runs of the real program: an app.asar with a zh-CN
// catalogue, profiles whose Local Storage holds the feature-flag SDK's stable
// ID under the SDK's own item name, a Codex home, and the fake app-server.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "local_storage/value_codec.h"
#include "support/archive_writer.h"
#include "support/files.h"
#include "support/leveldb_fixture.h"
#include "support/statsig_names.h"
#include "support/temp_dir.h"

namespace tavrine::test {

inline const StatsigNames& sdkNames() {
  static const StatsigNames names = loadStatsigNames(TAVRINE_STATSIG_NAMES_DIR "/statsig_names_lower.json");
  return names;
}

inline std::string sdkKey(const std::string& item) { return std::string("_app://-\0\x01", 10) + item; }

// An ASAR archive whose header lists one zh-CN catalogue of 600 bytes.
inline void writeSampleAsar(const std::string& path) {
  std::filesystem::create_directories(fsPath(path).parent_path());
  writeArchive(fsPath(path), archive(appHeader(R"("en-US.json":{"size":700,"offset":"600"},)"
                                               R"("zh-CN.4f2a.codex-gzip":{"size":600,"offset":"0"})"),
                                     std::string(1300, 'x')));
}

// The answers of the fake app-server for a run that succeeds: the handshake,
// a configuration read that reports a user layer, the batch write.
inline constexpr std::string_view kFakeScriptThatSucceeds =
    "---\n"
    "{\"id\":{id},\"result\":{}}\n"
    "---\n"
    "{\"id\":{id},\"result\":{\"config\":{},\"layers\":[{\"name\":{\"type\":\"user\",\"profile\":null},"
    "\"version\":\"sha256:1\",\"config\":{}}]}}\n"
    "---\n"
    "{\"id\":{id},\"result\":{}}\n";

class SampleInstallation {
 public:
  SampleInstallation() : root_("Users") {}

  std::string asar() const { return root_.path("张 三/app/resources/app.asar"); }
  std::string profile(std::string_view name = "Codex") const {
    return root_.path("张 三/AppData/Roaming/" + std::string(name));
  }
  std::string store(std::string_view name = "Codex") const {
    return root_.path("张 三/AppData/Roaming/" + std::string(name) + "/Default/Local Storage/leveldb");
  }
  std::string home() const { return root_.path("张 三/.codex"); }
  std::string config() const { return root_.path("张 三/.codex/config.toml"); }
  std::string path(std::string_view relative) const { return root_.path(relative); }

  // A profile database with the SDK's stable ID and an unrelated item.
  void addStore(std::string_view name = "Codex", bool compact = false) const {
    ASSERT_TRUE(writeStore(store(name),
                           {{sdkKey(sdkNames().stableIdItem), local_storage::encodeString(sdkNames().stableIdValue)},
                            {sdkKey("codex.sidebar"),
                             "\x01"
                             "280"}},
                           compact));
  }
  void addAsar() const { writeSampleAsar(asar()); }
  void addFakeScript(std::string_view script = kFakeScriptThatSucceeds) const {
    writeFile(root_.path("张 三/.codex/script.txt"), script);
  }

 private:
  TempDir root_;
};

}  // namespace tavrine::test
