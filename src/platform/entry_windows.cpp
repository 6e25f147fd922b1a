// Windows entry: the command line arrives as UTF-16 (wmain, linked with
// -municode) and is handed on as UTF-8.
#include <cwchar>
#include <string>
#include <vector>

#include "cli/program.h"
#include "common/utf.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::u16string text(argv[i], argv[i] + std::wcslen(argv[i]));
    arguments.push_back(tavrine::utf::fromUtf16(text));
  }
  return tavrine::cli::programMain(arguments);
}
