/*
 * Decodes literal config/read results with decodeDiscoveryConfig and checks which values survive,
 * then asks userLayer which layer may be written to. Null and absent members must read as empty,
 * while a wrong type in a member the decoding uses fails the whole result. The two steps are
 * linked by these empty values: userLayer takes an empty profile for no profile and an empty
 * version as a reason to pass a layer over.
 */
#include "codex_config/config_read_result.h"
#include "support/result_assert.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrine::codex_config {
namespace {

// The shape the app-server reports: a user layer with a null profile and no
// "disabledReason", a system layer whose config is null, and many members the
// decoding does not use.
constexpr std::string_view kReported = R"({
  "config": {"model": null, "model_provider": "tavrine", "features": {"memories": false},
             "model_providers": {"tavrine": {"name": "Tavrine", "base_url": "https://api.tavrine.example/v1/",
                                              "model_catalog_url": "https://api.tavrine.example/v1/desktop/codex/models",
                                              "wire_api": "responses"},
                                 "other": null}},
  "origins": {"model_provider": {"name": {"type": "user"}, "version": 7}},
  "layers": [
    {"name": {"type": "user", "file": "/home/u/.codex/config.toml", "profile": null},
     "version": "sha256:abc", "config": {"features": {"api_key_model_discovery": true, "x": null}}},
    {"name": {"type": "system", "file": "/etc/codex/config.toml"}, "version": "sha256:def", "config": null}
  ]
})";

TEST(DiscoveryConfig, DecodesTheReportedShape) {
  auto config = decodeDiscoveryConfig(kReported);
  ASSERT_OK(config);
  EXPECT_EQ(config->modelProvider, "tavrine");
  // A provider whose value is null still counts, which makes two entries; "other" then has empty
  // addresses.
  ASSERT_EQ(config->modelProviders.size(), 2u);
  EXPECT_EQ(config->modelProviders["tavrine"].baseUrl, "https://api.tavrine.example/v1/");
  EXPECT_EQ(config->modelProviders["tavrine"].modelCatalogUrl, "https://api.tavrine.example/v1/desktop/codex/models");
  EXPECT_EQ(config->modelProviders["other"].baseUrl, "");
  ASSERT_EQ(config->layers.size(), 2u);
  // The size check above stops the test before layers[0] and layers[1] could reach past the end.
  const ConfigLayer& user = config->layers[0];
  EXPECT_EQ(user.type, "user");
  EXPECT_EQ(user.profile, "");
  EXPECT_EQ(user.version, "sha256:abc");
  // The whole map is compared: a null feature stays as an entry with the value false, so "x" is
  // listed and not dropped.
  EXPECT_EQ(user.features, (std::map<std::string, bool>{{"api_key_model_discovery", true}, {"x", false}}));
  EXPECT_EQ(config->layers[1].type, "system");
  // Compares addresses, since userLayer returns a pointer into config->layers and not a copy. The
  // pointer is good only while that config lives and its layers do not move.
  EXPECT_EQ(userLayer(*config), &config->layers[0]);
}

TEST(DiscoveryConfig, NullAndAbsentReadAsEmpty) {
  // The last text has a null layer and a layer with a null name. Both decode, but neither has the
  // type "user", so userLayer finds nothing and returns nullptr.
  for (const char* text : {"null", "{}", R"({"config":null,"layers":null})", R"({"config":{"model_providers":null}})",
                           R"({"layers":[null,{"name":null,"config":{"features":null}}]})"}) {
    auto config = decodeDiscoveryConfig(text);
    ASSERT_TRUE(config) << text;
    EXPECT_EQ(config->modelProvider, "") << text;
    EXPECT_TRUE(config->modelProviders.empty()) << text;
    EXPECT_EQ(userLayer(*config), nullptr) << text;
  }
}

TEST(DiscoveryConfig, AWrongTypeAnywhereFails) {
  // Nearly every text puts one wrong type at one level, from the root down to a single feature,
  // where the string "true" is no substitute for the boolean. The last is cut off before its final
  // brace and is not JSON at all. Skipping a bad part instead of failing would let an action write
  // on the strength of a half-read configuration.
  for (const char* text : {
           R"([])",
           R"("config")",
           R"({"config":[]})",
           R"({"config":{"model_provider":1}})",
           R"({"config":{"model_providers":[]}})",
           R"({"config":{"model_providers":{"p":"https://x"}}})",
           R"({"config":{"model_providers":{"p":{"base_url":1}}}})",
           R"({"config":{"model_providers":{"p":{"model_catalog_url":false}}}})",
           R"({"layers":{}})",
           R"({"layers":["user"]})",
           R"({"layers":[{"name":"user"}]})",
           R"({"layers":[{"name":{"type":1}}]})",
           R"({"layers":[{"name":{"profile":true}}]})",
           R"({"layers":[{"version":1}]})",
           R"({"layers":[{"disabledReason":{}}]})",
           R"({"layers":[{"config":[]}]})",
           R"({"layers":[{"config":{"features":[]}}]})",
           R"({"layers":[{"config":{"features":{"api_key_model_discovery":"true"}}}]})",
           R"({"config":{})",
       }) {
    EXPECT_FALSE(decodeDiscoveryConfig(text)) << text;
  }
}

TEST(DiscoveryConfig, UserLayerIsTheFirstQualifyingOne) {
  // Passed over in turn: another type, a named profile, a disabled layer, an empty version, and
  // "User", as the type is compared with its letter case. The layer with V1 qualifies because an
  // empty profile and a null disabledReason count as absent. V2 would qualify as well and shows
  // that the first one wins.
  auto config = decodeDiscoveryConfig(R"({"layers":[
      {"name":{"type":"system"},"version":"s"},
      {"name":{"type":"user","profile":"work"},"version":"p"},
      {"name":{"type":"user"},"version":"d","disabledReason":"untrusted"},
      {"name":{"type":"user"},"version":""},
      {"name":{"type":"User"},"version":"u"},
      {"name":{"type":"user","profile":""},"version":"V1","disabledReason":null},
      {"name":{"type":"user"},"version":"V2"}]})");
  ASSERT_OK(config);
  const ConfigLayer* layer = userLayer(*config);
  // Must stop the test on nullptr, since the next line reads through the pointer.
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->version, "V1");
}

}  // namespace
}  // namespace tavrine::codex_config
