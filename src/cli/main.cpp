// The program's entry: reads the command line, obtains the operands, runs, and
// turns the outcome into exactly one line and an exit status (on a console
// window that closes with the program, followed by a prompt to close it). The
// only writer to the console.
#include <string>
#include <string_view>
#include <vector>

#include "cli/run.h"
#include "common/operands.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "windows_discovery/discovery.h"

namespace tavrine::cli {
namespace {

constexpr std::string_view kSetupSwitch = "--setup";
constexpr std::string_view kSetupDoneText = "已完成 Tavrine 模型自动发现设置和简体中文。请从原图标打开 Codex。";
constexpr std::string_view kStandardDoneText = "已启用简体中文与模型自动发现。现在可以从原来的图标打开 Codex。";

constexpr std::string_view kCloseWindowText = "按任意键关闭窗口。";

// The one line of the outcome. A console window that would close with the
// program (its exe started by a double click) waits for a key, so that the
// line can be read.
int report(platform::OutputStream stream, std::string_view text, int status) {
  platform::writeLine(stream, text);
  platform::holdClosingConsole(stream, kCloseWindowText);
  return status;
}

int failure(std::string_view text) { return report(platform::OutputStream::Error, text, 1); }

// `arguments` are those after the program name.
int runProgram(const std::vector<std::string>& arguments) {
  std::size_t first = 0;
  const bool setup = !arguments.empty() && arguments.front() == kSetupSwitch;
  if (setup) first = 1;
  const std::size_t count = arguments.size() - first;

  Operands operands;
  if (count == 0) {
    auto discovered = discovery::windowsPaths();
    if (!discovered) return failure(discovered.error().text);
    operands = std::move(*discovered);
  } else if (count == 4) {
    operands = Operands{arguments[first], arguments[first + 1], arguments[first + 2], arguments[first + 3]};
  } else {
    return failure(kUseLauncherText);
  }

  if (auto result = apply(operands, setup); !result) return failure(result.error().text);
  return report(platform::OutputStream::Standard, setup ? kSetupDoneText : kStandardDoneText, 0);
}

}  // namespace
}  // namespace tavrine::cli

int main(int argc, char** argv) {
  return tavrine::cli::runProgram(tavrine::platform::commandLineArguments(argc, argv));
}
