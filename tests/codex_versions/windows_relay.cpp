// The relay of scripts/check-codex-version.sh for the Windows runs: put where
// the program expects codex.exe, it starts the real codex.exe with its own
// arguments, passes every line between the two on unchanged and notes each with
// its time, one JSON object a line, as the Linux relay does:
//   {"t":SECONDS,"from":"program"|"codex"|"relay","line":TEXT}
// The real executable and the notes file are named by "codex-relay.txt" beside
// the relay (two lines, Windows paths), since the program gives the relay only
// Codex's own arguments. The times count from the relay's process creation,
// as the program started it; "ready" (the relay's own start is over, it starts
// Codex), a start that fails and the child's exit are noted as "relay" lines
// ("ready", "start failed: error N", "exit N").
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex noteLock;
HANDLE notes = INVALID_HANDLE_VALUE;
std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

// How long ago this process was created, from its creation time (0 when unknown).
std::chrono::steady_clock::duration processAge() {
  FILETIME creation{}, exited{}, kernel{}, user{}, now{};
  if (!GetProcessTimes(GetCurrentProcess(), &creation, &exited, &kernel, &user)) return {};
  GetSystemTimePreciseAsFileTime(&now);
  const auto ticks = [](const FILETIME& time) {  // 100-nanosecond units
    return (static_cast<long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  const long long age = ticks(now) - ticks(creation);
  return age > 0 ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(age * 100))
                 : std::chrono::steady_clock::duration{};
}

std::string jsonText(const std::string& line) {
  std::string out = "\"";
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void note(const char* side, std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const std::lock_guard<std::mutex> guard(noteLock);  // the times in the file's order
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char time[32];
  std::snprintf(time, sizeof time, "%.4f", t);
  const std::string entry =
      std::string("{\"t\":") + time + ",\"from\":\"" + side + "\",\"line\":" + jsonText(line) + "}\n";
  DWORD written = 0;
  WriteFile(notes, entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr);
}

// Copies from `from` to `to` line by line, noting each line before passing it on; closes `to` at the end.
void pass(HANDLE from, HANDLE to, const char* side, bool closeTo) {
  std::string pending;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    pending.append(buffer, got);
    std::size_t end;
    bool broken = false;
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end + 1);
      pending.erase(0, end + 1);
      note(side, line);
      DWORD put = 0;
      if (!WriteFile(to, line.data(), static_cast<DWORD>(line.size()), &put, nullptr)) broken = true;
    }
    if (broken) break;
  }
  if (!pending.empty()) {
    note(side, pending);
    DWORD put = 0;
    WriteFile(to, pending.data(), static_cast<DWORD>(pending.size()), &put, nullptr);
  }
  if (closeTo) CloseHandle(to);
}

std::wstring folderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

std::wstring wide(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string readAll(const std::wstring& path) {
  std::string text;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  return text;
}

// The command line after the program's own name, as the relay was given it.
std::wstring ownArguments() {
  const wchar_t* line = GetCommandLineW();
  bool quoted = false;
  while (*line != L'\0' && (quoted || (*line != L' ' && *line != L'\t'))) {
    if (*line == L'"') quoted = !quoted;
    ++line;
  }
  return line;
}

}  // namespace

int main() {
  started = std::chrono::steady_clock::now() - processAge();
  wchar_t self[32768];
  const DWORD length = GetModuleFileNameW(nullptr, self, 32768);
  const std::string settings = readAll(folderOf(std::wstring(self, length)) + L"\\codex-relay.txt");
  const std::size_t end = settings.find('\n');
  std::string real = settings.substr(0, end);
  std::string log = end == std::string::npos ? "" : settings.substr(end + 1);
  if (const std::size_t second = log.find('\n'); second != std::string::npos) log.erase(second);
  if (!real.empty() && real.back() == '\r') real.pop_back();
  if (!log.empty() && log.back() == '\r') log.pop_back();
  if (real.empty() || log.empty()) {
    std::fputs("codex relay: codex-relay.txt beside the relay names no executable and notes file\n", stderr);
    return 125;
  }
  notes = CreateFileW(wide(log).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (notes == INVALID_HANDLE_VALUE) {
    std::fputs("codex relay: cannot open the notes file\n", stderr);
    return 125;
  }

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE childIn = nullptr, toChild = nullptr, fromChild = nullptr, childOut = nullptr;
  CreatePipe(&childIn, &toChild, &inherit, 0);
  CreatePipe(&fromChild, &childOut, &inherit, 0);
  SetHandleInformation(toChild, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(fromChild, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childIn;
  startup.hStdOutput = childOut;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  const std::wstring executable = wide(real);
  note("relay", "ready");
  std::wstring commandLine = L"\"" + executable + L"\"" + ownArguments();
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &child)) {
    note("relay", "start failed: error " + std::to_string(GetLastError()));
    return 126;
  }
  CloseHandle(childIn);
  CloseHandle(childOut);
  CloseHandle(child.hThread);

  std::thread toCodex(pass, GetStdHandle(STD_INPUT_HANDLE), toChild, "program", true);
  toCodex.detach();  // ends when the program closes our input, or with the process
  pass(fromChild, GetStdHandle(STD_OUTPUT_HANDLE), "codex", false);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(child.hProcess, &status);
  note("relay", "exit " + std::to_string(status));
  return static_cast<int>(status);
}
