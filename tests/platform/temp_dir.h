// A fresh directory for one test, removed with everything in it afterwards.
// Its name holds Chinese characters and a space, as users' folders often do.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace tavrine::test {

inline std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline std::filesystem::path fsPath(std::string_view utf8Text) {
  return std::filesystem::path(std::u8string(utf8Text.begin(), utf8Text.end()));
}

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    const std::string name = "tavrine 测试-" + std::to_string(random()) + std::to_string(random());
    path_ = std::filesystem::temp_directory_path() / fsPath(name);
    std::filesystem::create_directories(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  // The directory, or a name below it, as UTF-8 text for the platform calls.
  std::string str() const { return utf8(path_); }
  std::string str(std::string_view child) const { return utf8(path_ / fsPath(child)); }

 private:
  std::filesystem::path path_;
};

}  // namespace tavrine::test
