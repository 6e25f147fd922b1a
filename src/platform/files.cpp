// What the file layer offers on every platform; close() and unmap() are the platform's.
#include "platform/files.h"

#include <utility>

namespace tavrine::platform {

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() { close(); }

MappedBytes::MappedBytes(MappedBytes&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), skip_(other.skip_), length_(std::exchange(other.length_, 0)) {}

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept {
  if (this != &other) {
    unmap();
    base_ = std::exchange(other.base_, nullptr);
    skip_ = other.skip_;
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

MappedBytes::~MappedBytes() { unmap(); }

}  // namespace tavrine::platform
