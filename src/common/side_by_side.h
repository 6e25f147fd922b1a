// Independent tasks run side by side on the machine's cores.
#pragma once

#include <cstddef>
#include <functional>

namespace tavrine {

// Calls task(i) once for every i below `count` and returns when all calls are
// done. The calls run on up to as many threads as the machine has cores, the
// calling thread among them, in no set order, so they must not depend on each
// other. When no further thread can be started, the calling thread does the rest.
void runSideBySide(std::size_t count, const std::function<void(std::size_t)>& task);

}  // namespace tavrine
