// The platform's half of Child: how a child is started on this host and how
// its pipes, its unit and its end are reached (process_posix.cpp,
// process_windows.cpp). Child itself (process.cpp) holds the order in which
// they are used: a child is killed only until it is waited for, and waited
// for exactly once.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/process.h"

namespace tavrine::platform::detail {

// Starts the child of `options`. Its standard error is discarded when
// `errorFile` is empty, else goes to that file, created or truncated.
Result<Child::StatePointer> startChild(const ChildOptions& options, const std::string& errorFile);

Result<void> writeInput(Child::State& state, std::string_view bytes);
Result<std::size_t> readOutput(Child::State& state, std::span<char> buffer);
void closeInput(Child::State& state) noexcept;

// Kills the child's unit and ends a pending read or write; safe from another thread.
void killUnit(Child::State& state) noexcept;

// Waits for the child to end: its exit status, or nothing when it ended by a
// signal or the status is unknown.
std::optional<int> awaitExit(Child::State& state) noexcept;

// Waits until the child has ended or `until` has passed, leaving the ended
// child to awaitExit (so that its unit can still be killed): true when ended.
bool awaitEnd(Child::State& state, std::chrono::steady_clock::time_point until) noexcept;

}  // namespace tavrine::platform::detail
