// Alone on its console, puts input records that are no key press into the
// console's input (the window gaining focus, the mouse moving, a key being
// released, the window resized), as a user clicking into the window makes them,
// then shows a line and holds the console as the program does. Only a key
// press typed later may end it.
#include <windows.h>

#include <array>

#include "platform/console.h"

int main() {
  const HANDLE input = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return 2;
  std::array<INPUT_RECORD, 4> records{};
  records[0].EventType = FOCUS_EVENT;
  records[0].Event.FocusEvent.bSetFocus = TRUE;
  records[1].EventType = MOUSE_EVENT;
  records[1].Event.MouseEvent.dwMousePosition = {5, 3};
  records[1].Event.MouseEvent.dwEventFlags = MOUSE_MOVED;
  records[2].EventType = KEY_EVENT;
  records[2].Event.KeyEvent.bKeyDown = FALSE;
  records[2].Event.KeyEvent.wRepeatCount = 1;
  records[2].Event.KeyEvent.uChar.UnicodeChar = L'y';
  records[3].EventType = WINDOW_BUFFER_SIZE_EVENT;
  records[3].Event.WindowBufferSizeEvent.dwSize = {80, 25};
  DWORD written = 0;
  const BOOL queued = ::WriteConsoleInputW(input, records.data(), static_cast<DWORD>(records.size()), &written);
  ::CloseHandle(input);
  if (!queued || written != records.size()) return 3;
  tavrine::platform::writeLine(tavrine::platform::OutputStream::Error, "请通过压缩包里的中文脚本运行。");
  tavrine::platform::holdClosingConsole(tavrine::platform::OutputStream::Error, "按任意键关闭窗口。");
  return 1;
}
