// A stand-in for Windows PowerShell, put where discovery looks for it
// (<SystemRoot>\System32\WindowsPowerShell\v1.0\powershell.exe). Beside itself
// it writes "arguments.txt" (its arguments after the program name, each
// followed by a NUL byte, as UTF-8), then prints the bytes of "output.txt"
// and exits with the number in "status.txt" (0 when that file is missing).
#include <windows.h>
// shellapi.h needs windows.h first.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string utf8(const wchar_t* wide) {
  const int length = static_cast<int>(wcslen(wide));
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), size, nullptr, nullptr);
  return text;
}

std::filesystem::path ownFolder() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return std::filesystem::path(path).parent_path();
}

std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  const std::filesystem::path folder = ownFolder();
  {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::ofstream record(folder / "arguments.txt", std::ios::binary | std::ios::trunc);
    for (int i = 1; i < count; ++i) record << utf8(arguments[i]) << '\0';
    LocalFree(arguments);
  }
  const std::string output = readAll(folder / "output.txt");
  std::fwrite(output.data(), 1, output.size(), stdout);
  std::fflush(stdout);
  const std::string status = readAll(folder / "status.txt");
  return status.empty() ? 0 : std::atoi(status.c_str());
}
