// The environment block of this process as Windows holds it, for the
// environment of a child (process_windows.cpp) and environmentEntries().
#pragma once

#include <string>
#include <vector>

namespace tavrine::platform {

// Every entry of the block in its order, as UTF-16, the per-drive working
// directories ("=C:=C:\work") included.
std::vector<std::wstring> wideEnvironmentEntries();

}  // namespace tavrine::platform
