// A stand-in for the Codex app-server that misbehaves in ways the fake of
// tests/fakes does not: started as "app-server", it reads its mode from
// "mode.txt" in its working directory (the Codex home).
//
//   orphan-hang          start a grandchild that keeps standard output open
//                        and sleeps, then sleep too, never answering
//   detached-hang        the same, but the grandchild leaves the process group
//                        (setsid) first, so killing the group does not reach it
//   flood-bytes          write bytes without a line feed, endlessly
//   flood-notifications  answer "initialize", then write notification lines
//                        endlessly, never answering another request
//   deaf                 answer every request as Codex would for a standard
//                        run; at the end of its input keep running, deaf to
//                        SIGTERM, SIGHUP, SIGINT and SIGPIPE
//
// Like the fake, it appends every line it reads to "received.log" and tells in
// "fake.log", with the wall-clock time, when it started and what it read.
//
// Linux only.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>

#include "support/wall_clock.h"

namespace {

[[noreturn]] void sleepForever() {
  for (;;) ::pause();
}

void writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n <= 0) std::_Exit(3);  // the reader has gone
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The "id" of a request line as the conversation writes it ({"id":N,...}), or empty.
std::string requestId(const std::string& line) {
  const std::string prefix = "{\"id\":";
  if (line.rfind(prefix, 0) != 0) return {};
  return line.substr(prefix.size(), line.find(',') - prefix.size());
}

std::ofstream events;

void logEvent(const std::string& what) {
  events << tavrine::test::wallClockNow() << ' ' << what << '\n';
  events.flush();
}

std::string answer(const std::string& id, const std::string& line) {
  if (line.find("\"config/read\"") != std::string::npos)
    return "{\"id\":" + id +
           ",\"result\":{\"config\":{},\"layers\":[{\"name\":{\"type\":\"user\",\"profile\":null},"
           "\"version\":\"sha256:1\",\"config\":{}}]}}\n";
  return "{\"id\":" + id + ",\"result\":{}}\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) != "app-server") return 2;
  std::string mode;
  std::getline(std::ifstream("mode.txt"), mode);
  events.open("fake.log", std::ios::binary | std::ios::app);
  logEvent("started, process " + std::to_string(::getpid()) + ", mode " + mode);

  if (mode == "orphan-hang") {
    if (::fork() == 0) sleepForever();
    sleepForever();
  }
  if (mode == "detached-hang") {
    if (::fork() == 0) {
      ::setsid();
      sleepForever();
    }
    sleepForever();
  }
  if (mode == "flood-bytes") {
    const std::string block(65536, 'x');
    for (;;) writeAll(block);
  }
  if (mode == "deaf") {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGPIPE}) ::signal(signal, SIG_IGN);
  }
  std::ofstream received("received.log", std::ios::binary | std::ios::app);
  std::string line;
  int lines = 0;
  while (std::getline(std::cin, line)) {
    received << line << '\n';
    received.flush();
    logEvent("read line " + std::to_string(++lines));
    const std::string id = requestId(line);
    if (id.empty()) continue;
    if (mode == "flood-notifications" && id != "1") {
      const std::string note =
          "{\"method\":\"remoteControl/status/changed\",\"params\":{\"status\":\"disconnected\",\"detail\":\"" +
          std::string(200, 'n') + "\"}}\n";
      std::string block;
      while (block.size() < 65536) block += note;
      for (;;) writeAll(block);
    }
    writeAll(answer(id, line));
  }
  logEvent("end of input");
  if (mode == "deaf") sleepForever();
  return 0;
}
