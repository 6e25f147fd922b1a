// The conversation against tests/fakes/fake_app_server, which plays a script
// from the Codex home and records every line it receives there.
#include "codex_config/conversation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "codex_config/standard_action.h"
#include "platform/environment.h"
#include "support/files.h"
#include "support/result_assert.h"
#include "support/temp_dir.h"

namespace tavrine::codex_config {
namespace {

// The lines users read, as they must read them.
constexpr std::string_view kSaysConversationFailed = "无法读取或写入官方 Codex 的本机配置。";
constexpr std::string_view kSaysLanguagePreferenceFailed =
    "无法通过官方 Codex 保存语言偏好与模型发现设置，请确认客户端已完全退出。";

using test::readFile;
using test::TempDir;
using test::writeFile;

constexpr std::string_view kFake = TAVRINE_FAKE_APP_SERVER;
constexpr std::string_view kHandshake =
    "{\"id\":1,\"method\":\"initialize\",\"params\":{\"clientInfo\":{\"name\":\"tavrine_setup\",\"version\":\"1.1.0\"}}"
    "}\n"
    "{\"method\":\"initialized\"}\n";
// Section 1 of a script: the answer to "initialize".
constexpr std::string_view kAnswerHandshake = "---\n{\"id\":{id},\"result\":{}}\n";

// For children that hang on purpose. It replaces the default deadline, which would make each such
// case last 25 seconds.
const ConversationOptions kShort{.deadline = std::chrono::seconds(2)};

// The script must be in the home before the child starts, since the fake reads it from there.
// "---" separates its sections: the first is played at the start, the second answers "initialize",
// and each later one answers the next request, with {id} standing for that request's id.
Result<void> run(const TempDir& home, std::string_view script, const Action& action,
                 const ConversationOptions& options = {}) {
  writeFile(home.path("script.txt"), script);
  return withCodexConfig(kFake, home.path(), action, options);
}

// ASSERT_FALSE leaves this helper but not the calling test. It keeps error() from being read on a
// success.
void expectConversationError(const Result<void>& result) {
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, kSaysConversationFailed);
}

TEST(Conversation, SkipsEverythingButTheMatchingResponse) {
  TempDir home{"tavrine-codex"};
  std::string seen;
  auto done = run(home,
                  std::string(kAnswerHandshake) +
                      "---\n"
                      "{\"method\":\"configWarning\",\"params\":{\"summary\":\"x\"}}\n"
                      "not json at all\n"
                      "[{\"id\":{id}}]\n"
                      "{\"id\":\"{id}\",\"result\":1}\n"
                      "{\"id\":{id}.0,\"result\":2}\n"
                      "{\"id\":1,\"result\":3}\n"
                      "{\"id\":{id},\"result\":{\"answer\": [1, 2]}}\r\n"
                      "---\n"
                      "{\"id\":{id},\"result\":null}\n",
                  [&](const RequestFunction& request) -> Result<void> {
                    if (auto first = request("test/echo", R"({"b":[],"a":"\u00e9"})",
                                             [&](std::string_view result) -> Result<void> {
                                               seen = result;
                                               return {};
                                             });
                        !first)
                      return first;
                    return request("test/none", std::nullopt, {});
                  });
  ASSERT_OK(done);
  EXPECT_EQ(seen, "{\"answer\": [1, 2]}");
  EXPECT_EQ(readFile(home.path("received.log")),
            std::string(kHandshake) +
                "{\"id\":2,\"method\":\"test/echo\",\"params\":{\"b\":[],\"a\":\"\\u00e9\"}}\n"
                "{\"id\":3,\"method\":\"test/none\"}\n");
}

// Each response to request 2 against what the request returns; request 3
// follows in the same conversation whatever became of request 2.
TEST(Conversation, ResponsesAndTheCounterAfterAFailure) {
  const struct {
    std::string response;
    bool succeeds;
    bool targetRefuses = false;
  } cases[] = {
      {R"({"id":{id},"result":null})", true},
      {R"({"result":{},"id":{id},"other":5})", true},
      {R"({"id":{id},"error":null,"result":{}})", false},
      {R"({"id":{id},"error":{"code":-32600,"message":"no"}})", false},
      {R"({"id":{id}})", false},
      {R"({"id":{id},"result":{}})", false, true},
  };
  for (const auto& c : cases) {
    TempDir home{"tavrine-codex"};
    std::string seen = "unset";
    bool secondDone = false;
    auto done = run(home, std::string(kAnswerHandshake) + "---\n" + c.response + "\n---\n{\"id\":{id},\"result\":{}}\n",
                    [&](const RequestFunction& request) -> Result<void> {
                      auto first = request("test/first", std::nullopt, [&](std::string_view result) -> Result<void> {
                        seen = result;
                        if (c.targetRefuses) return fail("does not decode");
                        return {};
                      });
                      secondDone = request("test/second", std::nullopt, {}).has_value();
                      return first;
                    });
    if (c.succeeds) {
      EXPECT_TRUE(done) << c.response;
      if (c.response.find("null") != std::string::npos) {
        EXPECT_EQ(seen, "null");
      }
    } else {
      expectConversationError(done);
    }
    EXPECT_TRUE(secondDone) << c.response;
    EXPECT_EQ(readFile(home.path("received.log")), std::string(kHandshake) +
                                                       "{\"id\":2,\"method\":\"test/first\"}\n"
                                                       "{\"id\":3,\"method\":\"test/second\"}\n")
        << c.response;
  }
}

// A write of zero bytes (a flush of nothing, say) is no end of the child's output.
TEST(Conversation, ZeroLengthWritesDoNotEndTheOutput) {
  TempDir home{"tavrine-codex"};
  bool called = false;
  // The empty writes come before anything else, on both sides of the handshake's answer, and
  // before the answer to request 2. On Windows a write of zero bytes to a pipe can complete a read
  // with a count of 0, which looks much like the end of the output.
  auto done = run(home,
                  "@empty-write\n"
                  "---\n@empty-write\n{\"id\":{id},\"result\":{}}\n@empty-write\n"
                  "---\n@empty-write\n{\"id\":{id},\"result\":{}}\n",
                  [&](const RequestFunction& request) -> Result<void> {
                    called = true;
                    return request("test/after", std::nullopt, {});
                  });
  ASSERT_OK(done);
  EXPECT_TRUE(called);
}

TEST(Conversation, ChildFailuresAreTheConversationError) {
  // The 5 MB line is followed by a good answer, so that case fails because of the line's length
  // and not for want of an answer.
  const struct {
    std::string name;
    std::string script;
  } cases[] = {
      {"exits at once", "@exit\n"},
      {"exits before answering", "---\n@exit\n"},
      {"prints a 5 MB line", "---\n@big 5000000\n{\"id\":{id},\"result\":{}}\n"},
      {"answers with an error", "---\n{\"id\":{id},\"error\":{}}\n"},
  };
  for (const auto& c : cases) {
    TempDir home{"tavrine-codex"};
    bool called = false;
    expectConversationError(run(home, c.script, [&](const RequestFunction&) -> Result<void> {
      called = true;
      return {};
    }));
    // The action may run only after "initialize" has been answered with a result. The name is
    // printed here because the helper above does not know which case it checks.
    EXPECT_FALSE(called) << c.name;
  }
}

TEST(Conversation, StartFailuresDoNotCallTheAction) {
  TempDir home{"tavrine-codex"};
  bool called = false;
  // Shared by both calls below, so one check of the flag covers them both.
  const Action action = [&](const RequestFunction&) -> Result<void> {
    called = true;
    return {};
  };
  // First the program is missing and the home exists, then the other way round. Both must end as
  // an error of the conversation and not as one of the system's own.
  expectConversationError(withCodexConfig(home.path("no-such-codex.exe"), home.path(), action));
  expectConversationError(withCodexConfig(kFake, home.path("no-such-home"), action));
  EXPECT_FALSE(called);
}

TEST(Conversation, ActionErrorsPassThrough) {
  TempDir home{"tavrine-codex"};
  auto done =
      run(home, kAnswerHandshake, [](const RequestFunction&) -> Result<void> { return fail("the action's own"); });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, "the action's own");
}

