// setChineseFlag on a 1 MB and a 100 KB cached-evaluation record, in MB/s,
// beside node's JSON.parse/JSON.stringify round trip of the same record
// (record, then its "data" document, the switch set, both written back),
// measured by json_roundtrip.js in the same run. Goal: at least six times as
// fast as node. A third record of 1 MB holds Chinese text, so that it is
// stored in the UTF-16 form, as records on Chinese machines often are.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "local_storage/cached_evaluation.h"
#include "local_storage/value_codec.h"
#include "local_storage_bench_data.h"

namespace tavrine::bench {
namespace {

constexpr std::string_view kStableId = "5f0c2a8e-93d4-4b7a-a1c6-2e8f4d9b7c31";

struct Times {
  double ours = 0;
  double node = 0;
};
// A record as the benchmarks' two arguments ask for it: its size, and whether it holds Chinese text.
using RecordKind = std::pair<std::size_t, bool>;
std::map<RecordKind, Times> gTimes;

RecordKind recordKind(const benchmark::State& state) {
  return {static_cast<std::size_t>(state.range(0)), state.range(1) != 0};
}

const std::string& recordText(RecordKind kind) {
  static std::map<RecordKind, std::string> texts;
  auto& text = texts[kind];
  if (text.empty()) text = largeRecord(kind.first, kStableId, kind.second);
  return text;
}

void SetChineseFlag(benchmark::State& state) {
  const std::string stored = local_storage::encodeString(recordText(recordKind(state)));
  for (auto _ : state) {
    auto result = local_storage::setChineseFlag(stored, kStableId, 0);
    if (!result) state.SkipWithError("rewrite failed");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stored.size()));
}

void NodeJsonRoundTrip(benchmark::State& state) {
  const RecordKind kind = recordKind(state);
  const auto file = std::filesystem::temp_directory_path() / "tavrine-bench-record.json";
  std::ofstream(file, std::ios::binary) << recordText(kind);
  const std::string runs = std::to_string(200 * (1 << 20) / kind.first);
  const std::string command = "node " TAVRINE_BENCH_DIR "/json_roundtrip.js " + file.string() + " " + runs;
  for (auto _ : state) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    double seconds = 0;
    if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1) state.SkipWithError("node failed");
    if (pipe != nullptr) ::pclose(pipe);
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recordText(kind).size()));
  std::filesystem::remove(file);
}

// Keeps the mean time of each run for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.iterations == 0 || run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      const std::size_t sizeAt = name.find('/') + 1;
      const std::size_t chineseAt = name.find('/', sizeAt) + 1;
      const RecordKind kind{std::stoul(name.substr(sizeAt)), name.substr(chineseAt, 1) == "1"};
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      (name.starts_with("Node") ? gTimes[kind].node : gTimes[kind].ours) = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void RecordKinds(benchmark::internal::Benchmark* benchmark) {
  benchmark->Args({1 << 20, 0})->Args({100 << 10, 0})->Args({1 << 20, 1});
}

BENCHMARK(SetChineseFlag)->Apply(RecordKinds)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(NodeJsonRoundTrip)->Apply(RecordKinds)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
}  // namespace tavrine::bench

int main(int argc, char** argv) {
  using namespace tavrine::bench;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [kind, times] : gTimes) {
    if (times.ours <= 0 || times.node <= 0) continue;
    std::printf("%zu KB record%s: setChineseFlag %.2f ms, node round trip %.2f ms: %.2fx as fast (goal >= 6)\n",
                kind.first >> 10, kind.second ? " with Chinese text (UTF-16)" : "", times.ours * 1e3,
                times.node * 1e3, times.node / times.ours);
  }
  benchmark::Shutdown();
  return 0;
}
