// Real LevelDB databases for tests: written and read back with the engine itself.
#pragma once

#include <leveldb/db.h>
#include <leveldb/write_batch.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace tavrine::test {

using Entries = std::map<std::string, std::string>;

inline std::unique_ptr<leveldb::DB> openForTest(const std::string& directory, bool create = true) {
  leveldb::Options options;
  options.create_if_missing = create;
  leveldb::DB* db = nullptr;
  const leveldb::Status status = leveldb::DB::Open(options, directory, &db);
  if (!status.ok()) return nullptr;
  return std::unique_ptr<leveldb::DB>(db);
}

// Creates a database at `directory` holding `entries`. With `compact`, the
// records end up in Snappy-compressed table files rather than only in the log.
inline bool writeStore(const std::string& directory, const Entries& entries, bool compact = false) {
  std::filesystem::create_directories(fsPath(directory));
  auto db = openForTest(directory);
  if (!db) return false;
  leveldb::WriteBatch batch;
  for (const auto& [key, value] : entries) batch.Put(key, value);
  if (!db->Write(leveldb::WriteOptions(), &batch).ok()) return false;
  if (compact) db->CompactRange(nullptr, nullptr);
  return true;
}

inline Entries readStore(const std::string& directory) {
  Entries entries;
  auto db = openForTest(directory, /*create=*/false);
  if (!db) return entries;
  leveldb::ReadOptions options;
  options.verify_checksums = true;
  std::unique_ptr<leveldb::Iterator> it(db->NewIterator(options));
  for (it->SeekToFirst(); it->Valid(); it->Next()) entries[it->key().ToString()] = it->value().ToString();
  return entries;
}

}  // namespace tavrine::test
