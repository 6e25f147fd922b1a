// The real program against what released versions of the Codex CLI answered:
// the fake app-server replays, line for line, the recordings of
// tests/recorded_codex/ (made by scripts/check-codex-version.sh --record), and
// each run must end as it did against that version itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_program.h"
#include "support/sample_installation.h"

namespace tavrine::test {
namespace {

constexpr std::string_view kStandardDone = "已启用简体中文与模型自动发现。现在可以从原来的图标打开 Codex。\n";
constexpr std::string_view kSetupDone = "已完成 Tavrine 模型自动发现设置和简体中文。请从原图标打开 Codex。\n";
constexpr std::string_view kConversationFailed = "无法读取或写入官方 Codex 的本机配置。\n";
constexpr std::string_view kCatalogueNotEnabled = "当前配置没有启用 Tavrine 模型目录。请先使用官网的一键导入 Codex。\n";

// What the program asked, by method, after the handshake.
const std::vector<std::string> kReadOnly = {"config/read"};
const std::vector<std::string> kIntoUserLayer = {"config/read", "config/batchWrite"};
const std::vector<std::string> kByFilePath = {"config/read", "config/value/write", "config/value/write"};

struct Replay {
  std::string_view version;
  std::string_view situation;  // the recording's file name, without ".txt"
  std::string_view line;       // the whole outcome line
  const std::vector<std::string>& requests;
};

// Codex up to 0.73 reports a layer's "name" as a string: the read fails, the
// standard run writes by file path and setup stops. Up to 0.114 "model_providers"
// is passed on as written. From 0.115 to 0.155 the effective provider entry has
// no "model_catalog_url", so setup refuses even the maker's provider.
const std::vector<Replay> kReplays = {
    {"0.72.0", "standard-empty", kStandardDone, kByFilePath},
    {"0.72.0", "standard-own", kStandardDone, kByFilePath},
    {"0.72.0", "setup-accepted", kConversationFailed, kReadOnly},
    {"0.72.0", "setup-refused", kConversationFailed, kReadOnly},
    {"0.80.0", "standard-empty", kStandardDone, kIntoUserLayer},
    {"0.80.0", "standard-own", kStandardDone, kIntoUserLayer},
    {"0.80.0", "setup-accepted", kSetupDone, kIntoUserLayer},
    {"0.80.0", "setup-refused", kCatalogueNotEnabled, kReadOnly},
    {"0.120.0", "standard-empty", kStandardDone, kIntoUserLayer},
    {"0.120.0", "standard-own", kStandardDone, kIntoUserLayer},
    {"0.120.0", "setup-accepted", kCatalogueNotEnabled, kReadOnly},
    {"0.120.0", "setup-refused", kCatalogueNotEnabled, kReadOnly},
    {"0.155.0", "standard-empty", kStandardDone, kIntoUserLayer},
    {"0.155.0", "standard-own", kStandardDone, kIntoUserLayer},
    {"0.155.0", "setup-accepted", kCatalogueNotEnabled, kReadOnly},
    {"0.155.0", "setup-refused", kCatalogueNotEnabled, kReadOnly},
    {"0.160.0", "standard-empty", kStandardDone, kIntoUserLayer},
    {"0.160.0", "standard-own", kStandardDone, kIntoUserLayer},
    {"0.160.0", "setup-accepted", kSetupDone, kIntoUserLayer},
    {"0.160.0", "setup-refused", kCatalogueNotEnabled, kReadOnly},
    {"0.177.3", "standard-empty", kStandardDone, kIntoUserLayer},
    {"0.177.3", "standard-own", kStandardDone, kIntoUserLayer},
    {"0.177.3", "setup-accepted", kSetupDone, kIntoUserLayer},
    {"0.177.3", "setup-refused", kCatalogueNotEnabled, kReadOnly},
};

// The "method" of each line the fake received, past "initialize" and "initialized".
std::vector<std::string> requestsAfterHandshake(const std::string& received) {
  std::vector<std::string> methods;
  std::size_t begin = 0;
  while (begin < received.size()) {
    std::size_t end = received.find('\n', begin);
    if (end == std::string::npos) end = received.size();
    const std::string line = received.substr(begin, end - begin);
    const std::string key = "\"method\":\"";
    if (const std::size_t at = line.find(key); at != std::string::npos) {
      const std::size_t from = at + key.size();
      methods.push_back(line.substr(from, line.find('"', from) - from));
    } else {
      methods.push_back("<" + line + ">");
    }
    begin = end + 1;
  }
  const std::vector<std::string> handshake = {"initialize", "initialized"};
  if (methods.size() < 2 || !std::equal(handshake.begin(), handshake.end(), methods.begin())) return {"<no handshake>"};
  return {methods.begin() + 2, methods.end()};
}

// One run of the program against a recording, on a sample installation of its own.
struct ReplayRun {
  ProgramRun run;
  std::string received;          // what the fake received
  bool fakeTookPart;             // the fake read the program's first request
  long fakeStartedAfterMs = -1;  // from the program's start to the fake's, by the wall clock; -1: unknown
};

// Milliseconds of the day of a time written as HH:MM:SS.mmm, or -1.
long msOfDay(const std::string& stamp) {
  int h = 0, m = 0, s = 0, ms = 0;
  if (std::sscanf(stamp.c_str(), "%2d:%2d:%2d.%3d", &h, &m, &s, &ms) != 4) return -1;
  return ((h * 60L + m) * 60L + s) * 1000L + ms;
}

ReplayRun replayOnce(const Replay& replay, const std::string& script) {
  const bool setup = replay.situation.starts_with("setup-");
  SampleInstallation sample;
  sample.addAsar();
  sample.addStore();
  sample.addFakeScript(script);
  // Codex read this file in the recorded run; the program only needs it to be there in setup mode.
  writeFile(sample.config(), setup ? "model_provider = \"tavrine\"\n" : "");
  std::vector<std::string> arguments = {sample.asar(), sample.profile(), TAVRINE_FAKE_APP_SERVER, sample.home()};
  if (setup) arguments.insert(arguments.begin(), "--setup");
  const TempDir scratch("recorded-codex-output");
  ReplayRun out{runProgram(TAVRINE_PROGRAM, arguments, scratch), readFile(sample.home() + "/received.log"), false};
  const std::string log = readFile(sample.home() + "/fake.log");
  out.fakeTookPart = log.find(" read line 1") != std::string::npos;
  const long program = msOfDay(out.run.started);
  const long fake = msOfDay(log.substr(0, 12));
  if (program >= 0 && fake >= 0) out.fakeStartedAfterMs = (fake - program + 86'400'000L) % 86'400'000L;
  return out;
}

// The program gives Codex 25 seconds for the whole conversation, its start
// included. None of the replays comes near that on its own: a run that reached
// it, or whose fake never read the first request, ran on a machine too slow to
// start the fake and tells nothing about the recording, and is made again on a
// fresh sample. Only the last attempt is judged, so a program that never lets
// the fake answer still fails.
constexpr int kAttempts = 3;
constexpr std::chrono::seconds kConversationDeadline(25);

TEST(RecordedCodex, EachRecordedVersionEndsBothModesAsTheVersionItselfDid) {
  long slowestRunMs = 0;
  long latestFakeStartMs = -1;
  for (const Replay& replay : kReplays) {
    SCOPED_TRACE(std::string(replay.version) + " " + std::string(replay.situation));
    const std::string script = readFile(std::string(TAVRINE_RECORDED_CODEX_DIR) + "/" + std::string(replay.version) +
                                        "/" + std::string(replay.situation) + ".txt");
    ASSERT_NE(script.find("\"result\""), std::string::npos) << "no recording";

    ReplayRun attempt = replayOnce(replay, script);
    for (int made = 1; made < kAttempts && (!attempt.fakeTookPart || attempt.run.took >= kConversationDeadline);
         ++made) {
      std::cout << "replay " << replay.version << " " << replay.situation << ", attempt " << made
                << ": the fake took no part in time; made again. What it saw:\n"
                << attempt.run.report;
      attempt = replayOnce(replay, script);
    }

    const ProgramRun& run = attempt.run;
    slowestRunMs = std::max<long>(slowestRunMs, static_cast<long>(run.took.count()));
    latestFakeStartMs = std::max(latestFakeStartMs, attempt.fakeStartedAfterMs);
    const bool succeeds = replay.line == kStandardDone || replay.line == kSetupDone;
    EXPECT_EQ(run.status, succeeds ? 0 : 1);
    EXPECT_EQ(run.out, succeeds ? replay.line : "");
    EXPECT_EQ(run.err, succeeds ? "" : replay.line);
    EXPECT_EQ(requestsAfterHandshake(attempt.received), replay.requests);
  }
  std::cout << kReplays.size() << " replays: the slowest run took " << slowestRunMs
            << " ms; the latest start of the fake came " << latestFakeStartMs << " ms after its run began\n";
}

}  // namespace
}  // namespace tavrine::test
