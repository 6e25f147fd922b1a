// The program's two output streams. A line goes out as UTF-8 followed by one
// line feed; on a Windows console it is written as UTF-16 text, whatever the
// console's code page.
#pragma once

#include <string_view>

namespace tavrine::platform {

enum class OutputStream { Standard, Error };

void writeLine(OutputStream stream, std::string_view utf8);

// A console that goes away with this process, as when its exe is started by a
// double click (on Windows: the process is alone on its console) and `stream`
// shows on that console, stays until a key is pressed, after `prompt` on it.
// In every other case (a terminal, a console shared with a launcher, output
// to a file or pipe) this returns at once and shows nothing.
void holdClosingConsole(OutputStream stream, std::string_view prompt);

}  // namespace tavrine::platform
