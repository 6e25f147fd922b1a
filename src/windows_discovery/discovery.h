// Installation discovery: the operands of a start without any, found on the
// host. On Windows this asks the package manager and reads the environment.
#pragma once

#include "common/error.h"
#include "common/operands.h"

namespace tavrine::discovery {

Result<Operands> windowsPaths();

}  // namespace tavrine::discovery
