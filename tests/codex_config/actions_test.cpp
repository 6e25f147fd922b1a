// The two actions against a request function of the test's own, which plays
// Codex's answers and records what the actions send.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "codex_config/model_discovery.h"
#include "codex_config/standard_action.h"
#include "support/result_assert.h"

namespace tavrine::codex_config {
namespace {

// The lines users read, as they must read them.
constexpr std::string_view kSaysConversationFailed = "无法读取或写入官方 Codex 的本机配置。";
constexpr std::string_view kSaysCatalogNotEnabled = "当前配置没有启用 Tavrine 模型目录。请先使用官网的一键导入 Codex。";
constexpr std::string_view kSaysUserLayerUnconfirmed =
    "无法确认 Codex 正在读取这份用户配置。请从原图标打开一次再退出。";

// Params of config/batchWrite as the exact text the action must send. The tests compare strings,
// so member order and missing spaces count: keyPath, mergeStrategy, value, with the locale edit
// before the discovery edit. "V" is the version that userLayerRead and providerRead give their
// user layer.
constexpr std::string_view kBatchBoth =
    R"({"edits":[{"keyPath":"desktop.localeOverride","mergeStrategy":"upsert","value":"zh-CN"},)"
    R"({"keyPath":"features.api_key_model_discovery","mergeStrategy":"upsert","value":true}],"expectedVersion":"V"})";
// The batch when the user layer already has api_key_model_discovery set to true: the locale edit
// stands alone in the list.
constexpr std::string_view kBatchLocale =
    R"({"edits":[{"keyPath":"desktop.localeOverride","mergeStrategy":"upsert","value":"zh-CN"}],"expectedVersion":"V"})";
constexpr std::string_view kConfigPath = R"(C:\Users\"u"\config.toml)";
constexpr std::string_view kLocaleByPath =
    R"({"filePath":"C:\\Users\\\"u\"\\config.toml","keyPath":"desktop.localeOverride","mergeStrategy":"upsert","value":"zh-CN"})";
constexpr std::string_view kDiscoveryByPath =
    R"({"filePath":"C:\\Users\\\"u\"\\config.toml","keyPath":"features.api_key_model_discovery","mergeStrategy":"upsert","value":true})";

// Codex as a table: the raw result per method, or no entry for a refusal.
struct ScriptedCodex {
  using Results = std::map<std::string, std::string, std::less<>>;
  // Without a table every method is refused, since no lookup finds an entry.
  explicit ScriptedCodex(Results played = {}) : results(std::move(played)) {}

  Results results;
  // In call order. Refused calls are recorded too, and a call without params is kept as "-", which
  // tells it from one that passes empty params.
  std::vector<std::pair<std::string, std::string>> sent;  // method, params

  RequestFunction function() {
    return [this](std::string_view method, std::optional<std::string_view> params,
                  const ResultTarget& target) -> Result<void> {
      sent.emplace_back(method, params.value_or("-"));
      const auto result = results.find(method);
      if (result == results.end()) return fail(std::string(kSaysConversationFailed));
      if (target && !target(result->second)) return fail(std::string(kSaysConversationFailed));
      return {};
    };
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& [method, params] : sent) out.push_back(method);
    return out;
  }
};

std::string userLayerRead(std::string_view features) {
  return R"({"layers":[{"name":{"type":"user","profile":null},"version":"V","config":{"features":)" +
         std::string(features) + "}}]}";
}

TEST(StandardAction, WritesIntoTheUserLayer) {
  const struct {
    std::string features;
    std::string_view batch;
  } cases[] = {{"null", kBatchBoth},
               {R"({"api_key_model_discovery":false})", kBatchBoth},
               {R"({"api_key_model_discovery":true})", kBatchLocale}};
  for (const auto& c : cases) {
    ScriptedCodex codex({{"config/read", userLayerRead(c.features)}, {"config/batchWrite", "{}"}});
    EXPECT_OK(writeLocaleAndDiscovery(codex.function(), kConfigPath)) << c.features;
    ASSERT_EQ(codex.sent.size(), 2u) << c.features;
    EXPECT_EQ(codex.sent[0], (std::pair<std::string, std::string>{"config/read", R"({"includeLayers":true})"}));
    EXPECT_EQ(codex.sent[1].first, "config/batchWrite");
    EXPECT_EQ(codex.sent[1].second, c.batch) << c.features;
  }
}

TEST(StandardAction, WritesByPathWhenNoLayerCanBeUsed) {
  for (const char* read : {"", "null", R"({"layers":[{"name":{"type":"user","profile":"p"},"version":"V"}]})",
                           R"({"layers":[{"name":{"type":"user"},"version":"V","config":{"features":[]}}]})"}) {
    ScriptedCodex codex(ScriptedCodex::Results{{"config/value/write", "{}"}});
    if (*read != '\0') codex.results["config/read"] = read;
    EXPECT_OK(writeLocaleAndDiscovery(codex.function(), kConfigPath)) << read;
    ASSERT_EQ(codex.sent.size(), 3u) << read;
    EXPECT_EQ(codex.sent[1], (std::pair<std::string, std::string>{"config/value/write", std::string(kLocaleByPath)}));
    EXPECT_EQ(codex.sent[2],
              (std::pair<std::string, std::string>{"config/value/write", std::string(kDiscoveryByPath)}));
  }
}

