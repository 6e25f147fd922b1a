// The program's two output streams. A line goes out as UTF-8 followed by one
// line feed; on a Windows console it is written as UTF-16 text, whatever the
// console's code page.
#pragma once

#include <string_view>

namespace tavrine::platform {

enum class OutputStream { Standard, Error };

void writeLine(OutputStream stream, std::string_view utf8);

}  // namespace tavrine::platform
