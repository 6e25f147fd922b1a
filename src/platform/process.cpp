// What the child-process layer offers on every platform, built on Child.
#include "platform/process.h"

namespace tavrine::platform {

Result<CapturedRun> runAndCapture(std::string_view program, const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& environment) {
  auto child = Child::start({std::string(program), arguments, {}, environment});
  if (!child) return std::unexpected(child.error());
  child->closeInput();
  CapturedRun run;
  char buffer[65536];
  for (;;) {
    auto n = child->read(buffer);
    if (!n) return std::unexpected(n.error());  // the destructor kills and waits
    if (*n == 0) break;
    run.output.append(buffer, *n);
  }
  run.exitStatus = child->wait();
  return run;
}

}  // namespace tavrine::platform
