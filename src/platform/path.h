// Host path rules: the absolute-path test, joining with the host separator,
// and cleaning of repeated separators, "." and resolvable ".." elements.
#pragma once

#include <string>
#include <string_view>

namespace tavrine::platform {

char pathSeparator();
bool isAbsolutePath(std::string_view path);
std::string joinPath(std::string_view base, std::string_view name);
std::string cleanPath(std::string_view path);

}  // namespace tavrine::platform