// The child closes its input and stays: the next write fails (without a
// signal that would end this process) and the end of the conversation kills
// it. The answer to request 3 is already there, so only the failed write can
// make that request fail.
TEST(Conversation, AChildThatStopsReading) {
  TempDir home{"tavrine-codex"};
  bool secondFailed = false;
  auto done =
      run(home,
          std::string(kAnswerHandshake) + "---\n@close-input\n{\"id\":{id},\"result\":{}}\n{\"id\":3,\"result\":{}}\n",
          [&](const RequestFunction& request) -> Result<void> {
            if (auto first = request("test/first", std::nullopt, {}); !first) return first;
            auto second = request("test/second", std::nullopt, {});
            secondFailed = !second && second.error().text == kSaysConversationFailed;
            return {};
          });
  EXPECT_OK(done);
  EXPECT_TRUE(secondFailed);
}

// An empty text gives no lines, and a last line without a newline is kept.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The test runs with inherited entries of the proxy names in other letter
// cases, and one whose name begins with CODEX_HOME (tests/codex_config/CMakeLists.txt);
// the child also shows that it works in the Codex home, where it writes its files.
TEST(Conversation, ChildEnvironment) {
  if (!platform::environmentVariable("TAVRINE_TEST_INHERITED")) GTEST_SKIP() << "run through ctest";
  TempDir home{"tavrine-codex"};
  ASSERT_TRUE(run(home, kAnswerHandshake, [](const RequestFunction&) -> Result<void> { return {}; }));
  const std::vector<std::string> received = lines(readFile(home.path("environment.txt")));
  const bool ignoreCase = platform::environmentNamesIgnoreCase();
  const auto folded = [ignoreCase](std::string text) {
    if (ignoreCase) std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
  };
  // clang-format off
  const std::vector<std::string> names = {"CODEX_HOME",  "HTTP_PROXY",  "HTTPS_PROXY", "ALL_PROXY",  "NO_PROXY",
                                          "http_proxy",  "https_proxy", "all_proxy",   "no_proxy",   "Https_Proxy",
                                          "TAVRINE_TEST_INHERITED", "CODEX_HOME_OLD"};
  // clang-format on
  std::vector<std::string> ours;  // entries of these names, in the child's order
  for (const std::string& entry : received) {
    const std::string name = entry.substr(0, entry.find('='));
    if (std::ranges::any_of(names, [&](const std::string& n) { return folded(n) == folded(name); }))
      ours.push_back(entry);
  }
  const std::string proxy = "http://127.0.0.1:1";
  std::vector<std::string> expected;
  if (ignoreCase) {
    expected = {"CODEX_HOME_OLD=kept",
                "TAVRINE_TEST_INHERITED=kept",
                "CODEX_HOME=" + home.path(),
                "http_proxy=" + proxy,
                "https_proxy=" + proxy,
                "all_proxy=" + proxy,
                "no_proxy="};
  } else {
    expected = {"CODEX_HOME_OLD=kept",         "Https_Proxy=http://inherited:3",
                "TAVRINE_TEST_INHERITED=kept", "CODEX_HOME=" + home.path(),
                "HTTP_PROXY=" + proxy,         "HTTPS_PROXY=" + proxy,
                "ALL_PROXY=" + proxy,          "NO_PROXY=",
                "http_proxy=" + proxy,         "https_proxy=" + proxy,
                "all_proxy=" + proxy,          "no_proxy="};
  }
  // The inherited entries come first, in the environment's own order.
  const std::ptrdiff_t inherited = ignoreCase ? 2 : 3;
  if (std::ssize(ours) >= inherited) std::ranges::sort(ours.begin(), ours.begin() + inherited);
  EXPECT_EQ(ours, expected);
}

