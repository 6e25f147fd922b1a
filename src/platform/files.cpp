// What the file layer offers on every platform; close() is the platform's.
#include "platform/files.h"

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

}  // namespace tavrine::platform
