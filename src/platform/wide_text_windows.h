// Our UTF-8 text as the UTF-16 of the wide Windows calls, and back (lone
// surrogates read as U+FFFD, common/utf.h).
#pragma once

#include <string>
#include <string_view>

#include "common/utf.h"

namespace tavrine::platform {

inline std::wstring wide(std::string_view utf8) {
  const std::u16string text = utf::toUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

inline std::string narrow(std::wstring_view text) {
  return utf::fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace tavrine::platform