TEST(Conversation, StandardActionAfterAFailedRead) {
  TempDir home{"tavrine-codex"};
  const std::string configPath = R"(C:\Users\测试\.codex\config.toml)";
  writeFile(home.path("script.txt"), std::string(kAnswerHandshake) +
                                         "---\n{\"id\":{id},\"error\":{\"message\":\"no\"}}\n"
                                         "---\n{\"id\":{id},\"result\":{\"status\":\"ok\"}}\n"
                                         "---\n{\"id\":{id},\"result\":{\"status\":\"ok\"}}\n");
  EXPECT_TRUE(writeLanguagePreference(kFake, home.path(), configPath));
  EXPECT_EQ(
      readFile(home.path("received.log")),
      std::string(kHandshake) +
          R"({"id":2,"method":"config/read","params":{"includeLayers":true}})"
          "\n"
          R"({"id":3,"method":"config/value/write","params":{"filePath":"C:\\Users\\测试\\.codex\\config.toml","keyPath":"desktop.localeOverride","mergeStrategy":"upsert","value":"zh-CN"}})"
          "\n"
          R"({"id":4,"method":"config/value/write","params":{"filePath":"C:\\Users\\测试\\.codex\\config.toml","keyPath":"features.api_key_model_discovery","mergeStrategy":"upsert","value":true}})"
          "\n");
}

