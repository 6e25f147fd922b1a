// One Local Storage database, opened with LevelDB the way the app keeps it:
// never created, every integrity check on (paranoid checks, checksums verified
// on every read), the default bytewise comparator (the open refuses a database
// whose manifest names another), synchronous batch writes. Closed when the
// object goes away.
#pragma once

#include <chrono>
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

// How long the opens of one run keep trying, in all, while a store's files are
// held by another program (see Store::open).
inline constexpr std::chrono::milliseconds kHeldStoreWait{3000};

class Store {
 public:
  // Fails when the database is missing, damaged, locked by another process or
  // made with another comparator. The error text is internal.
  //
  // An open that fails for want of access to a file (the engine's I/O error:
  // on Windows a sharing violation, access denied or a lock violation) is
  // tried again, with growing pauses, until `retryUntil` has passed. Opening
  // replaces CURRENT, which fails while a scanner, indexer or sync tool holds
  // that file without delete sharing, as such programs do for a moment after
  // the app closes; and the app itself holds LOCK until it has finally shut
  // down. Damage, a missing file and another comparator are not tried again. A
  // failed attempt leaves the records as they were. The default tries once.
  static Result<Store> open(const std::string& directory, std::chrono::steady_clock::time_point retryUntil = {});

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
