#include "platform/path_elements.h"

namespace tavrine::platform {

std::vector<std::string_view> cleanElements(std::string_view path, bool rooted, bool (*isSeparator)(char)) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = pos;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    const std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;  // ".." at the root stays at the root
    }
    parts.push_back(part);
  }
  return parts;
}

void appendElements(std::string& out, const std::vector<std::string_view>& elements, char separator) {
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out.push_back(separator);
    out.append(elements[i]);
  }
}

}  // namespace tavrine::platform
