// A stand-in for the Codex app-server that misbehaves on request, for what the
// real one cannot be made to do.
//
//   fake_app_server app-server
//     Works in its current directory: writes the environment it received to
//     "environment.txt" (one entry per line), appends every line it reads to
//     "received.log", and plays "script.txt". "fake.log" tells, each with the
//     wall-clock time, when it started and what it did: each line read (by
//     number), each section played, each directive, the end of its input.
//     The script is made of sections
//     separated by lines "---": section 0 plays at start, section k after the
//     k-th line read that carries an "id". A section's lines are printed with
//     "{id}" replaced by that id, except these directives:
//       @exit          exit at once
//       @hang          never read or write again
//       @close-input   close standard input (the fake hangs after the section)
//       @big N         print a line of N bytes
//       @stderr TEXT   write TEXT and a line feed to standard error
//       @empty-write   make a write of zero bytes to standard output
//       @orphan        start a grandchild that keeps standard output open and
//                      sleeps, then exit
//     At the end of its input the fake exits.
//
//   fake_app_server echo STATUS ARG...
//     Prints each ARG between "[" and "]" on a line of its own, writes noise to
//     standard error and exits with STATUS.
//
//   fake_app_server sleep
//     Sleeps (the grandchild of @orphan).
//
//   fake_app_server quiet-sleep
//     Closes its standard output, then sleeps.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/wall_clock.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#else
#include <unistd.h>
extern char** environ;
#endif

namespace {

[[noreturn]] void sleepForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

#ifdef _WIN32
std::string utf8(const wchar_t* wide) {
  const int length = static_cast<int>(wcslen(wide));
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), size, nullptr, nullptr);
  return text;
}
#endif

// The arguments as the platform's own rules split them (CommandLineToArgvW on Windows), as UTF-8.
std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> out;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; i < count; ++i) out.push_back(utf8(wide[i]));
  LocalFree(wide);
#else
  out.assign(argv, argv + argc);
#endif
  return out;
}

std::vector<std::string> environmentEntries() {
  std::vector<std::string> out;
#ifdef _WIN32
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) out.push_back(utf8(entry));
  FreeEnvironmentStringsW(block);
#else
  for (char** entry = environ; *entry != nullptr; ++entry) out.emplace_back(*entry);
#endif
  return out;
}

void startOrphan() {
#ifdef _WIN32
  std::wstring commandLine = L"\"";
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  commandLine += path;
  commandLine += L"\" sleep";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = nullptr;
  PROCESS_INFORMATION info{};
  if (CreateProcessW(path, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
#else
  if (::fork() == 0) sleepForever();
#endif
}

// On Windows the reader's ReadFile then succeeds with 0 bytes, which is no end of the output.
void emptyWrite() {
#ifdef _WIN32
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "", 0, &written, nullptr);
#else
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, "", 0);
#endif
}

// The fake's own account of what it did, for a test that fails to show.
std::ofstream events;

void logEvent(const std::string& what) {
  if (!events.is_open()) return;
  events << tavrine::test::wallClockNow() << ' ' << what << '\n';
  events.flush();
}

std::vector<std::vector<std::string>> readScript() {
  std::vector<std::vector<std::string>> sections(1);
  std::ifstream in("script.txt", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "---")
      sections.emplace_back();
    else
      sections.back().push_back(line);
  }
  return sections;
}

// The value of "id" in a request line as the conversation writes it, or empty.
std::string requestId(const std::string& line) {
  const std::string prefix = "{\"id\":";
  if (line.rfind(prefix, 0) != 0) return {};
  const std::size_t end = line.find(',', prefix.size());
  return line.substr(prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());
}

bool inputClosed = false;

void play(const std::vector<std::string>& section, const std::string& id) {
  for (std::string line : section) {
    if (!line.empty() && line[0] == '@') logEvent(line.substr(0, 40));
    if (line == "@exit") {
      std::fflush(stdout);
      std::_Exit(0);
    }
    if (line == "@hang") {
      std::fflush(stdout);
      sleepForever();
    }
    if (line == "@close-input") {
#ifdef _WIN32
      HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
      std::fclose(stdin);
      CloseHandle(input);  // in case the runtime kept the handle open
#else
      std::fclose(stdin);
#endif
      inputClosed = true;
      continue;
    }
    if (line.rfind("@stderr ", 0) == 0) {
      std::cerr << line.substr(8) << std::endl;
      continue;
    }
    if (line == "@orphan") {
      std::fflush(stdout);
      startOrphan();
      std::_Exit(0);
    }
    if (line == "@empty-write") {
      std::fflush(stdout);
      emptyWrite();
      continue;
    }
    if (line.rfind("@big ", 0) == 0) {
      const std::string big(std::stoul(line.substr(5)), 'x');
      std::fwrite(big.data(), 1, big.size(), stdout);
      std::fputc('\n', stdout);
      continue;
    }
    for (std::size_t at = line.find("{id}"); at != std::string::npos; at = line.find("{id}")) line.replace(at, 4, id);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
  if (inputClosed) sleepForever();
}

int appServer() {
  events.open("fake.log", std::ios::binary | std::ios::app);
#ifdef _WIN32
  logEvent("started, process " + std::to_string(GetCurrentProcessId()));
#else
  logEvent("started, process " + std::to_string(::getpid()));
#endif
  {
    std::ofstream environment("environment.txt", std::ios::binary);
    for (const std::string& entry : environmentEntries()) environment << entry << '\n';
  }
  const auto sections = readScript();
  std::ofstream received("received.log", std::ios::binary | std::ios::app);
  logEvent("script of " + std::to_string(sections.size()) + " sections read");
  play(sections[0], "");
  std::size_t requests = 0;
  std::size_t lines = 0;
  std::string line;
  int c;
  while ((c = std::fgetc(stdin)) != EOF) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    received << line << '\n';
    received.flush();
    const std::string id = requestId(line);
    logEvent("read line " + std::to_string(++lines) + (id.empty() ? "" : ", id " + id));
    if (!id.empty() && ++requests < sections.size()) {
      logEvent("playing section " + std::to_string(requests));
      play(sections[requests], id);
    }
    line.clear();
  }
  logEvent("end of input");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const std::vector<std::string> args = arguments(argc, argv);
  const std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "app-server" && args.size() == 2) return appServer();
  if (mode == "sleep") sleepForever();
  if (mode == "quiet-sleep") {
#ifdef _WIN32
    ::CloseHandle(::GetStdHandle(STD_OUTPUT_HANDLE));
#else
    ::close(STDOUT_FILENO);
#endif
    sleepForever();
  }
  if (mode == "echo" && args.size() > 2) {
    for (std::size_t i = 3; i < args.size(); ++i) std::cout << '[' << args[i] << "]\n";
    std::cout.flush();
    std::cerr << "noise on standard error\n";
    return std::atoi(args[2].c_str());
  }
  return 2;
}
