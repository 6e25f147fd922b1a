// Calls made while errno still holds the EINTR of an earlier call that a
// signal interrupted and that was then tried again: a call that succeeds
// leaves errno as it was, so only a call's own failure may be read from it.
// Each case runs in a child of the test under an alarm, since a loop that
// took the leftover EINTR for its own would go on for good. POSIX only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/console.h"
#include "platform/process.h"

namespace tavrine::platform {
namespace {

constexpr unsigned kAlarmSeconds = 20;

class LeftoverEintr : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Standard error goes into a pipe that does not block, so that a line written
// over and over fills it and ends there; what came out is told on the
// standard error put back.
[[noreturn]] void writeOneLine() {
  ::alarm(kAlarmSeconds);
  int fds[2];
  if (::pipe(fds) != 0) std::_Exit(2);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fds[1], STDERR_FILENO);
  errno = EINTR;
  writeLine(OutputStream::Error, "一行 text");
  ::dup2(saved, STDERR_FILENO);
  std::string out;
  std::array<char, 4096> buffer;
  for (ssize_t n; (n = ::read(fds[0], buffer.data(), buffer.size())) > 0;) out.append(buffer.data(), n);
  const std::string expected = "一行 text\n";
  if (out == expected) std::_Exit(0);
  std::fprintf(stderr, "%zu bytes written for a line of %zu\n", out.size(), expected.size());
  std::_Exit(1);
}

[[noreturn]] void readAChildsOutputAndWait() {
  ::alarm(kAlarmSeconds);
  auto child = Child::start({"/bin/echo", {"答复"}, {}, {}});
  if (!child) std::_Exit(2);
  std::fprintf(stderr, "reading what /bin/echo wrote, under an alarm of %u s\n", kAlarmSeconds);
  std::string out;
  std::array<char, 64> buffer;
  for (;;) {
    errno = EINTR;
    const auto n = child->read(buffer);
    if (!n || *n == 0) break;
    out.append(buffer.data(), *n);
  }
  errno = EINTR;
  const std::optional<int> status = child->wait();
  if (out == "答复\n" && status == 0) std::_Exit(0);
  std::fprintf(stderr, "read \"%s\", exit status %s\n", out.c_str(),
               status ? std::to_string(*status).c_str() : "unknown");
  std::_Exit(1);
}

TEST_F(LeftoverEintr, ALineIsWrittenOnce) { EXPECT_EXIT(writeOneLine(), ::testing::ExitedWithCode(0), ""); }

TEST_F(LeftoverEintr, AChildsOutputIsReadToItsEndAndItsExitStatusKnown) {
  EXPECT_EXIT(readAChildsOutputAndWait(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavrine::platform
