// Console output on Windows: a console gets UTF-16 text through WriteConsoleW,
// whatever its code page; a file or pipe gets the UTF-8 bytes. A line ends in
// one line feed either way.
#include <windows.h>

#include <algorithm>
#include <string>

#include "common/utf.h"
#include "platform/console.h"

namespace tavrine::platform {
namespace {

void writeConsole(HANDLE console, const std::u16string& text) {
  const std::wstring line(text.begin(), text.end());
  std::size_t done = 0;
  while (done < line.size()) {
    // Modest pieces, never splitting a surrogate pair.
    std::size_t count = std::min<std::size_t>(line.size() - done, 8192);
    if (done + count < line.size() && count > 1 && line[done + count - 1] >= 0xD800 && line[done + count - 1] <= 0xDBFF)
      --count;
    DWORD written = 0;
    if (!::WriteConsoleW(console, line.data() + done, static_cast<DWORD>(count), &written, nullptr) || written == 0)
      return;  // nowhere left to report to
    done += written;
  }
}

void writeBytes(HANDLE file, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const DWORD count = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (!::WriteFile(file, bytes.data() + done, count, &written, nullptr) || written == 0) return;
    done += written;
  }
}

}  // namespace

void writeLine(OutputStream stream, std::string_view utf8) {
  const HANDLE handle = ::GetStdHandle(stream == OutputStream::Standard ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  std::string line(utf8);
  line.push_back('\n');
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode))
    writeConsole(handle, utf::toUtf16(line));
  else
    writeBytes(handle, line);
}

}  // namespace tavrine::platform
