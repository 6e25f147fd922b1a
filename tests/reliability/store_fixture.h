// Local Storage databases for the reliability tests: a store laid out as the
// app leaves one (older records in a Snappy table, newer ones in the log),
// snapshots of what LevelDB reads from a store, and the judgement whether a
// run left a store's content as it may: every key other than the four
// cached-evaluation records unchanged, and the four records all old or all
// rewritten (they are written in one batch).
#pragma once

#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "local_storage/cached_evaluation.h"
#include "local_storage/value_codec.h"
#include "support/leveldb_fixture.h"
#include "support/sample_installation.h"
#include "support/temp_dir.h"

namespace tavrine::test {

inline std::string sdkStableId() { return json::decodeString(sdkNames().stableIdValue).value_or(""); }

inline std::vector<std::string> recordKeys() {
  std::vector<std::string> keys;
  for (const std::string& item : sdkNames().cachedEvaluationItems) keys.push_back(sdkKey(item));
  return keys;
}

// The store content: the stable ID, two of the four records with content of
// their own (one Latin-1, one UTF-16 with Chinese text), the other two absent,
// and `siblings` unrelated items. With `padding`, the two records carry that
// many more bytes (letters that do not compress) in another layer.
inline Entries sampleEntries(int siblings = 200, std::size_t padding = 0) {
  const std::string id = sdkStableId();
  std::string pad;
  for (std::uint32_t x = 1; pad.size() < padding; x = x * 1103515245u + 12345u)
    pad += static_cast<char>('a' + (x >> 16) % 26);
  const std::vector<std::string> records = recordKeys();
  Entries entries;
  entries[sdkKey(sdkNames().stableIdItem)] = local_storage::encodeString(sdkNames().stableIdValue);
  entries[records[0]] = local_storage::encodeString(
      R"({"data":"{\"feature_gates\":{\"g\":{\"value\":true}},\"layer_configs\":{\"72216192\":{\"value\":{\"enable_i18n\":false,\"x\":1}},\"9\":{\"p\":\")" +
      pad + R"(\"}}}","receivedAt":1700000000000,"source":"Network","stableID":")" + id + "\"}");
  entries[records[2]] =
      local_storage::encodeString(R"({"data":"{\"layer_configs\":{},\"note\":\"中文 <b>)" + pad +
                                  R"(\"}","receivedAt":1700000000001,"source":"Cache","stableID":")" + id + "\"}");
  for (int i = 0; i < siblings; ++i) {
    entries[sdkKey("codex.item." + std::to_string(i))] = local_storage::encodeString(
        "{\"index\":" + std::to_string(i) + ",\"text\":\"值 " + std::string(40, 'a' + i % 26) + "\"}");
  }
  return entries;
}

// Writes `entries` like the app: every other entry, the stable ID among
// them, compacted into a table file, the rest left in the log.
inline void writeLayeredStore(const std::string& directory, const Entries& entries) {
  std::filesystem::create_directories(fsPath(directory));
  auto db = openForTest(directory);
  ASSERT_TRUE(db);
  leveldb::WriteBatch first;
  leveldb::WriteBatch second;
  const std::string stableIdKey = sdkKey(sdkNames().stableIdItem);
  std::size_t i = 0;
  for (const auto& [key, value] : entries) (i++ % 2 == 0 || key == stableIdKey ? first : second).Put(key, value);
  ASSERT_TRUE(db->Write(leveldb::WriteOptions(), &first).ok());
  db->CompactRange(nullptr, nullptr);
  ASSERT_TRUE(db->Write(leveldb::WriteOptions(), &second).ok());
}

// The offset of the checksum of a table file's first data block. The table
// must be written without compression, so that its index block can be read
// as it stands: the footer names the index block, whose first entry names
// the first data block; its type byte and 4-byte checksum follow it.
inline std::size_t firstBlockChecksumOffset(const std::string& table) {
  std::size_t pos = table.size() - 48;
  const auto varint = [&](std::size_t& at) {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(table.at(at++));
      value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if (byte < 0x80) return value;
    }
  };
  varint(pos);  // the metaindex block's offset and size
  varint(pos);
  std::size_t index = varint(pos);
  varint(index);  // the first index entry: shared and unshared key bytes, value size, key, then the handle
  const std::uint64_t keyBytes = varint(index);
  varint(index);
  index += keyBytes;
  const std::uint64_t offset = varint(index);
  const std::uint64_t size = varint(index);
  return offset + size + 1;
}

// A store as a damage may leave one: the four cached-evaluation records, each
// holding `record`, in a table whose data block fails its checksum, and the
// stable ID readable in the log. Read without checks, the records are intact.
inline void writeStoreWithUnreadableRecords(const std::string& directory, const std::string& record) {
  std::filesystem::create_directories(fsPath(directory));
  {
    leveldb::Options options;
    options.create_if_missing = true;
    options.compression = leveldb::kNoCompression;
    leveldb::DB* raw = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(options, directory, &raw).ok());
    const std::unique_ptr<leveldb::DB> db(raw);
    leveldb::WriteBatch records;
    for (const std::string& key : recordKeys()) records.Put(key, record);
    ASSERT_TRUE(db->Write(leveldb::WriteOptions(), &records).ok());
    db->CompactRange(nullptr, nullptr);
    ASSERT_TRUE(db->Put(leveldb::WriteOptions(), sdkKey(sdkNames().stableIdItem),
                        local_storage::encodeString(sdkNames().stableIdValue))
                    .ok());
  }
  int tables = 0;
  for (const auto& entry : std::filesystem::directory_iterator(fsPath(directory))) {
    if (entry.path().extension() != ".ldb") continue;
    ++tables;
    const std::string table = utf8Path(entry.path());
    std::string bytes = readFile(table);
    bytes.at(firstBlockChecksumOffset(bytes)) ^= 0x5a;
    writeFile(table, bytes);
  }
  ASSERT_EQ(tables, 1);
}

// The value of `key` as LevelDB reads it with or without its checksums, or
// "<unreadable>".
inline std::string readChecked(const std::string& directory, const std::string& key, bool verify) {
  const std::unique_ptr<leveldb::DB> db = openForTest(directory, /*create=*/false);
  if (!db) return "<unreadable>";
  leveldb::ReadOptions options;
  options.verify_checksums = verify;
  std::string value;
  return db->Get(options, key, &value).ok() ? value : "<unreadable>";
}

struct Snapshot {
  bool opened = false;    // the engine opened the store
  bool complete = false;  // and read it to the end without an error
  Entries entries;
};

// What LevelDB reads from `directory`. With `paranoid`, as the program opens
// stores; without, as forgiving as the engine gets. Read from a copy, so that
// the engine's own recovery cannot change the store under test.
inline Snapshot snapshot(const std::string& directory, bool paranoid = false) {
  const TempDir copy("snapshot");
  std::filesystem::copy(fsPath(directory), copy.fs() / "db", std::filesystem::copy_options::recursive);
  Snapshot shot;
  leveldb::Options options;
  options.paranoid_checks = paranoid;
  leveldb::DB* raw = nullptr;
  if (!leveldb::DB::Open(options, utf8Path(copy.fs() / "db"), &raw).ok()) return shot;
  const std::unique_ptr<leveldb::DB> db(raw);
  shot.opened = true;
  leveldb::ReadOptions read;
  read.verify_checksums = true;
  std::unique_ptr<leveldb::Iterator> it(db->NewIterator(read));
  for (it->SeekToFirst(); it->Valid(); it->Next()) shot.entries[it->key().ToString()] = it->value().ToString();
  shot.complete = it->status().ok();
  return shot;
}

// The bytes of every file of a store, by name (the lock and the engine's
// own log of messages excluded).
inline std::map<std::string, std::string> storeFiles(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(fsPath(directory))) {
    const std::string name = entry.path().filename().string();
    if (name == "LOCK" || name == "LOG" || name == "LOG.old") continue;
    files[name] = readFile(utf8Path(entry.path()));
  }
  return files;
}

