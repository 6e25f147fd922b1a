#include "platform/path.h"
#include "platform/path_elements.h"

namespace tavrine::platform {

char pathSeparator() { return '/'; }

bool isAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string joinPath(std::string_view base, std::string_view name) {
  std::string out(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string cleanPath(std::string_view path) {
  const bool rooted = isAbsolutePath(path);
  std::string out = rooted ? "/" : "";
  appendElements(out, cleanElements(path, rooted, [](char c) { return c == '/'; }), '/');
  return out.empty() ? "." : out;
}

}  // namespace tavrine::platform
