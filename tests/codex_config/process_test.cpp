// The child-process layer: its capture call, which installation discovery
// uses, and the ownership of a child.
#include "platform/process.h"
#include "support/result_assert.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tavrine::platform {
namespace {

constexpr std::string_view kFake = TAVRINE_FAKE_APP_SERVER;

// Arguments reach the child unchanged, with no shell between: spaces, quotes,
// backslashes before quotes and at the end, empty ones and non-ASCII text.
TEST(RunAndCapture, ArgumentsOutputAndStatus) {
  const std::vector<std::string> arguments = {
      "plain",        "two words", "",          "quote\"inside", R"(trailing\)",      R"(C:\dir with space\)",
      R"(back\\"q")", "tab\there", "汉字 text", "$HOME;|&",      R"(\\server\share)", "\"",
      R"(\")",
  };
  std::vector<std::string> command = {"echo", "3"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  auto run = runAndCapture(kFake, command, {"TAVRINE_EXTRA=1"});
  ASSERT_OK(run);
  std::string expected;
  for (const std::string& argument : arguments) expected += "[" + argument + "]\n";
  EXPECT_EQ(run->output, expected);  // standard error is not captured
  EXPECT_EQ(run->exitStatus, 3);
}

// A program that never ends is killed when the time limit passes, and the run fails.
TEST(RunAndCapture, AProgramThatNeverEndsIsStoppedAtTheTimeLimit) {
  auto run = runAndCapture(kFake, {"sleep"}, {}, std::chrono::milliseconds(500));
  ASSERT_FALSE(run);

  // Nor is one that closes its output and goes on.
  run = runAndCapture(kFake, {"quiet-sleep"}, {}, std::chrono::milliseconds(500));
  ASSERT_FALSE(run);

  // One that ends in time is unaffected.
  run = runAndCapture(kFake, {"echo", "0", "in time"}, {}, std::chrono::seconds(60));
  ASSERT_OK(run);
  EXPECT_EQ(run->output, "[in time]\n");
  EXPECT_EQ(run->exitStatus, 0);
}

// The output is collected up to its limit, exactly: one byte more and the run fails.
TEST(RunAndCapture, OutputIsCollectedUpToItsLimit) {
  const std::string text(997, 'x');  // printed as "[" text "]\n": 1000 bytes
  auto run = runAndCapture(kFake, {"echo", "0", text},
                           {.environment = {}, .timeLimit = {}, .workingDirectory = {}, .outputLimit = 1000});
  ASSERT_OK(run);
  EXPECT_EQ(run->output.size(), 1000u);
  run = runAndCapture(kFake, {"echo", "0", text},
                      {.environment = {}, .timeLimit = {}, .workingDirectory = {}, .outputLimit = 999});
  EXPECT_FALSE(run);
}

#ifdef TAVRINE_HOST_TOOLS
// A program that prints without end is ended at the limit, not at its time
// limit; and a program runs in the working folder it is given.
TEST(RunAndCapture, HostToolsFloodAndWorkingFolder) {
  auto run = runAndCapture(
      "/usr/bin/yes", {},
      {.environment = {}, .timeLimit = std::chrono::minutes(10), .workingDirectory = {}, .outputLimit = 1 << 20});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().text, "/usr/bin/yes printed more than 1048576 bytes");

  run = runAndCapture("/bin/pwd", {"-P"},
                      {.environment = {}, .timeLimit = {}, .workingDirectory = "/usr/bin", .outputLimit = {}});
  ASSERT_OK(run);
  EXPECT_EQ(run->output, "/usr/bin\n");

  // A relative program is found from our folder, not from the one the child is given.
  const std::filesystem::path ours = std::filesystem::current_path();
  std::filesystem::current_path("/usr");
  run = runAndCapture("bin/pwd", {"-P"},
                      {.environment = {}, .timeLimit = {}, .workingDirectory = "/usr/lib", .outputLimit = {}});
  std::filesystem::current_path(ours);
  ASSERT_OK(run);
  EXPECT_EQ(run->output, "/usr/lib\n");
}
#endif

// Read a few bytes at a time, with the byte after the span given to read()
// kept as a guard: a read writes no further than it was given, though the
// child has written more.
std::string outputOf(Child& child) {
  std::string out;
  char buffer[9];
  buffer[8] = '#';
  const std::span<char> span(buffer, 8);
  for (auto n = child.read(span); n && *n > 0; n = child.read(span)) {
    out.append(buffer, *n);
    EXPECT_EQ(buffer[8], '#') << "a read wrote past the " << span.size() << " bytes it was given";
  }
  return out;
}

// A child assigned over another ends that one and takes its place.
TEST(Child, AssignedOverAnotherItTakesItsPlace) {
  auto first = Child::start({std::string(kFake), {"echo", "0", "first"}, {}, {}});
  auto second = Child::start({std::string(kFake), {"echo", "5", "second"}, {}, {}});
  ASSERT_OK(first);
  ASSERT_OK(second);
  *first = std::move(*second);
  EXPECT_EQ(outputOf(*first), "[second]\n");
  EXPECT_EQ(first->wait(), 5);
  EXPECT_EQ(first->wait(), 5);  // waited for once: a later call gives the same status
}

TEST(RunAndCapture, MissingProgramFails) {
  EXPECT_FALSE(runAndCapture(std::string(kFake) + ".missing", {"echo", "0"}));
}

}  // namespace
}  // namespace tavrine::platform
