// Child processes on POSIX: posix_spawn with the child in a process group of
// its own, pipes made close-on-exec, every other descriptor closed in the child.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/child_state.h"
#include "platform/environment.h"

namespace tavrine::platform {
namespace {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("cannot create a pipe: ") + std::strerror(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Waits until `fd` is ready for `events` (or has reached its end) and tells
// whether it is; false once `wake` has become readable, as kill() makes it.
bool awaitReady(int fd, short events, int wake) {
  pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

std::string_view entryName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Our environment, then `extra` in order; an entry replaces every earlier one of the same name.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> out = environmentEntries();
  for (const std::string& add : extra) {
    std::erase_if(out, [&](const std::string& have) { return entryName(have) == entryName(add); });
    out.push_back(add);
  }
  return out;
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::string absoluteProgram(const std::string& program) {
  // The child changes directory before exec, so a relative path would move with it.
  if (program.starts_with('/')) return program;
  std::string cwd(4096, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return program;
  cwd.resize(std::strlen(cwd.c_str()));
  return cwd + "/" + program;
}

}  // namespace

struct Child::State {
  pid_t pid = -1;
  UniqueFd input;   // our end of the child's standard input, non-blocking
  UniqueFd output;  // our end of the child's standard output
  // killUnit() writes a byte here to end a pending read or write: a process
  // that left the child's group (setsid) may still hold the pipes open.
  Pipe wake;
};

void Child::StateDeleter::operator()(State* state) const noexcept { delete state; }

namespace detail {

Result<Child::StatePointer> startChild(const ChildOptions& options, const std::string& errorFile) {
  auto input = makePipe();
  if (!input) return std::unexpected(input.error());
  auto output = makePipe();
  if (!output) return std::unexpected(output.error());

  SpawnSetup setup;
  // A group of its own, so that kill() reaches everything the child starts;
  // default signal handling and an empty mask whatever ours are.
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setpgroup(&setup.attributes, 0);
  ::posix_spawnattr_setsigmask(&setup.attributes, &none);
  ::posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ::posix_spawn_file_actions_adddup2(&setup.actions, input->read.get(), STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(&setup.actions, output->write.get(), STDOUT_FILENO);
  if (errorFile.empty())
    ::posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  else
    ::posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
  if (!options.workingDirectory.empty())
    ::posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory.c_str());
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

  const std::string program = absoluteProgram(options.program);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment = mergedEnvironment(options.environment);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  if (rc != 0) return fail("cannot start " + options.program + ": " + std::strerror(rc));

  auto wake = makePipe();
  if (!wake) {
    ::killpg(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::unexpected(wake.error());
  }
  ::fcntl(input->write.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(wake->write.get(), F_SETFL, O_NONBLOCK);
  Child::StatePointer state(new Child::State);
  state->wake = std::move(*wake);
  state->pid = pid;
  state->input = std::move(input->write);
  state->output = std::move(output->read);
  return state;
}

Result<void> writeInput(Child::State& state, std::string_view bytes) {
  if (state.input.get() < 0) return fail("the child's input is closed");
  // A reader that has gone raises SIGPIPE; block it on this thread for the
  // write and take the pending one away, so that only EPIPE remains.
  sigset_t pipeSignal;
  sigset_t previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  int error = 0;
  while (!bytes.empty()) {
    if (!awaitReady(state.input.get(), POLLOUT, state.wake.read.get())) {
      error = ECANCELED;
      break;
    }
    const ssize_t n = ::write(state.input.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      error = errno;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (error == EPIPE) {
    const timespec immediately{};
    while (::sigtimedwait(&pipeSignal, nullptr, &immediately) == SIGPIPE) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (error != 0) return fail(std::string("cannot write to the child: ") + std::strerror(error));
  return {};
}

Result<std::size_t> readOutput(Child::State& state, std::span<char> buffer) {
  for (;;) {
    if (!awaitReady(state.output.get(), POLLIN, state.wake.read.get())) return fail("the child was killed");
    const ssize_t n = ::read(state.output.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(std::string("cannot read from the child: ") + std::strerror(errno));
  }
}

void closeInput(Child::State& state) noexcept { state.input.reset(); }

void killUnit(Child::State& state) noexcept {
  // Called only until the child is reaped: until then its pid, and so its
  // group's id, cannot be reused.
  ::killpg(state.pid, SIGKILL);
  const char byte = 1;
  [[maybe_unused]] const ssize_t woken = ::write(state.wake.write.get(), &byte, 1);
}

bool awaitEnd(Child::State& state, std::chrono::steady_clock::time_point until) noexcept {
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the ended child unreaped, so its process group stays ours to kill.
    const int rc = ::waitid(P_PID, static_cast<id_t>(state.pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc == 0 && info.si_pid == state.pid) return true;
    if (rc < 0 && errno != EINTR) return true;  // nothing left to wait for
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<int> awaitExit(Child::State& state) noexcept {
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(state.pid, &status, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc == state.pid && WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

}  // namespace detail
}  // namespace tavrine::platform
