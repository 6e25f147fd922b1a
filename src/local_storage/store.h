// One Local Storage database, opened with LevelDB the way the app keeps it:
// never created, every integrity check on (paranoid checks, checksums verified
// on every read), the default bytewise comparator (the open refuses a database
// whose manifest names another), synchronous batch writes. Closed when the
// object goes away.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace leveldb {
class DB;
}

namespace tavrine::local_storage {

// Puts to apply together, in order.
using WriteBatch = std::vector<std::pair<std::string, std::string>>;

class Store {
 public:
  // Fails when the database is missing, damaged, locked by another process or
  // made with another comparator. The error text is internal.
  static Result<Store> open(const std::string& directory);

  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  ~Store();

  // The value of `key`, or nothing when the key is absent; other failures are errors.
  Result<std::optional<std::string>> read(std::string_view key) const;

  // Applies every put atomically with a synchronous write.
  Result<void> write(const WriteBatch& batch);

 private:
  explicit Store(std::unique_ptr<leveldb::DB> db);
  std::unique_ptr<leveldb::DB> db_;
};

}  // namespace tavrine::local_storage
