// A stand-in for Windows PowerShell, put where discovery looks for it
// (<SystemRoot>\System32\WindowsPowerShell\v1.0\powershell.exe). Beside itself
// it writes "arguments.txt" (its arguments after the program name, each
// followed by a NUL byte, as UTF-8) and "folder.txt" (its working folder, as
// UTF-8), then prints the bytes of "output.txt" and exits with the number in
// "status.txt" (0 when that file is missing).
// Like the package query, it first sets its console's code pages to UTF-8.
// When "hang.txt" is there it prints nothing and never ends, and starts a
// child that holds its output and never ends either; "pids.txt" then names
// both processes ("<own> <child>"). When "flood.txt" is there it prints lines
// of 1 MiB without end.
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
#include <string_view>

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

// A child that shares our output handles and never ends.
DWORD startHangingChild() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  std::wstring commandLine = L"\"" + path + L"\" --hang";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
    return 0;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return info.dwProcessId;
}

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (count == 2 && std::wstring_view(arguments[1]) == L"--hang") Sleep(INFINITE);
  const std::filesystem::path folder = ownFolder();
  {
    std::ofstream record(folder / "arguments.txt", std::ios::binary | std::ios::trunc);
    for (int i = 1; i < count; ++i) record << utf8(arguments[i]) << '\0';
  }
  LocalFree(arguments);
  {
    std::wstring current(32768, L'\0');
    current.resize(GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data()));
    std::ofstream(folder / "folder.txt", std::ios::binary | std::ios::trunc) << utf8(current.c_str());
  }
  if (std::filesystem::exists(folder / "flood.txt")) {
    std::string line(std::size_t{1} << 20, 'x');
    line.back() = '\n';
    while (std::fwrite(line.data(), 1, line.size(), stdout) == line.size()) {
    }
    return 0;
  }
  if (std::filesystem::exists(folder / "hang.txt")) {
    const DWORD child = startHangingChild();
    std::ofstream(folder / "pids.txt", std::ios::binary) << GetCurrentProcessId() << ' ' << child;
    Sleep(INFINITE);
  }
  const std::string output = readAll(folder / "output.txt");
  std::fwrite(output.data(), 1, output.size(), stdout);
  std::fflush(stdout);
  const std::string status = readAll(folder / "status.txt");
  return status.empty() ? 0 : std::atoi(status.c_str());
}
