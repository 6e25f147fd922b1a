#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files.h"
#include "platform/path.h"

namespace tavrine::platform {

Result<FileType> fileType(std::string_view path, bool followLinks) {
  const std::string p(path);
  struct stat st {};
  const int rc = followLinks ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
  if (rc != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileType::Missing;
    return fail("cannot inspect " + p);
  }
  if (S_ISREG(st.st_mode)) return FileType::Regular;
  if (S_ISDIR(st.st_mode)) return FileType::Directory;
  return FileType::Other;
}

Result<void> createDirectories(std::string_view path) {
  const std::string p = cleanPath(path);
  // Create each missing element from the top down.
  for (std::size_t pos = 1; pos <= p.size(); ++pos) {
    if (pos != p.size() && p[pos] != '/') continue;
    const std::string prefix = p.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return fail("cannot create " + prefix);
  }
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("not a directory: " + p);
  return {};
}

Result<void> createEmptyFile(std::string_view path) {
  const std::string p(path);
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot create " + p);
  ::close(fd);
  return {};
}

bool isHeldAgainstReplacement(std::string_view) { return false; }

Result<ReadOnlyFile> ReadOnlyFile::open(std::string_view path) {
  const std::string p(path);
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open " + p);
  return ReadOnlyFile(fd);
}

void ReadOnlyFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Result<std::size_t> ReadOnlyFile::readAt(std::uint64_t offset, std::span<char> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::pread(static_cast<int>(handle_), buffer.data() + done, buffer.size() - done,
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("read failed");
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Result<MappedBytes> ReadOnlyFile::map(std::uint64_t offset, std::size_t length) {
  struct stat status {};
  if (::fstat(static_cast<int>(handle_), &status) != 0) return fail("cannot read the file's size");
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (offset > size || length > size - offset) return fail("file shorter than the bytes to map");
  if (length == 0) return MappedBytes();
  // The mapping starts on a page; the bytes asked for follow `skip` bytes later.
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t start = offset - offset % page;
  const auto skip = static_cast<std::size_t>(offset - start);
  void* base =
      ::mmap(nullptr, skip + length, PROT_READ, MAP_PRIVATE, static_cast<int>(handle_), static_cast<off_t>(start));
  if (base == MAP_FAILED) return fail("cannot map the file");
  return MappedBytes(base, skip, length);
}

void MappedBytes::unmap() {
  if (base_ != nullptr) ::munmap(base_, skip_ + length_);
  base_ = nullptr;
}

}  // namespace tavrine::platform
