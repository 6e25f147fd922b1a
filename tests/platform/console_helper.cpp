// Writes known lines for the console checks: with no argument one line to
// each output stream; with "terminal" one line of Chinese text to standard
// output; with "long" a line one unit longer than a console write takes at
// once (8192 'x' and its line feed, 8193 UTF-16 units), then "end".
#include <string>
#include <string_view>

#include "platform/console.h"

using tavrine::platform::OutputStream;
using tavrine::platform::writeLine;

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "terminal") {
    writeLine(OutputStream::Standard, "已启用简体中文与模型自动发现。");
    return 0;
  }
  if (argc > 1 && std::string_view(argv[1]) == "long") {
    writeLine(OutputStream::Standard, std::string(8192, 'x'));
    writeLine(OutputStream::Standard, "end");
    return 0;
  }
  writeLine(OutputStream::Standard, "已启用简体中文 \"ok\" 𝄞");
  writeLine(OutputStream::Error, "错误：找不到");
  return 0;
}
