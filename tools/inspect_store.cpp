// Prints every record of a Local Storage database: the item name and the
// decoded text of its value (the evaluation document of a cached-evaluation
// record is shown unpacked on its own line).
//   inspect_store DATABASE_DIR
#include <leveldb/db.h>

#include <iostream>
#include <memory>

#include "json/json.h"
#include "local_storage/value_codec.h"

using namespace tavrine;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: inspect_store DATABASE_DIR\n";
    return 2;
  }
  leveldb::Options options;
  leveldb::DB* raw = nullptr;
  const leveldb::Status status = leveldb::DB::Open(options, argv[1], &raw);
  if (!status.ok()) {
    std::cerr << status.ToString() << "\n";
    return 1;
  }
  std::unique_ptr<leveldb::DB> db(raw);
  std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    std::string key = it->key().ToString();
    const std::size_t tag = key.find(std::string("\0\x01", 2));
    if (tag != std::string::npos) key = key.substr(tag + 2);
    const std::string value = it->value().ToString();
    const auto text = local_storage::decodeString(value);
    std::cout << key << " (" << (value.empty() || value[0] ? "Latin-1" : "UTF-16") << ")\n  "
              << (text ? *text : "<" + text.error().text + ">") << "\n";
    if (!text) continue;
    const auto fields = json::parseFields(*text);
    if (!fields || !fields->contains("data")) continue;
    if (const auto document = json::decodeString(fields->at("data"))) std::cout << "  data: " << *document << "\n";
  }
  return 0;
}
