// Writes a sample profile's Local Storage database the way the app leaves it:
// the feature-flag SDK's stable ID and one cached-evaluation record with other
// layers, gates and dynamic configs, plus an unrelated item of the app. With
// --both, also the second store that a profile can hold, directly under it
// (the first under Default/), with the same records and another value of the
// app's item. Prints each store's directory on a line of its own.
//   make_sample_store [--both] PROFILE_DIR
#include <leveldb/db.h>
#include <leveldb/write_batch.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "build_settings.h"
#include "json/json.h"
#include "local_storage/record_keys.h"
#include "local_storage/value_codec.h"

using namespace tavrine;

namespace {

int writeStore(const std::filesystem::path& directory, const std::string& sidebarWidth) {
  std::filesystem::create_directories(directory);

  const std::string stableId = "5f0c2a8e-93d4-4b7a-a1c6-2e8f4d9b7c31";
  const std::string document =
      R"({"feature_gates":{"2145673219":{"name":"2145673219","value":true,"rule_id":"default"}},)"
      R"("dynamic_configs":{"918273645":{"name":"918273645","value":{"theme":"dark"},"rule_id":"default"}},)"
      R"("layer_configs":{"72216192":{"name":"72216192","value":{"enable_i18n":false,"other_switch":true},"rule_id":"default"},)"
      R"("33445566":{"name":"33445566","value":{"model_picker":"compact"}}},"has_updates":true,"time":1765843200000})";
  const std::string record = R"({"source":"Network","receivedAt":1765843200456,"stableID":")" + stableId +
                             R"(","fullUserHash":"1234567890","data":)" + json::quote(document) + "}";
  const auto names = local_storage::cachedEvaluationItemNames(settings::kStatsigClientKey, stableId);

  leveldb::WriteBatch batch;
  batch.Put(local_storage::itemKey(local_storage::stableIdItemName(settings::kStatsigClientKey)),
            local_storage::encodeString(json::quote(stableId)));
  batch.Put(local_storage::itemKey(names[3]), local_storage::encodeString(record));
  batch.Put(local_storage::itemKey("codex.sidebar.width"), local_storage::encodeString(sidebarWidth));

  leveldb::Options options;
  options.create_if_missing = true;
  leveldb::DB* raw = nullptr;
  leveldb::Status status = leveldb::DB::Open(options, directory.string(), &raw);
  if (status.ok()) {
    std::unique_ptr<leveldb::DB> db(raw);
    status = db->Write(leveldb::WriteOptions(), &batch);
  }
  if (!status.ok()) {
    std::cerr << "cannot write " << directory << ": " << status.ToString() << "\n";
    return 1;
  }
  std::cout << directory.string() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool both = argc == 3 && std::string_view(argv[1]) == "--both";
  if (argc != 2 && !both) {
    std::cerr << "usage: make_sample_store [--both] PROFILE_DIR\n";
    return 2;
  }
  const std::filesystem::path profile = argv[argc - 1];
  if (const int status = writeStore(profile / "Default" / "Local Storage" / "leveldb", "280"); status != 0)
    return status;
  return both ? writeStore(profile / "Local Storage" / "leveldb", "312") : 0;
}
