// What the hosts' path cleaning shares (path_posix.cpp, path_windows.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrine::platform {

// The elements of `path`, split where `isSeparator` says, without empty and
// "." elements and with each ".." that follows an element taken away with it.
// Below a root (`rooted`) a leading ".." goes too: it stays at the root.
std::vector<std::string_view> cleanElements(std::string_view path, bool rooted, bool (*isSeparator)(char));

// Appends `elements` to `out`, `separator` between them.
void appendElements(std::string& out, const std::vector<std::string_view>& elements, char separator);

}  // namespace tavrine::platform
