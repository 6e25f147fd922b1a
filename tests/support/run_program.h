// Runs a program of ours as a user would start it and collects what it said:
// its exit status, its standard output and its standard error, and when it
// ran. A failed check after a run shows that run's account (runReport below),
// with what the fake app-server it talked to received and logged.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/process_testing.h"
#include "support/fake_report.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tavrine::test {

struct ProgramRun {
  std::optional<int> status;
  std::string out;
  std::string err;
  std::string started;  // wall-clock time, as the fake's log writes it
  std::chrono::milliseconds took{};
  std::string report;       // runReport() of this run, taken as it ended
  bool notStarted = false;  // the program itself could not be started
};

// Prints the account of the latest program run once, at the first failed
// check after it, so that a failure says what the run saw and how long it took.
class ProgramRunReports : public ::testing::EmptyTestEventListener {
 public:
  static ProgramRunReports& instance() {
    static ProgramRunReports* reports = [] {
      auto* made = new ProgramRunReports;
      ::testing::UnitTest::GetInstance()->listeners().Append(made);  // the listener list owns it
      return made;
    }();
    return *reports;
  }
  void ran(std::string report) {
    latest_ = std::move(report);
    shown_ = false;
  }
  void OnTestStart(const ::testing::TestInfo&) override { latest_.clear(); }
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed() || latest_.empty() || shown_) return;
    shown_ = true;
    std::cout << "  the latest run before this failure:\n" << latest_ << std::flush;
  }

 private:
  std::string latest_;
  bool shown_ = false;
};

// The folder the fake app-server works in: the operand after the app-server
// (the Codex home), if the arguments name one.
inline std::optional<std::string> appServerHome(const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    const std::size_t name = arguments[i].find_last_of("/\\");
    if (arguments[i].find("app_server", name == std::string::npos ? 0 : name) != std::string::npos)
      return arguments[i + 1];
  }
  return std::nullopt;
}

inline std::string runReport(const std::string& program, const std::vector<std::string>& arguments,
                             const ProgramRun& run) {
  std::string text = "    " + program.substr(program.find_last_of("/\\") + 1) + " started " + run.started + ", took " +
                     std::to_string(run.took.count()) + " ms, status " +
                     (run.status ? std::to_string(*run.status) : std::string("<none>")) + "\n";
  text += "    arguments:";
  for (const std::string& argument : arguments) text += " \"" + argument + "\"";
  text += "\n    standard output: \"" + run.out + "\"\n    standard error: \"" + run.err + "\"\n";
  if (const auto home = appServerHome(arguments)) text += fakeReport(*home);
  return text;
}

// Under wine on a loaded machine a process now and then fails to start
// (CreateProcess fails with ERROR_INTERNAL_ERROR, 1359: the new process died
// while wine set it up). A run in which that befell the program, or the fake
// app-server it was to talk to (given a script, it left no log), tells nothing
// about the program and is made again, up to kStartAttempts runs in all; each
// earlier attempt is shown. A program that never starts the fake still fails.
// Elsewhere a start does not fail that way, and every run is judged.
#ifdef _WIN32
inline constexpr int kStartAttempts = 3;
#else
inline constexpr int kStartAttempts = 1;
#endif

inline bool fakeWasToStartButDidNot(const std::vector<std::string>& arguments) {
  const auto home = appServerHome(arguments);
  std::error_code unreadable;
  return home && std::filesystem::exists(fsPath(*home + "/script.txt"), unreadable) &&
         !std::filesystem::exists(fsPath(*home + "/fake.log"), unreadable);
}

inline ProgramRun runProgramOnce(const std::string& program, const std::vector<std::string>& arguments,
                                 const TempDir& scratch, const std::vector<std::string>& environment) {
  const std::string errorFile = scratch.path("stderr.txt");
  std::filesystem::remove(fsPath(errorFile));
  ProgramRun run;
  run.started = wallClockNow();
  const auto start = std::chrono::steady_clock::now();
  platform::ChildOptions options{program, arguments, {}, environment};
  auto child = platform::startChildWithErrorFile(options, errorFile);
  if (!child) {
    run.notStarted = true;
    run.err = "<could not start " + program + ": " + child.error().text + ">";
  } else {
    child->closeInput();
    char buffer[4096];
    for (auto n = child->read(buffer); n && *n > 0; n = child->read(buffer)) run.out.append(buffer, *n);
    run.status = child->wait();
    run.err = readFile(errorFile);
  }
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  run.report = runReport(program, arguments, run);
  return run;
}

// When a run is made again: when the program or the fake app-server it was to
// talk to did not start; or only when the program did not, for a run that may
// rightly end before it starts Codex and must be made once (a second run would
// be a second attempt at what the test holds up).
enum class StartAgain { ProgramOrFake, ProgramOnly };

// `scratch` is a folder for the standard-error file.
inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                             const TempDir& scratch, const std::vector<std::string>& environment = {},
                             StartAgain startAgain = StartAgain::ProgramOrFake) {
  const auto didNotStart = [&](const ProgramRun& run) {
    return run.notStarted || (startAgain == StartAgain::ProgramOrFake && fakeWasToStartButDidNot(arguments));
  };
  ProgramRun run = runProgramOnce(program, arguments, scratch, environment);
  for (int made = 1; made < kStartAttempts && didNotStart(run); ++made) {
    std::cout << "  attempt " << made
              << ": the program or its fake app-server did not start; made again. What it saw:\n"
              << run.report;
    run = runProgramOnce(program, arguments, scratch, environment);
  }
  ProgramRunReports::instance().ran(run.report);
  return run;
}

}  // namespace tavrine::test
