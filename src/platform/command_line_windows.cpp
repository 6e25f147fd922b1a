// The UTF-16 command line of the process, split by CommandLineToArgvW.
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <memory>

#include "platform/command_line.h"
#include "platform/wide_text_windows.h"

namespace tavrine::platform {

std::vector<std::string> commandLineArguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  const auto freer = [](wchar_t** words) { ::LocalFree(words); };
  const std::unique_ptr<wchar_t*, decltype(freer)> words(::CommandLineToArgvW(::GetCommandLineW(), &count), freer);
  if (!words) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(narrow(words.get()[i]));
  return arguments;
}

}  // namespace tavrine::platform
