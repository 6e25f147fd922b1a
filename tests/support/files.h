// Whole files read and written by tests, named by UTF-8 paths.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace tavrine::test {

// Replaces the file with `bytes`, creating the folders above it.
inline void writeFile(const std::string& path, std::string_view bytes) {
  const std::filesystem::path file = fsPath(path);
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The file's bytes, or "" when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(fsPath(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tavrine::test
