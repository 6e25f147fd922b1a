// The standard configuration edit against the real Codex app-server, beside a
// minimal Python client doing the same conversation, in the same run; and the
// whole standard run of the program on a sample installation (package check,
// Local Storage edit, conversation), beside the same client. Each iteration
// starts from a fresh Codex home with an empty config.toml. The
// client measures its own conversation (from starting the child to having
// waited for it), so Python's start-up is not counted against it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "codex_config/standard_action.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kCodex = TAVRINE_CODEX_EXECUTABLE;
constexpr const char* kClient = TAVRINE_CODEX_CLIENT;
constexpr const char* kProgram = TAVRINE_PROGRAM;

// A fresh Codex home with an empty config.toml.
std::unique_ptr<tavrine::test::TempDir> freshHome() {
  auto home = std::make_unique<tavrine::test::TempDir>("tavrine-bench");
  tavrine::test::writeFile(home->path("config.toml"), "");
  return home;
}

void BM_Conversation(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto home = freshHome();
    state.ResumeTiming();
    const bool done =
        tavrine::codex_config::writeLanguagePreference(kCodex, home->path(), home->path("config.toml")).has_value();
    state.PauseTiming();
    home.reset();  // removing the home is not part of the conversation
    state.ResumeTiming();
    if (!done) {
      state.SkipWithError("the standard edit failed");
      return;
    }
  }
}

void BM_PythonClient(benchmark::State& state) {
  for (auto _ : state) {
    const auto home = freshHome();
    auto run = tavrine::platform::runAndCapture("/usr/bin/python3",
                                                {kClient, kCodex, home->path(), home->path("config.toml")});
    if (!run || run->exitStatus != 0 || run->output.starts_with("failed")) {
      state.SkipWithError("the Python client failed");
      return;
    }
    state.SetIterationTime(std::stod(run->output));
  }
}

// A sample installation made once: an app.asar with a zh-CN catalogue and a
// profile whose Local Storage holds a stable ID and a cached evaluation.
const fs::path& pristineInstallation() {
  static const tavrine::test::TempDir dir("tavrine-bench-installation");
  static const bool made = [] {
    tavrine::platform::runAndCapture(TAVRINE_MAKE_SAMPLE_STORE, {dir.path("profile")});
    tavrine::platform::runAndCapture("/usr/bin/node", {TAVRINE_MAKE_SAMPLE_ASAR, dir.path("app.asar")});
    return true;
  }();
  (void)made;
  return dir.fs();
}

void BM_WholeRun(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto home = freshHome();
    fs::copy(pristineInstallation(), home->fs() / "install", fs::copy_options::recursive);
    state.ResumeTiming();
    auto run = tavrine::platform::runAndCapture(
        kProgram, {home->path("install/app.asar"), home->path("install/profile"), kCodex, home->path()});
    state.PauseTiming();
    home.reset();
    state.ResumeTiming();
    if (!run || run->exitStatus != 0) {
      state.SkipWithError("the standard run failed");
      return;
    }
  }
}

BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_Conversation)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_PythonClient)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

// Keeps the mean time of each benchmark for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.iterations > 0) seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto ours = reporter.seconds.find("BM_Conversation/iterations:20/real_time");
  const auto client = reporter.seconds.find("BM_PythonClient/iterations:20/manual_time");
  const auto whole = reporter.seconds.find("BM_WholeRun/iterations:20/real_time");
  if (ours != reporter.seconds.end() && client != reporter.seconds.end())
    std::printf("conversation %.1f ms, Python client %.1f ms, ratio %.3f (goal: at most 1.1)\n", ours->second * 1e3,
                client->second * 1e3, ours->second / client->second);
  if (whole != reporter.seconds.end() && client != reporter.seconds.end())
    std::printf("whole standard run %.1f ms, Python client %.1f ms, ratio %.3f (goal: at most 1.05)\n",
                whole->second * 1e3, client->second * 1e3, whole->second / client->second);
  return 0;
}
