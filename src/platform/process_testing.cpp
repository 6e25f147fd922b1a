// Test-only ways to start a child. Nothing in the program calls them, so a
// static link leaves this file out of it.
#include "platform/process_testing.h"

#include "platform/child_state.h"

namespace tavrine::platform {

Result<Child> startChildWithErrorFile(const ChildOptions& options, const std::string& errorFile) {
  auto state = detail::startChild(options, errorFile);
  if (!state) return std::unexpected(state.error());
  return Child(std::move(*state));
}

}  // namespace tavrine::platform
