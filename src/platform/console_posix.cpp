#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/console.h"

namespace tavrine::platform {

void writeLine(OutputStream stream, std::string_view utf8) {
  std::string line(utf8);
  line.push_back('\n');
  const int fd = stream == OutputStream::Standard ? STDOUT_FILENO : STDERR_FILENO;
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report to
    done += static_cast<std::size_t>(n);
  }
}

// A terminal outlives the programs started in it.
void holdClosingConsole(OutputStream, std::string_view) {}

}  // namespace tavrine::platform
