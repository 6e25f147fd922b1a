// Child processes on Windows: CreateProcessW with a command line quoted by the
// CommandLineToArgvW rules, a UTF-16 environment block, and exactly the three
// standard handles inherited (PROC_THREAD_ATTRIBUTE_HANDLE_LIST). The child is
// created suspended and put into a job object that kills it and everything it
// starts when the job is terminated or its last handle closes.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "platform/child_state.h"
#include "platform/environment_windows.h"
#include "platform/unique_handle_windows.h"
#include "platform/wide_text_windows.h"

namespace tavrine::platform {
namespace {

std::unexpected<Error> lastError(std::string what) {
  return fail(std::move(what) + " (error " + std::to_string(GetLastError()) + ")");
}

// One argument as CommandLineToArgvW reads it back: quoted when it is empty or
// holds white space or a quote; backslashes doubled before a quote and at the end.
void appendArgument(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring commandLine(const std::wstring& program, const std::vector<std::string>& arguments) {
  // The program name is read up to the next quote, without backslash rules;
  // a path cannot hold a quote.
  std::wstring line = L"\"" + program + L"\"";
  for (const std::string& argument : arguments) {
    line += L' ';
    appendArgument(line, wide(argument));
  }
  return line;
}

// The name of an entry; entries such as "=C:=C:\dir" start with their '='.
std::wstring_view entryName(std::wstring_view entry) { return entry.substr(0, entry.find(L'=', 1)); }

bool sameName(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Our environment, then `extra` in order. Names compare without regard to
// letter case: an entry replaces inherited entries of its name in any case,
// and an earlier entry of `extra` in its place.
std::wstring environmentBlock(const std::vector<std::string>& extra) {
  std::vector<std::wstring> entries = wideEnvironmentEntries();
  std::size_t inherited = entries.size();
  for (const std::string& text : extra) {
    std::wstring add = wide(text);
    const std::wstring_view name = entryName(add);
    const auto named = [&](const std::wstring& entry) { return sameName(entryName(entry), name); };
    const auto kept = std::remove_if(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(inherited), named);
    const auto dropped = entries.begin() + static_cast<std::ptrdiff_t>(inherited) - kept;
    entries.erase(kept, kept + dropped);
    inherited -= static_cast<std::size_t>(dropped);
    const auto earlier = std::find_if(entries.begin() + static_cast<std::ptrdiff_t>(inherited), entries.end(), named);
    if (earlier != entries.end())
      *earlier = std::move(add);
    else
      entries.push_back(std::move(add));
  }
  std::wstring out;
  for (const std::wstring& entry : entries) {
    out += entry;
    out += L'\0';
  }
  out += L'\0';
  return out;
}

// The attribute list that names the handles the child inherits.
class HandleList {
 public:
  explicit HandleList(HANDLE* handles, std::size_t count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                   nullptr, nullptr))
      ok_ = false;
  }
  ~HandleList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return ok_ ? list_ : nullptr; }

 private:
  std::string storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ok_ = true;
};

struct Pipe {
  UniqueHandle read;
  UniqueHandle write;
};

Result<Pipe> makePipe() {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) return lastError("cannot create a pipe");
  return Pipe{UniqueHandle(read), UniqueHandle(write)};
}

bool inheritable(const UniqueHandle& handle) {
  return SetHandleInformation(handle.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != 0;
}

}  // namespace

struct Child::State {
  UniqueHandle job;
  UniqueHandle process;
  UniqueHandle input;   // our end of the child's standard input
  UniqueHandle output;  // our end of the child's standard output
};

void Child::StateDeleter::operator()(State* state) const noexcept { delete state; }

namespace detail {

Result<Child::StatePointer> startChild(const ChildOptions& options, const std::string& errorFile) {
  auto input = makePipe();
  if (!input) return std::unexpected(input.error());
  auto output = makePipe();
  if (!output) return std::unexpected(output.error());
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const bool discarded = errorFile.empty();
  UniqueHandle discard(CreateFileW(discarded ? L"NUL" : wide(errorFile).c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                   discarded ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!discard) return lastError("cannot open the child's standard error");
  if (!inheritable(input->read) || !inheritable(output->write)) return lastError("cannot pass the pipes on");

  HANDLE handles[] = {input->read.get(), output->write.get(), discard.get()};
  HandleList handleList(handles, 3);
  if (handleList.get() == nullptr) return lastError("cannot name the inherited handles");

  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return lastError("cannot create a job object");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return lastError("cannot set up the job object");

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input->read.get();
  startup.StartupInfo.hStdOutput = output->write.get();
  startup.StartupInfo.hStdError = discard.get();
  startup.lpAttributeList = handleList.get();

  const std::wstring program = wide(options.program);
  std::wstring line = commandLine(program, options.arguments);
  std::wstring environment = environmentBlock(options.environment);
  const std::wstring directory = wide(options.workingDirectory);
  // A hidden console of its own only when asked for; else the child shares
  // ours. Under wine the hidden console's host inherits a handle on the
  // child's input, so a child that closed its input would never make our
  // writes fail: fine for a captured run, whose input is empty.
  const DWORD console = options.consoleOfItsOwn ? CREATE_NO_WINDOW : 0;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | console,
                      environment.data(), directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &info))
    return lastError("cannot start " + options.program);
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    return lastError("cannot put the child into its job object");
  }
  ResumeThread(thread.get());

  Child::StatePointer state(new Child::State);
  state->job = std::move(job);
  state->process = std::move(process);
  state->input = std::move(input->write);
  state->output = std::move(output->read);
  return state;
}

Result<void> writeInput(Child::State& state, std::string_view bytes) {
  if (!state.input) return fail("the child's input is closed");
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    if (!WriteFile(state.input.get(), bytes.data(), chunk, &written, nullptr))
      return lastError("cannot write to the child");
    bytes.remove_prefix(written);
  }
  return {};
}

Result<std::size_t> readOutput(Child::State& state, std::span<char> buffer) {
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  for (;;) {
    DWORD got = 0;
    if (ReadFile(state.output.get(), buffer.data(), chunk, &got, nullptr)) {
      // 0 bytes here come from a write of 0 bytes, not from the end of the output.
      if (got > 0 || chunk == 0) return got;
      continue;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;  // every writer has gone
    return lastError("cannot read from the child");
  }
}

void closeInput(Child::State& state) noexcept { state.input.reset(); }

void killUnit(Child::State& state) noexcept { TerminateJobObject(state.job.get(), 1); }

bool awaitEnd(Child::State& state, std::chrono::steady_clock::time_point until) noexcept {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  const DWORD wait = left.count() <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left.count(), INFINITE - 1));
  return WaitForSingleObject(state.process.get(), wait) != WAIT_TIMEOUT;
}

std::optional<int> awaitExit(Child::State& state) noexcept {
  if (WaitForSingleObject(state.process.get(), INFINITE) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(state.process.get(), &code)) return std::nullopt;
  return static_cast<int>(code);
}

}  // namespace detail
}  // namespace tavrine::platform
