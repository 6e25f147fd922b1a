// The file system as the program needs it: status with and without following
// a final link, directory creation with parents (mode 0700), creation of an
// empty file (mode 0600), and a read-only file handle. On Windows what is
// created gets an access list of the same effect: the user's alone, beside
// SYSTEM and the Administrators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tavrine::platform {

enum class FileType { Missing, Regular, Directory, Other };

// Fails only when the status cannot be determined (for example access denied);
// a path that does not exist is FileType::Missing.
Result<FileType> fileType(std::string_view path, bool followLinks);

// Creates `path` and any missing parents with mode 0700; an existing directory is fine (and kept as it is).
Result<void> createDirectories(std::string_view path);

// Creates an empty file with mode 0600; fails if it exists or cannot be made.
Result<void> createEmptyFile(std::string_view path);

// A file open for reading, closed when the object goes away.
class ReadOnlyFile {
 public:
  static Result<ReadOnlyFile> open(std::string_view path);
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // Reads up to buffer.size() bytes at `offset`; fewer only at the end of the file.
  Result<std::size_t> readAt(std::uint64_t offset, std::span<char> buffer);

 private:
  explicit ReadOnlyFile(std::intptr_t handle) : handle_(handle) {}
  void close();
  std::intptr_t handle_ = -1;
};

}  // namespace tavrine::platform
