// Child on every platform: the order of its end (input closed, unit killed,
// child waited for) over the platform's primitives, and what is built on it.
#include "platform/process.h"

#include <atomic>

#include "common/deadline.h"
#include "platform/child_state.h"

namespace tavrine::platform {

Child::Child(StatePointer state) : state_(std::move(state)) {}
Child::Child(Child&& other) noexcept = default;

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    end();
    state_ = std::move(other.state_);
    waited_ = other.waited_;
    status_ = other.status_;
  }
  return *this;
}

Child::~Child() { end(); }

void Child::end() noexcept {
  if (!state_) return;
  closeInput();
  kill();
  wait();
}

Result<Child> Child::start(const ChildOptions& options) {
  auto state = detail::startChild(options, {});
  if (!state) return std::unexpected(state.error());
  return Child(std::move(*state));
}

Result<void> Child::write(std::string_view bytes) { return detail::writeInput(*state_, bytes); }

Result<std::size_t> Child::read(std::span<char> buffer) { return detail::readOutput(*state_, buffer); }

void Child::closeInput() noexcept { detail::closeInput(*state_); }

void Child::kill() noexcept {
  // Until the child is waited for, its process (and so its unit) cannot be reused.
  if (!waited_) detail::killUnit(*state_);
}

std::optional<int> Child::wait() noexcept {
  if (!waited_) {
    status_ = detail::awaitExit(*state_);
    waited_ = true;
  }
  return status_;
}

bool Child::endsBy(std::chrono::steady_clock::time_point until) noexcept {
  return waited_ || detail::awaitEnd(*state_, until);
}

Result<CapturedRun> runAndCapture(std::string_view program, const std::vector<std::string>& arguments,
                                  const CaptureOptions& options) {
  auto child = Child::start({.program = std::string(program),
                             .arguments = arguments,
                             .workingDirectory = options.workingDirectory,
                             .environment = options.environment,
                             .consoleOfItsOwn = true});
  if (!child) return std::unexpected(child.error());
  const auto started = std::chrono::steady_clock::now();
  const auto& timeLimit = options.timeLimit;
  child->closeInput();
  // Declared after the child, so that it stops before the child is ended.
  std::atomic<bool> expired = false;
  std::optional<Deadline> deadline;
  if (timeLimit) {
    deadline.emplace(started + *timeLimit, [&] {
      expired = true;
      child->kill();
    });
  }
  const auto tooLate = [program] { return fail(std::string(program) + " did not finish in time"); };
  CapturedRun run;
  char buffer[65536];
  Result<std::size_t> n;
  while ((n = child->read(buffer)) && *n > 0) {
    if (options.outputLimit && *n > *options.outputLimit - run.output.size()) {
      child->kill();  // the destructor waits
      return fail(std::string(program) + " printed more than " + std::to_string(*options.outputLimit) + " bytes");
    }
    run.output.append(buffer, *n);
  }
  // Stopped before the wait, which a kill must not race.
  if (deadline) deadline->cancel();
  if (expired) return tooLate();              // the destructor waits
  if (!n) return std::unexpected(n.error());  // the destructor kills and waits
  // A program may close its output and still not end: the limit holds for that too.
  if (timeLimit && !child->endsBy(started + *timeLimit)) return tooLate();  // the destructor kills and waits
  run.exitStatus = child->wait();
  return run;
}

Result<CapturedRun> runAndCapture(std::string_view program, const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& environment,
                                  std::optional<std::chrono::steady_clock::duration> timeLimit) {
  return runAndCapture(program, arguments,
                       {.environment = environment, .timeLimit = timeLimit, .workingDirectory = {}, .outputLimit = {}});
}

}  // namespace tavrine::platform
