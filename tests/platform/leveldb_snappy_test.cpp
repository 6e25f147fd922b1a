// LevelDB as both builds link it: Snappy must be compiled in (a LevelDB built
// without it silently writes plain blocks, which the app would still read, but
// the app's own stores are Snappy-compressed and must stay readable), and a
// store written by one build must open, read and take edits in the other.
//
// TAVRINE_LEVELDB_EXPORT_DIR: when set, a store of known content is written there.
// TAVRINE_LEVELDB_IMPORT_DIR: when set, such a store is checked, copied and edited.
#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>
#include <snappy.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "support/temp_dir.h"

namespace tavrine {
namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 300;

std::string key(int i) { return "记录-" + std::to_string(1000 + i); }

// About 4 KB of text that compresses well.
std::string value(int i) {
  std::string out = "值 " + std::to_string(i) + ":";
  while (out.size() < 4096) out += "enable_i18n=true;layer=72216192;";
  return out;
}

std::unique_ptr<leveldb::DB> openStore(const fs::path& dir, bool create) {
  leveldb::Options options;
  options.create_if_missing = create;
  options.paranoid_checks = true;
  leveldb::DB* db = nullptr;
  const leveldb::Status status = leveldb::DB::Open(options, test::utf8Path(dir), &db);
  EXPECT_TRUE(status.ok()) << status.ToString();
  return std::unique_ptr<leveldb::DB>(db);
}

std::optional<std::string> get(leveldb::DB& db, const std::string& k) {
  std::string out;
  const leveldb::Status status = db.Get(leveldb::ReadOptions(), k, &out);
  if (status.IsNotFound()) return std::nullopt;
  EXPECT_TRUE(status.ok()) << status.ToString();
  return out;
}

void writeRecords(leveldb::DB& db) {
  for (int first = 0; first < kRecords; first += 50) {
    leveldb::WriteBatch batch;
    for (int i = first; i < first + 50; ++i) batch.Put(key(i), value(i));
    leveldb::WriteOptions sync;
    sync.sync = true;
    ASSERT_TRUE(db.Write(sync, &batch).ok());
  }
  db.CompactRange(nullptr, nullptr);
}

// --- the table file format: footer, index block, block trailers ---

std::string readBytes(const fs::path& file, std::uint64_t offset, std::uint64_t size) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string out(size, '\0');
  in.read(out.data(), static_cast<std::streamsize>(size));
  return in ? out : std::string();
}

bool varint(std::string_view& in, std::uint64_t& out) {
  out = 0;
  for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
    const auto byte = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    out |= std::uint64_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) return true;
  }
  return false;
}

struct BlockHandle {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

bool blockHandle(std::string_view& in, BlockHandle& handle) {
  return varint(in, handle.offset) && varint(in, handle.size);
}

// The compression type byte of every data block of a table file (0 none, 1 Snappy).
std::vector<int> dataBlockTypes(const fs::path& table) {
  const std::uint64_t fileSize = fs::file_size(table);
  if (fileSize < 48) return {};
  const std::string footer = readBytes(table, fileSize - 48, 48);
  std::string_view in = footer;
  BlockHandle meta, index;
  if (!blockHandle(in, meta) || !blockHandle(in, index)) return {};

  // The index block (type byte after its contents) lists the data blocks.
  const std::string raw = readBytes(table, index.offset, index.size + 1);
  if (raw.size() != index.size + 1) return {};
  std::string contents = raw.substr(0, index.size);
  if (raw.back() == 1 && !snappy::Uncompress(raw.data(), index.size, &contents)) return {};
  if (contents.size() < 4) return {};
  const std::uint32_t restarts = static_cast<unsigned char>(contents[contents.size() - 4]) |
                                 static_cast<unsigned char>(contents[contents.size() - 3]) << 8 |
                                 static_cast<unsigned char>(contents[contents.size() - 2]) << 16 |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(contents.back())) << 24;
  std::string_view entries(contents.data(), contents.size() - 4 - 4 * std::size_t{restarts});

