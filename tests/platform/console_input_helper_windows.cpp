// Alone on its console, shows a line and holds the console as the program
// does, with input put into the console's input as a user makes it:
//   before  a key pressed and released while the program still worked, queued
//           before the hold begins;
//   during  input that is no key press (the window gaining focus, the mouse
//           moving, a key being released, the window resized), as clicking into
//           the held window makes it, two seconds into the hold;
//   focus-and-key  the window gaining focus and a key pressed and released at
//           once, two seconds into the hold.
// Only a key pressed during the hold may end it.
#include <windows.h>

#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/console.h"

namespace {

INPUT_RECORD keyEvent(bool down, wchar_t character) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  return record;
}

std::vector<INPUT_RECORD> otherEvents() {
  std::vector<INPUT_RECORD> records(4);
  records[0].EventType = FOCUS_EVENT;
  records[0].Event.FocusEvent.bSetFocus = TRUE;
  records[1].EventType = MOUSE_EVENT;
  records[1].Event.MouseEvent.dwMousePosition = {5, 3};
  records[1].Event.MouseEvent.dwEventFlags = MOUSE_MOVED;
  records[2] = keyEvent(false, L'y');
  records[3].EventType = WINDOW_BUFFER_SIZE_EVENT;
  records[3].Event.WindowBufferSizeEvent.dwSize = {80, 25};
  return records;
}

bool queue(const std::vector<INPUT_RECORD>& records) {
  const HANDLE input = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL queued = ::WriteConsoleInputW(input, records.data(), static_cast<DWORD>(records.size()), &written);
  ::CloseHandle(input);
  return queued && written == records.size();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  std::thread during;
  if (mode == "before") {
    if (!queue({keyEvent(true, L'z'), keyEvent(false, L'z')})) return 3;
  } else if (mode == "during") {
    during = std::thread([] {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      queue(otherEvents());
    });
  } else if (mode == "focus-and-key") {
    during = std::thread([] {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      std::vector<INPUT_RECORD> records(1);
      records[0].EventType = FOCUS_EVENT;
      records[0].Event.FocusEvent.bSetFocus = TRUE;
      records.push_back(keyEvent(true, L'k'));
      records.push_back(keyEvent(false, L'k'));
      queue(records);
    });
  } else {
    return 2;
  }
  tavrine::platform::writeLine(tavrine::platform::OutputStream::Error, "请通过压缩包里的中文脚本运行。");
  tavrine::platform::holdClosingConsole(tavrine::platform::OutputStream::Error, "按任意键关闭窗口。");
  if (during.joinable()) during.join();
  return 1;
}
