// The Local Storage edit against bare LevelDB, on one large store:
//  - StoreEdit: open, feature-cache edit, one batch, close (what a run does per store);
//  - LevelDbBaseline: open, the same five reads, one synchronous write of the
//    same bytes, close.
// The store holds 10,000 other keys and four 1 MB cached-evaluation records,
// about 50 MB in all, compacted into Snappy tables. Before every iteration the
// store is copied afresh from a pristine copy, outside the timing, so that
// both benchmarks start from the same files whatever ran before.
#include <benchmark/benchmark.h>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include <unistd.h>

#include "build_settings.h"
#include "local_storage/feature_cache.h"
#include "local_storage/record_keys.h"
#include "local_storage/store.h"
#include "local_storage/value_codec.h"
#include "local_storage_bench_data.h"
#include "mean_time_reporter.h"

namespace tavrine::bench {
namespace {

using namespace local_storage;

// The same ID is stored as the stable ID item, helps form the record keys and is embedded in each
// record's text, so these three agree.
constexpr std::string_view kStableId = "5f0c2a8e-93d4-4b7a-a1c6-2e8f4d9b7c31";

// Owns two directories side by side: benchmarks open and change `directory`, while `pristine` is
// only read once the constructor has filled it.
struct LargeStore {
  std::filesystem::path directory;
  std::filesystem::path pristine;
  std::vector<std::string> recordKeys;
  std::string stableIdKey;
  std::string unsetRecord;
  WriteBatch editBatch;  // what the edit writes, for the baseline

  LargeStore() {
    leveldb::WriteBatch batch;
    directory = std::filesystem::temp_directory_path() / ("tavrine-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(directory);
    // Appending with += changes the last path component, giving a sibling; a pristine copy nested
    // inside `directory` would be deleted by reset().
    pristine = directory;
    pristine += "-pristine";
    std::filesystem::remove_all(pristine);
    stableIdKey = itemKey(stableIdItemName(settings::kStatsigClientKey));
    for (const auto& name : cachedEvaluationItemNames(settings::kStatsigClientKey, kStableId))
      recordKeys.push_back(itemKey(name));
    unsetRecord = encodeString(largeRecord(1 << 20, kStableId));

    std::unique_ptr<leveldb::DB> db = openDb(true);
    batch.Put(stableIdKey, encodeString("\"" + std::string(kStableId) + "\""));
    std::string filler;
    // Multiplying by 7919 modulo 100003 scatters the numbers (0, 7919, 15838, ..., and 2944 at i =
    // 13), so the filler isn't one repeated phrase.
    for (int i = 0; filler.size() < 4600; ++i) filler += "item " + std::to_string(i * 7919 % 100003) + "; ";
    for (int i = 0; i < 10000; ++i) {
      batch.Put(itemKey("app.cache." + std::to_string(i)), encodeString(std::to_string(i) + filler));
      // Writing at i = 999, 1999 and so on keeps each batch near 4.6 MB instead of holding all the
      // filler in memory.
      if (i % 1000 == 999) {
        db->Write(leveldb::WriteOptions(), &batch);
        batch.Clear();
      }
    }
    db->Write(leveldb::WriteOptions(), &batch);
    batch.Clear();
    for (const auto& key : recordKeys) batch.Put(key, unsetRecord);
    db->Write(leveldb::WriteOptions(), &batch);
    // Null bounds cover the whole key range.
    db->CompactRange(nullptr, nullptr);
    // Closing the database releases LevelDB's lock and leaves its files settled, which both the
    // copy and the Store::open below rely on.
    db.reset();
    std::filesystem::copy(directory, pristine);

    auto store = Store::open(directory.string());
    // Prepared but not written here. Opening comes after the copy, so nothing it does to the files
    // reaches `pristine`.
    editBatch = *prepareLocale(*store);
  }
  ~LargeStore() {
    std::filesystem::remove_all(directory);
    std::filesystem::remove_all(pristine);
  }

  std::unique_ptr<leveldb::DB> openDb(bool create) const {
    leveldb::Options options;
    options.create_if_missing = create;
    leveldb::DB* db = nullptr;
    leveldb::DB::Open(options, directory.string(), &db);
    return std::unique_ptr<leveldb::DB>(db);
  }

  // Call this only while no database is open on `directory`. The old files go first because a
  // plain copy fails on existing files, and leftovers would mix two states.
  void reset() const {
    std::filesystem::remove_all(directory);
    std::filesystem::copy(pristine, directory);
  }
};

// Built on first use, before either benchmark's timed loop, then shared by both; its directories
// are removed at program exit.
LargeStore& largeStore() {
  static LargeStore store;
  return store;
}

// `store` is destroyed at the end of the loop body while the timer still runs, so closing is part
// of the measurement.
void StoreEdit(benchmark::State& state) {
  const LargeStore& fixture = largeStore();
  for (auto _ : state) {
    state.PauseTiming();
    fixture.reset();
    state.ResumeTiming();
    auto store = Store::open(fixture.directory.string());
    auto batch = prepareLocale(*store);
    // Requiring four entries, one per cached record, stops an edit that skipped records from
    // passing as a fast one. The empty case is tested before `batch` is dereferenced.
    if (!batch || batch->size() != 4 || !store->write(*batch)) state.SkipWithError("edit failed");
  }
}

void LevelDbBaseline(benchmark::State& state) {
  const LargeStore& fixture = largeStore();
  for (auto _ : state) {
    state.PauseTiming();
    fixture.reset();
    state.ResumeTiming();
    leveldb::Options options;
    options.paranoid_checks = true;
    leveldb::DB* raw = nullptr;
    leveldb::DB::Open(options, fixture.directory.string(), &raw);
    std::unique_ptr<leveldb::DB> db(raw);
    leveldb::ReadOptions read;
    read.verify_checksums = true;
    std::string value;
    db->Get(read, fixture.stableIdKey, &value);
    for (const auto& key : fixture.recordKeys) db->Get(read, key, &value);
    leveldb::WriteBatch batch;
    // These bytes were computed during setup, so the baseline pays for copying and storing them
    // but not for decoding or rewriting records.
    for (const auto& [key, bytes] : fixture.editBatch) batch.Put(key, bytes);
    leveldb::WriteOptions write;
    // Makes Write wait until the log reaches the disk; LevelDB's default returns earlier and would
    // make the baseline look cheaper.
    write.sync = true;
    db->Write(write, &batch);
    benchmark::DoNotOptimize(value);
  }
}

// MinTime also adds a suffix after a slash to the reported name, which the lookups in main depend
// on.
BENCHMARK(StoreEdit)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(LevelDbBaseline)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
}  // namespace tavrine::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavrine::bench::MeanTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double edit = reporter.seconds("StoreEdit/");
  const double baseline = reporter.seconds("LevelDbBaseline/");
  // A benchmark that was filtered out or failed yields 0, so no ratio is printed. With 12 ms
  // against 10 ms the line shows 1.20x.
  if (edit > 0 && baseline > 0) {
    std::printf("store edit %.1f ms, bare LevelDB edit %.1f ms: %.2fx (goal <= 1.4)\n", edit * 1e3, baseline * 1e3,
                edit / baseline);
  }
  benchmark::Shutdown();
  return 0;
}
