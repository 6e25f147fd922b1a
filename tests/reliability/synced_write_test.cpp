// The edit of a store reaches stable storage before the program reports
// success: the real program runs under strace, and the trace must show the
// store's log file flushed (fsync or fdatasync) after its last write and
// before the success line is written. A kill cannot show this (the page cache
// survives it); a power loss would. Linux only; skipped, saying why, where
// strace is missing or cannot trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "reliability/process_watch.h"

namespace tavrine::test {
namespace {

constexpr std::string_view kDone = "已启用简体中文与模型自动发现。现在可以从原来的图标打开 Codex。\n";

std::optional<std::string> findStrace() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(dir) / "strace";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// One traced system call: where its first line stands in the trace and where
// it completed (the same line unless another thread's calls came between),
// the file behind its descriptor, and its result.
struct Call {
  std::size_t entered = 0;
  std::size_t completed = 0;
  std::string name;
  std::string file;
  long result = -1;
};

// Reads a trace of `strace -f -y`: "PID name(FD</path>, ...) = RESULT", with a
// call that another thread interrupted split into "... <unfinished ...>" and
// "PID <... name resumed>...) = RESULT". -y names the file behind each
// descriptor as the call is made, so a descriptor number that is closed and
// reused for another file is told apart.
std::vector<Call> readTrace(const std::string& text) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::vector<Call> calls;
  std::map<std::string, std::size_t> pending;  // by thread: the call waiting for its end
  std::istringstream lines(text);
  std::size_t index = 0;
  for (std::string line; std::getline(lines, line); ++index) {
    const std::size_t space = line.find(' ');
    const std::size_t name = line.find_first_not_of(' ', space);
    if (space == std::string::npos || name == std::string::npos) continue;
    const std::string thread = line.substr(0, space);
    const std::string rest = line.substr(name);
    std::size_t call = 0;
    if (rest.starts_with("<... ")) {
      const auto it = pending.find(thread);
      if (it == pending.end()) continue;
      call = it->second;
      pending.erase(it);
      calls[call].completed = index;
    } else {
      const std::size_t open = rest.find('(');
      std::size_t fd = open + 1;
      while (fd < rest.size() && isDigit(rest[fd])) ++fd;
      if (open == std::string::npos || fd == open + 1 || fd >= rest.size() || rest[fd] != '<') continue;
      const std::size_t close = rest.find('>', fd);
      if (close == std::string::npos) continue;
      calls.push_back({index, index, rest.substr(0, open), rest.substr(fd + 1, close - fd - 1), -1});
      call = calls.size() - 1;
      if (rest.ends_with("<unfinished ...>")) {
        pending[thread] = call;
        continue;
      }
    }
    // The result follows the last ") = "; an error adds its name and text.
    const std::size_t equals = rest.rfind(") = ");
    if (equals != std::string::npos) calls[call].result = std::strtol(rest.c_str() + equals + 4, nullptr, 10);
  }
  return calls;
}

// A log file of a LevelDB database: ".../leveldb/NNNNNN.log".
bool isStoreLog(const std::string& file) {
  constexpr std::string_view kDirectory = "/leveldb/";
  const std::size_t slash = file.rfind('/');
  if (slash == std::string::npos || !file.ends_with(".log") || slash + 1 + 4 >= file.size()) return false;
  const std::string number = file.substr(slash + 1, file.size() - slash - 1 - 4);
  return number.find_first_not_of("0123456789") == std::string::npos &&
         std::string_view(file).substr(0, slash + 1).ends_with(kDirectory);
}

// LeakSanitizer cannot run under a tracer; the leak checks run elsewhere.
#if defined(__SANITIZE_ADDRESS__)
std::vector<std::string> tracedEnvironment() {
  const char* options = std::getenv("ASAN_OPTIONS");
  return {"ASAN_OPTIONS=" + std::string(options != nullptr ? options : "") + ":detect_leaks=0"};
}
#else
std::vector<std::string> tracedEnvironment() { return {}; }
#endif

TEST(SyncedWrite, TheStoreLogIsFlushedBeforeTheSuccessLine) {
  const auto strace = findStrace();
  if (!strace) GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it)";
  const TempDir scratch("synced-write");
  if (runMeasured(*strace, {"-o", "/dev/null", "/bin/true"}, scratch.fs()).status != 0)
    GTEST_SKIP() << "strace cannot trace here: " << readFile(scratch.path("err.txt"));

  SampleInstallation sample;
  sample.addAsar();
  sample.addStore();
  sample.addFakeScript();
  const std::string trace = scratch.path("trace.txt");
  const MeasuredRun run = runMeasured(
      *strace,
      {"-f", "-y", "-qq", "-e", "signal=none", "-e", "trace=write,writev,pwrite64,pwritev,pwritev2,fsync,fdatasync",
       "-o", trace, "--", TAVRINE_PROGRAM, sample.asar(), sample.profile(), TAVRINE_FAKE_APP_SERVER, sample.home()},
      scratch.fs(), tracedEnvironment());
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.out, kDone);

  const std::vector<Call> calls = readTrace(readFile(trace));
  const std::string out = std::filesystem::canonical(scratch.fs() / "out.txt").string();
  std::optional<Call> successLine;
  std::map<std::string, Call> lastWrite;           // by log file
  std::map<std::string, std::vector<Call>> syncs;  // by log file
  for (const Call& call : calls) {
    if (call.name.starts_with("write") && call.file == out && !successLine) successLine = call;
    if (!isStoreLog(call.file)) continue;
    if (call.name.find("write") != std::string::npos && call.result > 0) lastWrite[call.file] = call;
    if ((call.name == "fsync" || call.name == "fdatasync") && call.result == 0) syncs[call.file].push_back(call);
  }
  ASSERT_TRUE(successLine) << "the trace shows no write of the success line";
  ASSERT_FALSE(lastWrite.empty()) << "the trace shows no write to the store's log";
  int flushedLogs = 0;
  for (const auto& [file, write] : lastWrite) {
    bool flushed = false;
    for (const Call& sync : syncs[file])
      flushed = flushed || (sync.entered > write.completed && sync.completed < successLine->entered);
    flushedLogs += flushed ? 1 : 0;
    EXPECT_TRUE(flushed) << file << ": its last write (trace line " << write.entered + 1
                         << ") is not flushed before the success line (trace line " << successLine->entered + 1 << ")";
    EXPECT_LT(write.completed, successLine->entered) << file << " is written after the success line";
  }
  std::cout << "synced write: " << calls.size() << " traced calls, " << lastWrite.size() << " store log(s) written, "
            << flushedLogs << " flushed after their last write\n";
}

}  // namespace
}  // namespace tavrine::test
