// Mounts for the tests that need a file system that refuses writes: a
// read-only bind mount of a directory onto itself, or a small tmpfs. Both
// need the right to mount (we run as root, where permission bits do not stop
// writes); a test that cannot mount says so and is skipped. Linux only.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace tavrine::test {

class MountPoint {
 public:
  // `directory` bound onto itself read-only.
  static MountPoint readOnlyBind(const std::string& directory) {
    MountPoint point;
    if (::mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      point.error_ = std::strerror(errno);
      return point;
    }
    point.target_ = directory;
    if (::mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      point.error_ = std::strerror(errno);
    return point;
  }

  // A tmpfs of `bytes` at `directory`.
  static MountPoint tmpfs(const std::string& directory, std::size_t bytes) {
    MountPoint point;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tavrine-test", directory.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      point.error_ = std::strerror(errno);
      return point;
    }
    point.target_ = directory;
    return point;
  }

  MountPoint(MountPoint&& other) noexcept : target_(std::move(other.target_)), error_(std::move(other.error_)) {
    other.target_.clear();
  }
  MountPoint& operator=(MountPoint&&) = delete;
  ~MountPoint() {
    if (!target_.empty()) ::umount2(target_.c_str(), MNT_DETACH);
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  MountPoint() = default;
  std::string target_;
  std::string error_;
};

// Fills the file system of `directory` up to `free` bytes from its end.
inline bool fillLeaving(const std::string& directory, std::uintmax_t free) {
  const std::string filler = directory + "/filler";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(filler.c_str(), "wb"), std::fclose);
  if (!out) return false;
  std::setvbuf(out.get(), nullptr, _IONBF, 0);
  const std::string page(4096, 'f');
  while (std::fwrite(page.data(), 1, page.size(), out.get()) == page.size()) {
  }
  out.reset();
  const std::uintmax_t size = std::filesystem::file_size(filler);
  if (size < free) return false;
  std::filesystem::resize_file(filler, size - free);
  return true;
}

}  // namespace tavrine::test
