// Windows path rules: '\' separates (a '/' is accepted on input too); a path is
// absolute with a drive ("C:\...") or as a UNC path ("\\server\share\...").
#include <cctype>
#include <vector>

#include "platform/path.h"
#include "platform/path_elements.h"

namespace tavrine::platform {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool hasDrive(std::string_view path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// Length of "\\server\share" at the start of `path`, or 0 when it is no UNC path.
std::size_t uncVolumeLength(std::string_view path) {
  if (path.size() < 5 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2])) return 0;
  std::size_t pos = 2;
  while (pos < path.size() && !isSeparator(path[pos])) ++pos;  // server
  if (pos + 1 >= path.size() || isSeparator(path[pos + 1])) return 0;
  ++pos;
  while (pos < path.size() && !isSeparator(path[pos])) ++pos;  // share
  return pos;
}

}  // namespace

char pathSeparator() { return '\\'; }

bool isAbsolutePath(std::string_view path) {
  return (hasDrive(path) && path.size() >= 3 && isSeparator(path[2])) || uncVolumeLength(path) > 0;
}

std::string joinPath(std::string_view base, std::string_view name) {
  std::string out(base);
  if (!out.empty() && !isSeparator(out.back())) out.push_back('\\');
  out.append(name);
  return out;
}

std::string cleanPath(std::string_view path) {
  // The volume stays as it is (with '\' for '/'): "C:\", "\\server\share", a
  // bare root "\" or a drive-relative "C:". What follows is cleaned.
  std::string volume;
  bool rooted = false;
  if (const std::size_t unc = uncVolumeLength(path); unc > 0) {
    volume = std::string(path.substr(0, unc));
    path.remove_prefix(unc);
    rooted = true;
  } else if (hasDrive(path)) {
    volume = std::string(path.substr(0, 2));
    path.remove_prefix(2);
  }
  if (!path.empty() && isSeparator(path.front())) rooted = true;
  for (char& c : volume)
    if (c == '/') c = '\\';

  const std::vector<std::string_view> parts = cleanElements(path, rooted, isSeparator);
  std::string out = volume;
  const bool unc = volume.size() > 2;
  if (rooted && !(unc && parts.empty() && path.empty())) out.push_back('\\');
  appendElements(out, parts, '\\');
  return out.empty() ? "." : out;
}

}  // namespace tavrine::platform