TEST(Conversation, StandardActionIntoTheUserLayer) {
  TempDir home{"tavrine-codex"};
  writeFile(home.path("script.txt"),
            std::string(kAnswerHandshake) +
                "---\n"
                R"({"id":{id},"result":{"config":{},"layers":[{"name":{"type":"user","profile":"p"},"version":"P"},)"
                R"({"name":{"type":"user","profile":null},"version":"V","config":{"features":{"memories":true}}}]}})"
                "\n---\n{\"id\":{id},\"result\":{}}\n");
  EXPECT_TRUE(writeLanguagePreference(kFake, home.path(), home.path("config.toml")));
  EXPECT_EQ(
      readFile(home.path("received.log")),
      std::string(kHandshake) +
          R"({"id":2,"method":"config/read","params":{"includeLayers":true}})"
          "\n"
          R"({"id":3,"method":"config/batchWrite","params":{"edits":[{"keyPath":"desktop.localeOverride","mergeStrategy":"upsert","value":"zh-CN"},{"keyPath":"features.api_key_model_discovery","mergeStrategy":"upsert","value":true}],"expectedVersion":"V"}})"
          "\n");
}

TEST(Conversation, StandardVariantHasOneErrorText) {
  TempDir home{"tavrine-codex"};
  writeFile(home.path("script.txt"),
            std::string(kAnswerHandshake) + "---\n{\"id\":{id},\"result\":null}\n---\n{\"id\":{id},\"error\":1}\n");
  auto done = writeLanguagePreference(kFake, home.path(), home.path("config.toml"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, kSaysLanguagePreferenceFailed);
  done = writeLanguagePreference(home.path("missing"), home.path(), home.path("config.toml"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, kSaysLanguagePreferenceFailed);
}

// A child that never answers: the real deadline, 25 seconds from the start,
// kills it and ends the standard configuration write. The time is a behaviour
// here (Codex is given 25 s, no less, and the user does not wait much longer),
// so it is bounded both ways, with room above for a loaded machine.
TEST(ConversationDeadline, SilentChildAtTheRealDeadline) {
  TempDir home{"tavrine-codex"};
  // Hangs in the first section, before the handshake, so the deadline must also cover the wait for
  // the answer to "initialize".
  writeFile(home.path("script.txt"), "@hang\n");
  // Taken before the child is started, so the time measured cannot come out shorter than a
  // deadline that runs from that start. A steady clock is not moved by changes to the system time.
  const auto start = std::chrono::steady_clock::now();
  const auto done = writeLanguagePreference(kFake, home.path(), home.path("config.toml"));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, kSaysLanguagePreferenceFailed);
  EXPECT_GE(took, std::chrono::milliseconds(25000));
  EXPECT_LT(took, std::chrono::milliseconds(29500));
}

TEST(ConversationDeadline, ShortenedDeadlines) {
  const struct {
    std::string name;
    std::string script;
  } cases[] = {
      {"hangs in the action", std::string(kAnswerHandshake) + "---\n@hang\n"},
      // The child leaves, a grandchild keeps its output open: only killing
      // everything the child started ends the read.
      {"grandchild holds the output", std::string(kAnswerHandshake) + "---\n@orphan\n"},
  };
  for (const auto& c : cases) {
    TempDir home{"tavrine-codex"};
    // Starts as a success, so the check below also fails if the action was never called.
    Result<void> inner;
    auto done = run(
        home, c.script,
        [&](const RequestFunction& request) {
          inner = request("test/wait", std::nullopt, {});
          return inner;
        },
        kShort);
    // The deadline must show twice: in the request that was waiting for an answer, and in the
    // conversation that returns the action's error.
    expectConversationError(done);
    expectConversationError(inner);
  }
}

}  // namespace
}  // namespace tavrine::codex_config
