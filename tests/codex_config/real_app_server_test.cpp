// Both actions against the real Codex app-server from npm, on a temporary
// Codex home. The child's proxy settings keep it off the network; the
// configuration file is read back with Python's own TOML reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codex_config/config_requests.h"
#include "codex_config/model_discovery.h"
#include "codex_config/standard_action.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/result_assert.h"
#include "support/temp_dir.h"

namespace tavrine::codex_config {
namespace {

// The lines users read, as they must read them.
constexpr std::string_view kSaysConversationFailed = "无法读取或写入官方 Codex 的本机配置。";
constexpr std::string_view kSaysCatalogNotEnabled = "当前配置没有启用 Tavrine 模型目录。请先使用官网的一键导入 Codex。";

using test::readFile;
using test::TempDir;
using test::writeFile;

constexpr std::string_view kCodex = TAVRINE_CODEX_EXECUTABLE;

// config.toml as canonical JSON (sorted keys), by Python's tomllib.
std::string tomlAsJson(const std::string& path) {
  auto run = platform::runAndCapture(
      "/usr/bin/python3",
      {"-c", "import json,sys,tomllib; print(json.dumps(tomllib.load(open(sys.argv[1],'rb')),sort_keys=True))", path});
  if (!run || run->exitStatus != 0) return "<unreadable>";
  return run->output;
}

// A request function that remembers the methods and parameters it passed on.
struct Recorder {
  std::vector<std::string> sent;
  RequestFunction wrap(const RequestFunction& request) {
    return
        [this, &request](std::string_view method, std::optional<std::string_view> params, const ResultTarget& target) {
          sent.push_back(std::string(method) + " " + std::string(params.value_or("")));
          return request(method, params, target);
        };
  }
};

Result<void> standardRecorded(const TempDir& home, Recorder& recorder) {
  const std::string configPath = home.path("config.toml");
  return withCodexConfig(kCodex, home.path(), [&](const RequestFunction& request) {
    return writeLocaleAndDiscovery(recorder.wrap(request), configPath);
  });
}

const std::string kBatchBoth =
    R"(config/batchWrite {"edits":[{"keyPath":"desktop.localeOverride","mergeStrategy":"upsert","value":"zh-CN"},)"
    R"({"keyPath":"features.api_key_model_discovery","mergeStrategy":"upsert","value":true}],"expectedVersion":"sha256:)";
const std::string kBatchLocale =
    R"(config/batchWrite {"edits":[{"keyPath":"desktop.localeOverride","mergeStrategy":"upsert","value":"zh-CN"}],"expectedVersion":"sha256:)";

TEST(RealAppServer, StandardRunOnAnEmptyFile) {
  TempDir home{"tavrine-codex"};
  writeFile(home.path("config.toml"), "");
  EXPECT_OK(writeLanguagePreference(kCodex, home.path(), home.path("config.toml")));
  EXPECT_EQ(tomlAsJson(home.path("config.toml")),
            R"({"desktop": {"localeOverride": "zh-CN"}, "features": {"api_key_model_discovery": true}})"
            "\n");
}

TEST(RealAppServer, StandardRunKeepsWhatTheFileHeldAndUsesTheUserLayer) {
  TempDir home{"tavrine-codex"};
  writeFile(
      home.path("config.toml"),
      "model = \"gpt-test\"\n\n[features]\nmemories = false\n\n[projects.\"/tmp/p\"]\ntrust_level = \"trusted\"\n");
  Recorder recorder;
  EXPECT_OK(standardRecorded(home, recorder));
  ASSERT_EQ(recorder.sent.size(), 2u);
  EXPECT_EQ(recorder.sent[0], R"(config/read {"includeLayers":true})");
  EXPECT_TRUE(recorder.sent[1].starts_with(kBatchBoth)) << recorder.sent[1];
  EXPECT_EQ(
      tomlAsJson(home.path("config.toml")),
      R"({"desktop": {"localeOverride": "zh-CN"}, "features": {"api_key_model_discovery": true, "memories": false}, )"
      R"("model": "gpt-test", "projects": {"/tmp/p": {"trust_level": "trusted"}}})"
      "\n");
}

