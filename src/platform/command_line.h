// The command line this process was started with.
#pragma once

#include <string>
#include <vector>

namespace tavrine::platform {

// The arguments after the program name, as UTF-8. On POSIX they are main's
// `argv`, whose bytes are taken as UTF-8; on Windows main's arguments are in
// the ANSI code page, so the UTF-16 command line is read and split as
// Windows splits it (CommandLineToArgvW) instead.
std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace tavrine::platform
