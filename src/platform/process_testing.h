// For tests only: a child whose standard error goes to a file, so that a test
// can read what a program of ours reports there. The program itself always
// discards its children's standard error (Child::start).
#pragma once

#include <string>

#include "common/error.h"
#include "platform/process.h"

namespace tavrine::platform {

// As Child::start, with the child's standard error in `errorFile` (created or truncated).
Result<Child> startChildWithErrorFile(const ChildOptions& options, const std::string& errorFile);

}  // namespace tavrine::platform