TEST(StandardAction, FailuresOfTheWrites) {
  // config/value/write is scripted to succeed, so falling back to it after the refused batch would
  // make the action succeed. The fallback belongs to a missing layer, not to a failed write.
  ScriptedCodex batchRefused({{"config/read", userLayerRead("{}")}, {"config/value/write", "{}"}});
  EXPECT_FALSE(writeLocaleAndDiscovery(batchRefused.function(), kConfigPath));
  EXPECT_EQ(batchRefused.methods(), (std::vector<std::string>{"config/read", "config/batchWrite"}));

  // Everything is refused here: the failed read leads to the write by path, and the first refused
  // write stops the action before the discovery setting is sent.
  ScriptedCodex pathRefused;
  EXPECT_FALSE(writeLocaleAndDiscovery(pathRefused.function(), kConfigPath));
  EXPECT_EQ(pathRefused.methods(), (std::vector<std::string>{"config/read", "config/value/write"}));
}

std::string providerRead(std::string_view provider, std::string_view baseUrl, std::string_view catalogUrl,
                         std::string_view layers = R"([{"name":{"type":"user"},"version":"V"}])") {
  return R"({"config":{"model_provider":")" + std::string(provider) +
         R"(","model_providers":{"tavrine":{"base_url":")" + std::string(baseUrl) + R"(","model_catalog_url":")" +
         std::string(catalogUrl) + R"("}}},"layers":)" + std::string(layers) + "}";
}

TEST(SetupAction, AcceptsTheMakersCatalogue) {
  // Two hosts are accepted, each with a catalogue under its own base. In the third case the
  // slashes at the end of both addresses do not count: "/v1///" still matches
  // "/v1/desktop/codex/models/".
  const struct {
    std::string base;
    std::string catalog;
  } cases[] = {
      {"https://api.tavrine.example/v1", "https://api.tavrine.example/v1/desktop/codex/models"},
      {"https://gateway.tavrine.example/v1", "https://gateway.tavrine.example/v1/desktop/codex/models"},
      {"https://api.tavrine.example/v1///", "https://api.tavrine.example/v1/desktop/codex/models/"},
  };
  for (const auto& c : cases) {
    ScriptedCodex codex({{"config/read", providerRead("tavrine", c.base, c.catalog)}, {"config/batchWrite", "{}"}});
    EXPECT_OK(configureTavrine(codex.function())) << c.base;
    ASSERT_EQ(codex.methods(), (std::vector<std::string>{"config/read", "config/batchWrite"})) << c.base;
    EXPECT_EQ(codex.sent[1].second, kBatchBoth);
  }
}

TEST(SetupAction, Refusals) {
  const std::string good = "https://api.tavrine.example/v1";
  const std::string catalog = good + "/desktop/codex/models";
  const struct {
    std::string read;
    std::string_view text;
  } cases[] = {
      {providerRead("tavrine", "https://api.tavrine.example", catalog), kSaysCatalogNotEnabled},
      {providerRead("tavrine", "https://api.tavrine.example/v2", catalog), kSaysCatalogNotEnabled},
      {providerRead("tavrine", "http://api.tavrine.example/v1", catalog), kSaysCatalogNotEnabled},
      {providerRead("tavrine", "https://other.example/v1", "https://other.example/v1/desktop/codex/models"),
       kSaysCatalogNotEnabled},
      {providerRead("tavrine", good, "https://gateway.tavrine.example/v1/desktop/codex/models"),
       kSaysCatalogNotEnabled},
      {providerRead("tavrine", good, good + "/desktop/codex"), kSaysCatalogNotEnabled},
      {providerRead("tavrine", good, good + "/desktop/codex/models-x"), kSaysCatalogNotEnabled},
      {providerRead("tavrine", good, good + "/desktop/codex/models/extra"), kSaysCatalogNotEnabled},
      {providerRead("tavrine", good, "https://other.example/" + catalog), kSaysCatalogNotEnabled},
      {providerRead("tavrine", good, ""), kSaysCatalogNotEnabled},
      {providerRead("missing", good, catalog), kSaysCatalogNotEnabled},
      {providerRead("", good, catalog), kSaysCatalogNotEnabled},
      {"null", kSaysCatalogNotEnabled},
      {providerRead("tavrine", good, catalog, "[]"), kSaysUserLayerUnconfirmed},
      {providerRead("tavrine", good, catalog, R"([{"name":{"type":"user"},"version":"V","disabledReason":"x"}])"),
       kSaysUserLayerUnconfirmed},
      {R"({"config":{"model_provider":7}})", kSaysConversationFailed},
  };
  for (const auto& c : cases) {
    ScriptedCodex codex({{"config/read", c.read}, {"config/batchWrite", "{}"}, {"config/value/write", "{}"}});
    auto done = configureTavrine(codex.function());
    ASSERT_FALSE(done) << c.read;
    EXPECT_EQ(done.error().text, c.text) << c.read;
    EXPECT_EQ(codex.methods(), std::vector<std::string>{"config/read"}) << "never writes: " << c.read;
  }

  ScriptedCodex readRefused;
  auto done = configureTavrine(readRefused.function());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, kSaysConversationFailed);

  ScriptedCodex batchRefused(ScriptedCodex::Results{{"config/read", providerRead("tavrine", good, catalog)}});
  done = configureTavrine(batchRefused.function());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, kSaysConversationFailed);
}

}  // namespace
}  // namespace tavrine::codex_config
