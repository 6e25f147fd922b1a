// setChineseFlag on a 1 MB cached-evaluation record, in MB/s, beside node's
// JSON.parse/JSON.stringify round trip of the same record (record, then its
// "data" document, the switch set, both written back), measured by
// json_roundtrip.js in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "local_storage/cached_evaluation.h"
#include "local_storage/value_codec.h"
#include "local_storage_bench_data.h"

namespace tavrine::bench {
namespace {

constexpr std::string_view kStableId = "5f0c2a8e-93d4-4b7a-a1c6-2e8f4d9b7c31";

const std::string& recordText() {
  static const std::string text = largeRecord(1 << 20, kStableId);
  return text;
}

void SetChineseFlag(benchmark::State& state) {
  const std::string stored = local_storage::encodeString(recordText());
  for (auto _ : state) {
    auto result = local_storage::setChineseFlag(stored, kStableId, 0);
    if (!result) state.SkipWithError("rewrite failed");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stored.size()));
}

void NodeJsonRoundTrip(benchmark::State& state) {
  const auto file = std::filesystem::temp_directory_path() / "tavrine-bench-record.json";
  std::ofstream(file, std::ios::binary) << recordText();
  const std::string command = "node " TAVRINE_BENCH_DIR "/json_roundtrip.js " + file.string() + " 200";
  for (auto _ : state) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    double seconds = 0;
    if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1) state.SkipWithError("node failed");
    if (pipe != nullptr) ::pclose(pipe);
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recordText().size()));
  std::filesystem::remove(file);
}

BENCHMARK(SetChineseFlag)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(NodeJsonRoundTrip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
}  // namespace tavrine::bench

BENCHMARK_MAIN();
