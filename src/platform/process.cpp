// What the child-process layer offers on every platform, built on Child.
#include "platform/process.h"

#include <atomic>

#include "common/deadline.h"

namespace tavrine::platform {

Result<CapturedRun> runAndCapture(std::string_view program, const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& environment,
                                  std::optional<std::chrono::steady_clock::duration> timeLimit) {
  auto child = Child::start({.program = std::string(program),
                             .arguments = arguments,
                             .workingDirectory = {},
                             .environment = environment,
                             .consoleOfItsOwn = true});
  if (!child) return std::unexpected(child.error());
  child->closeInput();
  // Declared after the child, so that it stops before the child is ended.
  std::atomic<bool> expired = false;
  std::optional<Deadline> deadline;
  if (timeLimit) {
    deadline.emplace(std::chrono::steady_clock::now() + *timeLimit, [&] {
      expired = true;
      child->kill();
    });
  }
  CapturedRun run;
  char buffer[65536];
  Result<std::size_t> n;
  while ((n = child->read(buffer)) && *n > 0) run.output.append(buffer, *n);
  // Stopped before the wait, which a kill must not race.
  if (deadline) deadline->cancel();
  if (expired) return fail(std::string(program) + " did not finish in time");  // the destructor waits
  if (!n) return std::unexpected(n.error());  // the destructor kills and waits
  run.exitStatus = child->wait();
  return run;
}

}  // namespace tavrine::platform
