#include <gtest/gtest.h>
#include <leveldb/comparator.h>

#include <fstream>

#include "build_settings.h"
#include "json/json.h"
#include "local_storage/cached_evaluation.h"
#include "local_storage/feature_cache.h"
#include "local_storage/record_keys.h"
#include "local_storage/store.h"
#include "local_storage/store_location.h"
#include "local_storage/value_codec.h"
#include "support/leveldb_fixture.h"
#include "support/statsig_names.h"

namespace tavrine::local_storage {
namespace {

using namespace std::string_literals;
using test::Entries;
using test::StatsigNames;

StatsigNames sdkNames(std::string_view which) {
  return test::loadStatsigNames(std::string(TAVRINE_STATSIG_NAMES_DIR) + "/statsig_names_" + std::string(which) +
                                ".json");
}

Result<WriteBatch> prepare(const std::string& directory) {
  auto store = Store::open(directory);
  if (!store) return std::unexpected(store.error());
  return prepareLocale(*store);
}

TEST(RecordKeys, MatchTheNamesTheSdkDerives) {
  EXPECT_EQ(storageHash("abc"), "96354");
  EXPECT_EQ(storageHash(""), "0");
  for (const char* which : {"lower", "upper"}) {
    const StatsigNames names = sdkNames(which);
    ASSERT_EQ(names.cachedEvaluationItems.size(), 4u) << "the SDK's names were not generated";
    const std::string id = json::decodeString(names.stableIdValue).value_or("");
    EXPECT_EQ(stableIdItemName(settings::kStatsigClientKey), names.stableIdItem);
    EXPECT_EQ(cachedEvaluationItemNames(settings::kStatsigClientKey, id), names.cachedEvaluationItems);
  }
  EXPECT_EQ(itemKey("x"), std::string("_app://-\0\x01x", 11));
}

class FeatureCache : public ::testing::Test {
 protected:
  test::TempDir dir_{"feature-cache"};
  std::string store_ = dir_.path("leveldb");
};

TEST_F(FeatureCache, CreatesTheFourRecordsUnderTheSdkNames) {
  for (const char* which : {"lower", "upper"}) {
    const StatsigNames names = sdkNames(which);
    const std::string store = dir_.path(which);
    ASSERT_TRUE(test::writeStore(
        store, {{itemKey(names.stableIdItem), encodeString(names.stableIdValue)}, {"_app://-\0\x01other"s, "\x01kept"}},
        /*compact=*/true));
    const auto batch = prepare(store);
    ASSERT_TRUE(batch) << batch.error().text;
    ASSERT_EQ(batch->size(), 4u);
    const std::string id = json::decodeString(names.stableIdValue).value_or("");
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ((*batch)[i].first, itemKey(names.cachedEvaluationItems[i]));
      const std::string text = decodeString((*batch)[i].second).value_or("");
      EXPECT_NE(text.find("\"stableID\":\"" + id + "\""), std::string::npos) << text;  // used as stored
    }
  }
}

TEST_F(FeatureCache, WritesOnlyTheRecordsThatChange) {
  const StatsigNames names = sdkNames("lower");
  const std::string id = json::decodeString(names.stableIdValue).value_or("");
  const auto done = setChineseFlag(std::nullopt, id, 5);
  ASSERT_TRUE(done);
  Entries entries{{itemKey(names.stableIdItem), encodeString(names.stableIdValue)}};
  for (const std::string& item : names.cachedEvaluationItems) entries[itemKey(item)] = *done;
  entries[itemKey(names.cachedEvaluationItems[2])] = encodeString(R"({"data":"{}","extra":true})");
  ASSERT_TRUE(test::writeStore(store_, entries));

  const auto batch = prepare(store_);
  ASSERT_TRUE(batch) << batch.error().text;
  ASSERT_EQ(batch->size(), 1u);
  EXPECT_EQ(batch->front().first, itemKey(names.cachedEvaluationItems[2]));

  entries[itemKey(names.cachedEvaluationItems[2])] = *done;
  test::TempDir other("all-set");
  ASSERT_TRUE(test::writeStore(other.path("db"), entries));
  const auto empty = prepare(other.path("db"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(FeatureCache, RefusesAMissingOrMalformedStableId) {
  const StatsigNames names = sdkNames("lower");
  struct Case {
    std::optional<std::string> value;
    std::string_view error;
  };
  const Case cases[] = {
      {std::nullopt, "Codex 尚未初始化本地语言缓存。请打开官方 Codex 一次，再完全退出后重试。"},
      {encodeString("42"), "无法识别这份 Codex 本地缓存。"},
      {encodeString("\"{0b3c8a8e-1f2d-4c5e-9a7b-6d5e4f3a2b1c}\""), "无法识别这份 Codex 本地缓存。"},
      {encodeString("\"0b3c8a8e-1f2d-4c5e-9a7b-6d5e4f3a2b1c\\n\""), "无法识别这份 Codex 本地缓存。"},
      {encodeString("\"0b3c8a8e-1f2d-4c5e-9a7b-6d5e4f3a2b1g\""), "无法识别这份 Codex 本地缓存。"},
      {encodeString("0b3c8a8e-1f2d-4c5e-9a7b-6d5e4f3a2b1c"), "无法识别这份 Codex 本地缓存。"},
      {"\x07junk", "无法识别这份 Codex 本地缓存。"},
      // The whole string must be the UUID: one end broken at a time, and each group one digit off.
      {encodeString("\"{0b3c8a8e-1f2d-4c5e-9a7b-6d5e4f3a2b1c\""), "无法识别这份 Codex 本地缓存。"},
      {encodeString("\"0b3c8a8e-1f2d-4c5e-9a7b-6d5e4f3a2b1c}\""), "无法识别这份 Codex 本地缓存。"},
      {encodeString("\"a0b3c8a8e-1f2d-4c5e-9a7b-6d5e4f3a2b1c\""), "无法识别这份 Codex 本地缓存。"},
      {encodeString("\"0b3c8a8e-1f2d-4c5e-9a7b-6d5e4f3a2b1c0\""), "无法识别这份 Codex 本地缓存。"},
      {encodeString("\"0b3c8a8-1f2d-4c5e-9a7b-6d5e4f3a2b1c\""), "无法识别这份 Codex 本地缓存。"},
      {encodeString("\"0b3c8a8e-1f2-4c5e-9a7b-6d5e4f3a2b1c\""), "无法识别这份 Codex 本地缓存。"},
      {encodeString("\"0b3c8a8e-1f2d-4c5e0-9a7b-6d5e4f3a2b1c\""), "无法识别这份 Codex 本地缓存。"},
      {encodeString("\"0b3c8a8e-1f2d-4c5e-9a7b-6d5e4f3a2b1\""), "无法识别这份 Codex 本地缓存。"},
      {encodeString("\"0b3c8a8e-1f2d-4c5e-9a7b-6d5e-4f3a2b1c\""), "无法识别这份 Codex 本地缓存。"},
      {encodeString("\"0b3c8a8e_1f2d_4c5e_9a7b_6d5e4f3a2b1c\""), "无法识别这份 Codex 本地缓存。"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string store = dir_.path("case" + std::to_string(n++));
    Entries entries{{"_app://-\0\x01unrelated"s, "\x01x"}};
    if (c.value) entries[itemKey(names.stableIdItem)] = *c.value;
    ASSERT_TRUE(test::writeStore(store, entries));
    const auto batch = prepare(store);
    ASSERT_FALSE(batch) << n;
    EXPECT_EQ(batch.error().text, c.error) << n;
  }
}

TEST_F(FeatureCache, RefusesARecordItCannotRewrite) {
  const StatsigNames names = sdkNames("lower");
  ASSERT_TRUE(test::writeStore(store_, {{itemKey(names.stableIdItem), encodeString(names.stableIdValue)},
                                        {itemKey(names.cachedEvaluationItems[1]), encodeString("[1]")}}));
  const auto batch = prepare(store_);
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().text, "无法识别这份 Codex 语言缓存。");
}

class ReverseComparator : public leveldb::Comparator {
 public:
  int Compare(const leveldb::Slice& a, const leveldb::Slice& b) const override { return b.compare(a); }
  const char* Name() const override { return "tavrine.test.ReverseComparator"; }
  void FindShortestSeparator(std::string*, const leveldb::Slice&) const override {}
  void FindShortSuccessor(std::string*) const override {}
};

TEST_F(FeatureCache, OpenRefusesWhatItMustNotTouch) {
  // Never created.
  EXPECT_FALSE(Store::open(store_));
  EXPECT_FALSE(std::filesystem::exists(test::fsPath(store_)));

  // Made with another comparator.
  static ReverseComparator reverse;
  {
    leveldb::Options options;
    options.create_if_missing = true;
    options.comparator = &reverse;
    leveldb::DB* db = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(options, dir_.path("reverse"), &db).ok());
    delete db;
  }
  EXPECT_FALSE(Store::open(dir_.path("reverse")));

  // Damaged: the manifest that CURRENT names is gone to garbage.
  ASSERT_TRUE(test::writeStore(store_, {{"k", "v"}}));
  std::string manifest;
  {
    std::ifstream current(test::fsPath(store_) / "CURRENT");
    std::getline(current, manifest);
  }
  { std::ofstream(test::fsPath(store_) / manifest, std::ios::trunc) << "not a manifest"; }
  EXPECT_FALSE(Store::open(store_));

  // Held by another open handle.
  ASSERT_TRUE(test::writeStore(dir_.path("held"), {{"k", "v"}}));
  auto first = Store::open(dir_.path("held"));
  ASSERT_TRUE(first);
  EXPECT_FALSE(Store::open(dir_.path("held")));
}

TEST_F(FeatureCache, LocatesDatabasesBelowAProfile) {
  const std::string profile = dir_.path("profile");
  EXPECT_TRUE(locateStorages(profile).empty());
  ASSERT_TRUE(test::writeStore(dir_.path("profile/Local Storage/leveldb"), {{"k", "v"}}));
  ASSERT_TRUE(test::writeStore(dir_.path("profile/Default/Local Storage/leveldb"), {{"k", "v"}}));
  const auto found = locateStorages(profile + "/./");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], dir_.path("profile/Default/Local Storage/leveldb"));
  EXPECT_EQ(found[1], dir_.path("profile/Local Storage/leveldb"));

  // A CURRENT that is a directory does not make a database.
  std::filesystem::create_directories(test::fsPath(dir_.path("fake/Local Storage/leveldb/CURRENT")));
  EXPECT_TRUE(locateStorages(dir_.path("fake")).empty());

  // Either candidate alone is found.
  ASSERT_TRUE(test::writeStore(dir_.path("direct/Local Storage/leveldb"), {{"k", "v"}}));
  EXPECT_EQ(locateStorages(dir_.path("direct")), std::vector<std::string>{dir_.path("direct/Local Storage/leveldb")});
  ASSERT_TRUE(test::writeStore(dir_.path("default/Default/Local Storage/leveldb"), {{"k", "v"}}));
  EXPECT_EQ(locateStorages(dir_.path("default")),
            std::vector<std::string>{dir_.path("default/Default/Local Storage/leveldb")});

  // CURRENT is judged after following a link: to a file it counts, to a folder it does not.
  const auto linked = [&](const std::string& name, const std::string& target) {
    const std::string store = dir_.path(name + "/Local Storage/leveldb");
    std::filesystem::create_directories(test::fsPath(store));
    std::error_code error;
    std::filesystem::create_symlink(test::fsPath(target), test::fsPath(store + "/CURRENT"), error);
    return !error;
  };
  if (!linked("to-file", dir_.path("direct/Local Storage/leveldb/CURRENT")) ||
      !linked("to-folder", dir_.path("fake/Local Storage/leveldb/CURRENT"))) {
    GTEST_SKIP() << "no symbolic links here";
  }
  EXPECT_EQ(locateStorages(dir_.path("to-file")), std::vector<std::string>{dir_.path("to-file/Local Storage/leveldb")});
  EXPECT_TRUE(locateStorages(dir_.path("to-folder")).empty());
}

}  // namespace
}  // namespace tavrine::local_storage
