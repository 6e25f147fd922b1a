// Watching processes from a test, on Linux: a program run whose peak
// resident memory is taken from wait4(), and the processes that are still
// alive with a given executable and working directory (from /proc).
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/sample_installation.h"

namespace tavrine::test {

struct MeasuredRun {
  std::optional<int> status;  // nothing when it ended by a signal
  std::string out;
  std::string err;
  long peakKiB = 0;  // the program's own peak resident set, not its children's
  std::chrono::steady_clock::duration took{};
};

// Runs `program` with `arguments`, its standard input empty and its output
// and error in files of `scratch`; `environment` entries ("NAME=value")
// replace ours of the same name.
inline MeasuredRun runMeasured(const std::string& program, const std::vector<std::string>& arguments,
                               const std::filesystem::path& scratch, const std::vector<std::string>& environment = {}) {
  const std::string out = (scratch / "out.txt").string();
  const std::string err = (scratch / "err.txt").string();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> entries = environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string have(*entry);
    const std::string name = have.substr(0, have.find('='));
    if (std::none_of(environment.begin(), environment.end(),
                     [&](const std::string& e) { return e.starts_with(name + "="); }))
      entries.push_back(have);
  }
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  MeasuredRun run;
  if (pid < 0) return run;
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.took = std::chrono::steady_clock::now() - start;
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.peakKiB = usage.ru_maxrss;
  run.out = readFile(out);
  run.err = readFile(err);
  return run;
}

// The live processes (zombies not counted) running `executable` in `directory`.
inline std::vector<int> processesIn(const std::string& executable, const std::string& directory) {
  std::error_code ignored;
  const auto exe = std::filesystem::canonical(executable, ignored);
  const auto cwd = std::filesystem::canonical(directory, ignored);
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path() / "exe", error) != exe || error) continue;
    if (std::filesystem::read_symlink(entry.path() / "cwd", error) != cwd || error) continue;
    found.push_back(std::stoi(name));
  }
  return found;
}

// Waits up to ten seconds for those processes to go (a killed process takes
// a moment to be torn down); the ones still there.
inline std::vector<int> processesLeftIn(const std::string& executable, const std::string& directory) {
  std::vector<int> left = processesIn(executable, directory);
  for (int i = 0; i < 200 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = processesIn(executable, directory);
  }
  return left;
}

}  // namespace tavrine::test
