// Discovery on the console this program was started in, with the stand-in
// PowerShell (which sets its console's code pages to UTF-8, as the package
// query does). Prints the console's output and input code pages before and
// after:  "before <output>/<input> after <output>/<input>". Exits with 0 when
// the stand-in ran and the code pages are as they were.
//   console_code_pages FAKE_POWERSHELL
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/command_line.h"
#include "support/temp_dir.h"
#include "windows_discovery/discovery.h"

int main(int argc, char** argv) {
  const auto arguments = tavrine::platform::commandLineArguments(argc, argv);
  if (arguments.size() != 1) return 2;
  const tavrine::test::TempDir root("code pages");
  const std::filesystem::path folder = root.fs() / "Windows" / "System32" / "WindowsPowerShell" / "v1.0";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(tavrine::test::fsPath(arguments[0]), folder / "powershell.exe");
  std::ofstream(folder / "status.txt") << 21;  // not installed
  ::SetEnvironmentVariableW(L"SystemRoot", (root.fs() / "Windows").c_str());

  const UINT outputBefore = ::GetConsoleOutputCP();
  const UINT inputBefore = ::GetConsoleCP();
  const bool failed = !tavrine::discovery::windowsPaths().has_value();
  const UINT outputAfter = ::GetConsoleOutputCP();
  const UINT inputAfter = ::GetConsoleCP();
  std::printf("before %u/%u after %u/%u\n", outputBefore, inputBefore, outputAfter, inputAfter);
  std::fflush(stdout);
  const bool ran = std::filesystem::exists(folder / "arguments.txt");
  return failed && ran && outputBefore != 0 && outputAfter == outputBefore && inputAfter == inputBefore ? 0 : 1;
}
