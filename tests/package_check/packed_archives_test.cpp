// The package check on archives packed by the real packer (@electron/asar),
// which the build packs into TAVRINE_PACKED_ARCHIVES (see pack_archives.js).
#include <gtest/gtest.h>

#include <string>

#include "package_check/catalog_check.h"

namespace tavrine::package_check {
namespace {

struct Packed {
  const char* name;
  bool passes;
};

TEST(PackedArchives, CatalogueFound) {
  const Packed cases[] = {
      {"standard", true},        // zh-CN, zh-TW and ja-JP .codex-gzip beside en-US.json
      {"json-catalogue", true},  // zh-CN.json
      {"catalogue-513", true},
      {"catalogue-512", false},
      {"other-languages", false},     // zh-TW, zh-HK and en-US only
      {"unpacked-catalogue", false},  // zh-CN left in app.asar.unpacked: no offset
      {"no-locales", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = checkCatalog(std::string(TAVRINE_PACKED_ARCHIVES) + "/" + c.name + ".asar");
    if (c.passes) {
      EXPECT_TRUE(result.has_value()) << result.error().text;
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text, "这版 Codex 未包含内置简体中文词库，请下载 Tavrine 下载页提供的最新安装包。");
    }
  }
}

}  // namespace
}  // namespace tavrine::package_check
