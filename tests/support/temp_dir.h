// A fresh directory for one test, removed with everything in it afterwards.
// Paths are UTF-8 text, as everywhere in the program; `fs()` is the same place
// as a filesystem path, and the joins below convert from UTF-8 on every host.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace tavrine::test {

inline std::filesystem::path fsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A name with Chinese characters and a space, as users' folders often have;
// one character (U+20BB7) lies beyond the Basic Multilingual Plane, as some
// names' characters do, and is a surrogate pair in Windows' UTF-16.
inline constexpr std::string_view kUserLikeName = "tavrine 测试\U00020BB7";

class TempDir {
 public:
  // `name` starts the directory's name; a random suffix keeps runs apart.
  explicit TempDir(std::string_view name = "tavrine") {
    std::random_device seed;
    const auto base = std::filesystem::temp_directory_path();
    path_ = base / fsPath(std::string(name) + "-" + std::to_string(seed()) + std::to_string(seed()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& fs() const { return path_; }
  std::string path() const { return utf8Path(path_); }
  // A path below this directory, with the host separator.
  std::string path(std::string_view relative) const { return utf8Path((path_ / fsPath(relative)).make_preferred()); }

 private:
  std::filesystem::path path_;
};

}  // namespace tavrine::test