enum class RecordState { Old, New };

// Whether `after` is a content that a run may leave of `before`. Fails the
// calling test otherwise. A record "new" is exactly the rewrite of its old
// value, or, when it had none, a new record for the store's stable ID that
// holds the switch.
inline std::optional<RecordState> judge(const Entries& before, const Entries& after, const std::string& where) {
  const std::vector<std::string> records = recordKeys();
  const auto isRecord = [&](const std::string& key) {
    return std::find(records.begin(), records.end(), key) != records.end();
  };
  bool ok = true;
  for (const auto& [key, value] : before) {
    if (isRecord(key)) continue;
    const auto it = after.find(key);
    if (it == after.end() || it->second != value) {
      ADD_FAILURE() << where << ": key " << key.substr(10) << (it == after.end() ? " was lost" : " changed");
      ok = false;
    }
  }
  for (const auto& [key, value] : after)
    if (!before.contains(key) && !isRecord(key)) {
      ADD_FAILURE() << where << ": key " << key.substr(10) << " appeared";
      ok = false;
    }
  int olds = 0;
  int news = 0;
  const std::string id = sdkStableId();
  for (const std::string& key : records) {
    const auto was = before.find(key);
    const auto is = after.find(key);
    const bool old = was == before.end() ? is == after.end() : (is != after.end() && is->second == was->second);
    bool rewritten = false;
    if (is != after.end()) {
      if (was != before.end()) {
        rewritten = local_storage::setChineseFlag(was->second, id) == is->second;
      } else {
        const auto again = local_storage::setChineseFlag(is->second, id);
        const auto text = local_storage::decodeString(is->second);
        rewritten =
            again && *again == is->second && text && text->find("\"stableID\":" + json::quote(id)) != std::string::npos;
      }
    }
    if (old) ++olds;
    if (rewritten) ++news;
    if (!old && !rewritten) {
      ADD_FAILURE() << where << ": record " << key.substr(10) << " holds neither its old nor its new value";
      ok = false;
    }
  }
  if (olds != 4 && news != 4) {
    ADD_FAILURE() << where << ": the batch landed in part (" << news << " of 4 records rewritten)";
    ok = false;
  }
  if (!ok) return std::nullopt;
  return olds == 4 ? RecordState::Old : RecordState::New;
}

}  // namespace tavrine::test