  std::vector<int> types;
  while (!entries.empty()) {
    std::uint64_t shared = 0, unshared = 0, valueSize = 0;
    if (!varint(entries, shared) || !varint(entries, unshared) || !varint(entries, valueSize) ||
        entries.size() < unshared + valueSize)
      return {};
    std::string_view handleText = entries.substr(unshared, valueSize);
    entries.remove_prefix(unshared + valueSize);
    BlockHandle data;
    if (!blockHandle(handleText, data)) return {};
    const std::string type = readBytes(table, data.offset + data.size, 1);
    types.push_back(type.empty() ? -1 : static_cast<unsigned char>(type[0]));
  }
  return types;
}

// Every table of the store has data blocks, all of them Snappy-compressed.
void expectSnappyTables(const fs::path& store) {
  int tables = 0;
  for (const auto& entry : fs::directory_iterator(store)) {
    if (entry.path().extension() != ".ldb") continue;
    ++tables;
    const std::vector<int> types = dataBlockTypes(entry.path());
    ASSERT_FALSE(types.empty()) << "unreadable table " << test::utf8Path(entry.path());
    const auto plain = std::count_if(types.begin(), types.end(), [](int type) { return type != 1; });
    EXPECT_EQ(plain, 0) << plain << " of " << types.size() << " data blocks of " << test::utf8Path(entry.path())
                        << " are not Snappy-compressed";
  }
  EXPECT_GT(tables, 0) << "no table files in " << test::utf8Path(store);
}

TEST(LevelDbSnappy, CompactedTablesAreSnappyCompressed) {
  const test::TempDir temp{test::kUserLikeName};
  const fs::path store = temp.fs() / test::fsPath("数据 库");
  {
    auto db = openStore(store, true);
    ASSERT_TRUE(db);
    writeRecords(*db);
  }
  expectSnappyTables(store);

  auto db = openStore(store, false);
  ASSERT_TRUE(db);
  for (int i = 0; i < kRecords; i += 7) EXPECT_EQ(get(*db, key(i)), value(i)) << key(i);
  EXPECT_EQ(get(*db, "记录-missing"), std::nullopt);
}

TEST(LevelDbSnappy, WritesAStoreForTheOtherBuild) {
  const auto target = platform::environmentVariable("TAVRINE_LEVELDB_EXPORT_DIR");
  if (!target || target->empty()) GTEST_SKIP() << "TAVRINE_LEVELDB_EXPORT_DIR is not set";
  const fs::path store = test::fsPath(*target);
  fs::remove_all(store);
  fs::create_directories(store.parent_path());
  {
    auto db = openStore(store, true);
    ASSERT_TRUE(db);
    writeRecords(*db);
  }
  expectSnappyTables(store);
}

TEST(LevelDbSnappy, EditsAStoreTheOtherBuildWrote) {
  const auto source = platform::environmentVariable("TAVRINE_LEVELDB_IMPORT_DIR");
  if (!source || source->empty()) GTEST_SKIP() << "TAVRINE_LEVELDB_IMPORT_DIR is not set";
  ASSERT_TRUE(fs::is_directory(test::fsPath(*source))) << *source;
  expectSnappyTables(test::fsPath(*source));

  // Edit a copy, so the other build's store stays as it wrote it.
  const test::TempDir temp{test::kUserLikeName};
  const fs::path store = temp.fs() / test::fsPath("导入 库");
  fs::copy(test::fsPath(*source), store, fs::copy_options::recursive);
  {
    auto db = openStore(store, false);
    ASSERT_TRUE(db);
    for (int i = 0; i < kRecords; ++i) ASSERT_EQ(get(*db, key(i)), value(i)) << key(i);
    leveldb::WriteBatch batch;
    batch.Put(key(7), "已修改");
    batch.Delete(key(8));
    batch.Put("新记录", value(kRecords));
    leveldb::WriteOptions sync;
    sync.sync = true;
    ASSERT_TRUE(db->Write(sync, &batch).ok());
    db->CompactRange(nullptr, nullptr);
  }
  expectSnappyTables(store);
  auto db = openStore(store, false);
  ASSERT_TRUE(db);
  EXPECT_EQ(get(*db, key(6)), value(6));
  EXPECT_EQ(get(*db, key(7)), "已修改");
  EXPECT_EQ(get(*db, key(8)), std::nullopt);
  EXPECT_EQ(get(*db, "新记录"), value(kRecords));
}

}  // namespace
}  // namespace tavrine
