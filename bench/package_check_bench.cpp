// checkCatalog on an archive with a 32 MiB header of about 300,000 entries,
// beside @electron/asar's getRawHeader on the same archive (read and
// JSON.parse, package_check_asar.js) in the same run. After the timings, both
// run once more in a process of their own under /usr/bin/time for their peak
// resident size. Goals: at least twice as fast as node, and a peak of at most
// 2.5 times the header text.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "package_check/catalog_check.h"
#include "package_check_bench_data.h"

namespace tavrine::bench {
namespace {

std::filesystem::path gArchive;
BenchArchive gShape;
double gCheckSeconds = 0;
double gNodeSeconds = 0;

void CheckCatalog(benchmark::State& state) {
  const std::string path = gArchive.string();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto result = package_check::checkCatalog(path);
    if (!result) state.SkipWithError("check failed");
    benchmark::DoNotOptimize(result);
  }
  gCheckSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                  static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gShape.headerBytes));
}

void NodeGetRawHeader(benchmark::State& state) {
  const std::string command = "node " TAVRINE_BENCH_DIR "/package_check_asar.js " + gArchive.string() + " 10";
  double total = 0;
  for (auto _ : state) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    double seconds = 0;
    unsigned long entries = 0;
    if (pipe == nullptr || std::fscanf(pipe, "%lf %lu", &seconds, &entries) != 2) state.SkipWithError("node failed");
    if (pipe != nullptr) ::pclose(pipe);
    state.SetIterationTime(seconds);
    state.counters["entries"] = static_cast<double>(entries);
    total += seconds;
  }
  gNodeSeconds = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gShape.headerBytes));
}

BENCHMARK(CheckCatalog)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(NodeGetRawHeader)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Peak resident size in KiB of one run of `command`, as /usr/bin/time reports it.
long peakKiB(const std::string& command) {
  const auto report = std::filesystem::temp_directory_path() / "tavrine-bench-peak.txt";
  const std::string line = "/usr/bin/time -f %M -o " + report.string() + " " + command + " > /dev/null";
  if (std::system(line.c_str()) != 0) return -1;
  long kib = -1;
  std::ifstream(report) >> kib;
  std::filesystem::remove(report);
  return kib;
}

}  // namespace
}  // namespace tavrine::bench

int main(int argc, char** argv) {
  using namespace tavrine::bench;
  benchmark::Initialize(&argc, argv);
  gArchive = std::filesystem::temp_directory_path() / "tavrine-bench-app.asar";
  gShape = writeBenchArchive(gArchive);
  std::printf("archive: header text %zu bytes (%.2f MiB), %zu entries\n", gShape.headerBytes,
              static_cast<double>(gShape.headerBytes) / (1 << 20), gShape.entries);
  benchmark::RunSpecifiedBenchmarks();

  const long ours = peakKiB(std::string(TAVRINE_PEAK_PROGRAM) + " " + gArchive.string());
  const long node = peakKiB("node " TAVRINE_BENCH_DIR "/package_check_asar.js " + gArchive.string() + " 1");
  const double header = static_cast<double>(gShape.headerBytes) / 1024;
  std::printf("\ntime per header:   checkCatalog %.1f ms, node getRawHeader %.1f ms: %.2fx as fast (goal >= 2)\n",
              gCheckSeconds * 1e3, gNodeSeconds * 1e3, gNodeSeconds / gCheckSeconds);
  std::printf("peak RSS:          checkCatalog process %.1f MiB = %.2fx the header text (goal <= 2.5)\n",
              static_cast<double>(ours) / 1024, static_cast<double>(ours) / header);
  std::printf("                   node process %.1f MiB = %.2fx the header text; node/ours %.2fx\n",
              static_cast<double>(node) / 1024, static_cast<double>(node) / header,
              static_cast<double>(node) / static_cast<double>(ours));
  std::filesystem::remove(gArchive);
  benchmark::Shutdown();
  return 0;
}
