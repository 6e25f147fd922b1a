// Child processes. A child is started from an argument vector, never through a
// shell, with pipes on its standard input and output and its standard error
// discarded (a test may send it to a file: process_testing.h); none of our
// other handles reach it. The child and everything it starts form one unit (a
// process group on POSIX, a job object on Windows) that kill() ends at once. A
// Child is always waited for: its destructor closes the input, kills the unit
// and waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tavrine::platform {

struct ChildOptions {
  std::string program;                 // path of the executable, used as it is (no search)
  std::vector<std::string> arguments;  // after the program name
  std::string workingDirectory;        // empty: ours
  // "NAME=value" entries laid over our own environment, in this order. An
  // entry replaces inherited entries of the same name and earlier entries of
  // this list; on Windows names compare without regard to letter case.
  std::vector<std::string> environment;
  // On Windows the child gets a console of its own that is never shown, in
  // place of ours, so that nothing it does to its console (its code pages,
  // say) reaches the user's. Elsewhere this changes nothing.
  bool consoleOfItsOwn = false;
};

class Child {
 public:
  // Fails when a pipe cannot be made or the program cannot be started; then
  // nothing is left behind.
  static Result<Child> start(const ChildOptions& options);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Writes all of `bytes` to the child's standard input. Fails once the child
  // no longer reads it (never raises SIGPIPE) or after closeInput().
  Result<void> write(std::string_view bytes);

  // Reads what the child's standard output has, up to buffer.size() bytes;
  // 0 when the output has ended.
  Result<std::size_t> read(std::span<char> buffer);

  void closeInput() noexcept;

  // Kills the child and whatever it started. Safe to call from another thread
  // while read() or write() blocks, and more than once; not concurrently with
  // or after wait().
  void kill() noexcept;

  // Waits for the child to end; its exit status, or nothing when it ended by
  // a signal or the status is unknown. Later calls return the same value.
  std::optional<int> wait() noexcept;

  // Waits until the child has ended or `until` has passed, without collecting
  // its status: true when it has ended. kill() and wait() stay as they were.
  bool endsBy(std::chrono::steady_clock::time_point until) noexcept;

  // The platform's handles on a started child (child_state.h); only the
  // platform layer makes or frees one.
  struct State;
  struct StateDeleter {
    void operator()(State* state) const noexcept;
  };
  using StatePointer = std::unique_ptr<State, StateDeleter>;
  explicit Child(StatePointer state);

 private:
  void end() noexcept;

  StatePointer state_;
  bool waited_ = false;
  std::optional<int> status_;
};

struct CapturedRun {
  std::optional<int> exitStatus;  // nothing when the program ended by a signal
  std::string output;             // all of its standard output
};

struct CaptureOptions {
  // "NAME=value" entries laid over our own environment, as in ChildOptions.
  std::vector<std::string> environment;
  // When it passes before the program has ended (its output closed and its
  // process gone), the program and everything it started are killed and the
  // run fails.
  std::optional<std::chrono::steady_clock::duration> timeLimit;
  std::string workingDirectory;  // empty: ours
  // The most bytes of output collected. Once the program prints more, reading
  // stops, the program and everything it started are killed and the run fails
  // at once.
  std::optional<std::size_t> outputLimit;
};

// Runs `program` with `arguments` and returns its standard output and exit
// status. Its standard input is empty, its standard error discarded, and it
// has a console of its own (ChildOptions::consoleOfItsOwn).
Result<CapturedRun> runAndCapture(std::string_view program, const std::vector<std::string>& arguments,
                                  const CaptureOptions& options);

// The same with only an environment and a time limit.
Result<CapturedRun> runAndCapture(std::string_view program, const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& environment = {},
                                  std::optional<std::chrono::steady_clock::duration> timeLimit = std::nullopt);

}  // namespace tavrine::platform
