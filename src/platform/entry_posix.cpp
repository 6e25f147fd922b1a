// POSIX entry: the arguments arrive as bytes, taken as UTF-8.
#include <string>
#include <vector>

#include "cli/program.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return tavrine::cli::programMain(arguments);
}
