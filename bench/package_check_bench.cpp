// checkCatalog on two archives: a 32 MiB header of about 300,000 entries and a
// 17 MiB header of a deep tree. In the same run:
//  - in process, beside @electron/asar's getRawHeader on the same archive (read
//    and JSON.parse, package_check_asar.js);
//  - as a process of its own (package_check_peak), beside `cat` reading the
//    same file from the warm cache: the check's limit is reading the header;
//  - the peak resident size of both processes under /usr/bin/time;
//  - json::validate of the header text alone, for the share of the JSON walk.
// Goals: within twice the time of reading the file, and a peak of at most 2.5
// times the header text.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "json/json.h"
#include "package_check/asar_header.h"
#include "package_check/catalog_check.h"
#include "package_check_bench_data.h"

extern char** environ;

namespace tavrine::bench {
namespace {

struct Archive {
  std::string label;
  std::filesystem::path path;
  BenchArchive shape;
  double checkSeconds = 0;
  double nodeSeconds = 0;
  double validateSeconds = 0;
};

std::vector<Archive> gArchives;

// Runs `pass` for each iteration, which fails with `what` when it returns no
// success, and keeps the mean time of one in `seconds`.
template <class Pass>
void timeHeaderPass(benchmark::State& state, const Archive& archive, double& seconds, const char* what, Pass pass) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto result = pass();
    if (!result) state.SkipWithError(what);
    benchmark::DoNotOptimize(result);
  }
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
            static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive.shape.headerBytes));
}

void CheckCatalog(benchmark::State& state, Archive* archive) {
  const std::string path = archive->path.string();
  timeHeaderPass(state, *archive, archive->checkSeconds, "check failed",
                 [&path] { return package_check::checkCatalog(path); });
}

// The JSON layer's validation alone of the same header text, already in
// memory: how much of the check is the walk through the JSON itself.
void ValidateHeaderText(benchmark::State& state, Archive* archive) {
  std::ifstream file(archive->path, std::ios::binary);
  std::string text(archive->shape.headerBytes, '\0');
  file.seekg(package_check::kPrefixSize);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  timeHeaderPass(state, *archive, archive->validateSeconds, "header text invalid",
                 [&text] { return json::validate(text); });
}

void NodeGetRawHeader(benchmark::State& state, Archive* archive) {
  const std::string command = "node " TAVRINE_BENCH_DIR "/package_check_asar.js " + archive->path.string() + " 10";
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
  archive->nodeSeconds = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive->shape.headerBytes));
}

// Seconds from starting `argv` (output to /dev/null) to having waited for it; -1 on failure.
double processSeconds(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The check as a process and `cat` of the same file, taken in turns so that
// both see the same load; the fastest of each, as the least disturbed.
struct ProcessTimes {
  double check = 1e9;
  double read = 1e9;
};
ProcessTimes processTimes(const Archive& archive, int rounds) {
  ProcessTimes best;
  for (int i = 0; i < rounds; ++i) {
    const double check = processSeconds({TAVRINE_PEAK_PROGRAM, archive.path.string()});
    const double read = processSeconds({"/bin/cat", archive.path.string()});
    if (check < 0 || read < 0) return {-1, -1};
    best.check = std::min(best.check, check);
    best.read = std::min(best.read, read);
  }
  return best;
}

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
  const auto temp = std::filesystem::temp_directory_path();
  gArchives.reserve(2);
  gArchives.push_back({"32 MiB", temp / "tavrine-bench-app.asar", {}});
  gArchives.back().shape = writeBenchArchive(gArchives.back().path);
  gArchives.push_back({"17 MiB deep", temp / "tavrine-bench-deep-app.asar", {}});
  gArchives.back().shape = writeDeepBenchArchive(gArchives.back().path);
  for (Archive& archive : gArchives) {
    std::printf("archive %s: header text %zu bytes (%.2f MiB), %zu entries\n", archive.label.c_str(),
                archive.shape.headerBytes, static_cast<double>(archive.shape.headerBytes) / (1 << 20),
                archive.shape.entries);
    benchmark::RegisterBenchmark(("CheckCatalog/" + archive.label).c_str(), CheckCatalog, &archive)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(3);
    benchmark::RegisterBenchmark(("ValidateHeaderText/" + archive.label).c_str(), ValidateHeaderText, &archive)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(3);
    benchmark::RegisterBenchmark(("NodeGetRawHeader/" + archive.label).c_str(), NodeGetRawHeader, &archive)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(5);
  }
  benchmark::RunSpecifiedBenchmarks();

  for (const Archive& archive : gArchives) {
    const ProcessTimes process = processTimes(archive, 40);
    const long ours = peakKiB(std::string(TAVRINE_PEAK_PROGRAM) + " " + archive.path.string());
    const long node = peakKiB("node " TAVRINE_BENCH_DIR "/package_check_asar.js " + archive.path.string() + " 1");
    const double header = static_cast<double>(archive.shape.headerBytes) / 1024;
    std::printf("\n%s header, %zu entries\n", archive.label.c_str(), archive.shape.entries);
    std::printf("  in process:   checkCatalog %.1f ms, node getRawHeader %.1f ms: %.2fx as fast\n",
                archive.checkSeconds * 1e3, archive.nodeSeconds * 1e3, archive.nodeSeconds / archive.checkSeconds);
    std::printf("  the JSON:     validation alone of the text in memory %.1f ms = %.0f%% of the check in process\n",
                archive.validateSeconds * 1e3, 100 * archive.validateSeconds / archive.checkSeconds);
    std::printf("  as a process: check %.1f ms, cat of the file %.1f ms: %.2fx the read (goal <= 2)\n",
                process.check * 1e3, process.read * 1e3, process.check / process.read);
    std::printf("  peak RSS:     check %.1f MiB = %.2fx the header text (goal <= 2.5); node %.1f MiB = %.2fx\n",
                static_cast<double>(ours) / 1024, static_cast<double>(ours) / header,
                static_cast<double>(node) / 1024, static_cast<double>(node) / header);
  }
  for (const Archive& archive : gArchives) std::filesystem::remove(archive.path);
  benchmark::Shutdown();
  return 0;
}
