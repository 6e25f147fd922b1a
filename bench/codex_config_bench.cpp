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
#include <memory>
#include <string>

#include "codex_config/standard_action.h"
#include "mean_time_reporter.h"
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

// A sample installation made once: an app.asar with a zh-CN catalog and a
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavrine::bench::MeanTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double ours = reporter.seconds("BM_Conversation/");
  const double client = reporter.seconds("BM_PythonClient/");
  const double whole = reporter.seconds("BM_WholeRun/");
  if (ours > 0 && client > 0)
    std::printf("conversation %.1f ms, Python client %.1f ms, ratio %.3f (goal: at most 1.1)\n", ours * 1e3,
                client * 1e3, ours / client);
  if (whole > 0 && client > 0)
    std::printf("whole standard run %.1f ms, Python client %.1f ms, ratio %.3f (goal: at most 1.05)\n",
                whole * 1e3, client * 1e3, whole / client);
  return 0;
}