TEST(RealAppServer, LayerWithTheFeatureGetsTheLocaleAlone) {
  TempDir home{"tavrine-codex"};
  writeFile(home.path("config.toml"), "[features]\napi_key_model_discovery = true\n");
  Recorder recorder;
  EXPECT_OK(standardRecorded(home, recorder));
  ASSERT_EQ(recorder.sent.size(), 2u);
  EXPECT_TRUE(recorder.sent[1].starts_with(kBatchLocale)) << recorder.sent[1];
  EXPECT_EQ(tomlAsJson(home.path("config.toml")),
            R"({"desktop": {"localeOverride": "zh-CN"}, "features": {"api_key_model_discovery": true}})"
            "\n");
}

std::string providerConfig(std::string_view provider, std::string_view baseUrl, std::string_view catalogUrl) {
  return "model_provider = \"" + std::string(provider) +
         "\"\n\n[model_providers.tavrine]\nname = \"Tavrine\"\nbase_url = \"" + std::string(baseUrl) +
         "\"\nmodel_catalog_url = \"" + std::string(catalogUrl) + "\"\nwire_api = \"responses\"\n";
}

TEST(RealAppServer, SetupWithTheMakersProvider) {
  for (const auto& [base, catalog] : std::vector<std::pair<std::string, std::string>>{
           {"https://api.tavrine.example/v1", "https://api.tavrine.example/v1/desktop/codex/models"},
           {"https://gateway.tavrine.example/v1//", "https://gateway.tavrine.example/v1/desktop/codex/models/"}}) {
    TempDir home{"tavrine-codex"};
    writeFile(home.path("config.toml"), providerConfig("tavrine", base, catalog));
    auto done = withCodexConfig(kCodex, home.path(), configureTavrine);
    EXPECT_TRUE(done) << base << ": " << (done ? "" : done.error().text);
    EXPECT_EQ(tomlAsJson(home.path("config.toml")),
              R"({"desktop": {"localeOverride": "zh-CN"}, "features": {"api_key_model_discovery": true}, )"
              R"("model_provider": "tavrine", "model_providers": {"tavrine": {"base_url": ")" +
                  base + R"(", "model_catalog_url": ")" + catalog +
                  R"(", "name": "Tavrine", "wire_api": "responses"}}})"
                  "\n");
  }
}

TEST(RealAppServer, SetupRefusesOtherProviders) {
  const std::string good = "https://api.tavrine.example/v1";
  const struct {
    std::string config;
    std::string_view text;
  } cases[] = {
      // A provider that Codex knows by itself but that has no entry of ours.
      {providerConfig("openai", good, good + "/desktop/codex/models"), kSaysCatalogNotEnabled},
      {providerConfig("tavrine", "https://api.tavrine.example", "https://api.tavrine.example/desktop/codex/models"),
       kSaysCatalogNotEnabled},
      {providerConfig("tavrine", good, "https://catalog.example/v1/desktop/codex/models"), kSaysCatalogNotEnabled},
      // A provider that nobody knows: Codex refuses the read itself.
      {providerConfig("elsewhere", good, good + "/desktop/codex/models"), kSaysConversationFailed},
  };
  for (const auto& c : cases) {
    TempDir home{"tavrine-codex"};
    writeFile(home.path("config.toml"), c.config);
    auto done = withCodexConfig(kCodex, home.path(), configureTavrine);
    ASSERT_FALSE(done) << c.config;
    EXPECT_EQ(done.error().text, c.text) << c.config;
    EXPECT_EQ(readFile(home.path("config.toml")), c.config) << "nothing written";
  }
}

}  // namespace
}  // namespace tavrine::codex_config
