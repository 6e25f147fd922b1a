// The program behind the platform entry point: takes the arguments after the
// program name, as UTF-8, and returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace tavrine::cli {

int programMain(const std::vector<std::string>& arguments);

}  // namespace tavrine::cli
