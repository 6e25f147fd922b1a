// Windows file system through the wide (UTF-16) calls. A final link is a name
// surrogate reparse point (symbolic link or junction); without following it,
// such a path is FileType::Other. What is created is private to the user
// (private_security_windows.h).
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/path.h"
#include "platform/private_security_windows.h"
#include "platform/unique_handle_windows.h"
#include "platform/wide_text_windows.h"

namespace tavrine::platform {
namespace {

bool isMissingError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NOT_READY: return true;
    default: return false;
  }
}

FileType typeOf(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileType::Directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return FileType::Other;
  return FileType::Regular;
}

UniqueHandle openForAttributes(const std::wstring& path, bool followLinks) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return UniqueHandle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    flags, nullptr));
}

bool isDirectory(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Length of the volume at the start of a cleaned path: "C:\", "C:", "\\server\share\" or "\".
std::size_t volumeLength(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':') return p.size() >= 3 && p[2] == '\\' ? 3 : 2;
  if (p.starts_with("\\\\")) {
    const std::size_t server = p.find('\\', 2);
    if (server == std::string_view::npos) return p.size();
    const std::size_t share = p.find('\\', server + 1);
    return share == std::string_view::npos ? p.size() : share + 1;
  }
  return p.starts_with('\\') ? 1 : 0;
}

}  // namespace

Result<FileType> fileType(std::string_view path, bool followLinks) {
  const std::wstring p = wide(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) {
    if (isMissingError(::GetLastError())) return FileType::Missing;
    return fail("cannot inspect " + std::string(path));
  }
  if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return typeOf(data.dwFileAttributes);

  // A reparse point: its tag tells a link from, say, a cloud placeholder file.
  UniqueHandle handle = openForAttributes(p, followLinks);
  if (!handle) {
    if (isMissingError(::GetLastError())) return FileType::Missing;  // a link to nowhere
    return fail("cannot inspect " + std::string(path));
  }
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &info, sizeof info))
    return fail("cannot inspect " + std::string(path));
  if (!followLinks && (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      IsReparseTagNameSurrogate(info.ReparseTag))
    return FileType::Other;
  return typeOf(info.FileAttributes);
}

Result<void> createDirectories(std::string_view path) {
  const std::string p = cleanPath(path);
  std::optional<PrivateSecurity> security;  // made for the first folder created
  // Create each missing element below the volume, from the top down.
  for (std::size_t pos = volumeLength(p); pos <= p.size(); ++pos) {
    if (pos != p.size() && p[pos] != '\\') continue;
    if (pos == 0 || p[pos - 1] == '\\') continue;
    const std::string prefix = p.substr(0, pos);
    const std::wstring w = wide(prefix);
    if (isDirectory(w)) continue;
    if (!security) {
      auto made = PrivateSecurity::make(PrivateSecurity::Kind::Folder);
      if (!made) return std::unexpected(made.error());
      security.emplace(std::move(*made));
    }
    SECURITY_ATTRIBUTES attributes = security->attributes();
    if (!::CreateDirectoryW(w.c_str(), &attributes) && ::GetLastError() != ERROR_ALREADY_EXISTS)
      return fail("cannot create " + prefix);
  }
  if (!isDirectory(wide(p))) return fail("not a directory: " + p);
  return {};
}

Result<void> createEmptyFile(std::string_view path) {
  const auto security = PrivateSecurity::make(PrivateSecurity::Kind::File);
  if (!security) return std::unexpected(security.error());
  SECURITY_ATTRIBUTES attributes = security->attributes();
  const UniqueHandle file(
      ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail("cannot create " + std::string(path));
  return {};
}

bool isHeldAgainstReplacement(std::string_view path) {
  // Asking for delete access while sharing everything fails only on a handle
  // that does not share deletion; the probe itself changes nothing.
  const UniqueHandle probe(::CreateFileW(wide(path).c_str(), DELETE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  return !probe && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

Result<ReadOnlyFile> ReadOnlyFile::open(std::string_view path) {
  const HANDLE h =
      ::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail("cannot open " + std::string(path));
  return ReadOnlyFile(reinterpret_cast<std::intptr_t>(h));
}

void ReadOnlyFile::close() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

Result<std::size_t> ReadOnlyFile::readAt(std::uint64_t offset, std::span<char> buffer) {
  const HANDLE h = reinterpret_cast<HANDLE>(handle_);
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::uint64_t at = offset + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(h, buffer.data() + done, want, &got, &where)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return fail("read failed");
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

Result<MappedBytes> ReadOnlyFile::map(std::uint64_t offset, std::size_t length) {
  const HANDLE h = reinterpret_cast<HANDLE>(handle_);
  LARGE_INTEGER fileSize{};
  if (!::GetFileSizeEx(h, &fileSize)) return fail("cannot read the file's size");
  const auto size = static_cast<std::uint64_t>(fileSize.QuadPart);
  if (offset > size || length > size - offset) return fail("file shorter than the bytes to map");
  if (length == 0) return MappedBytes();  // an empty file cannot be mapped
  // A view starts on the allocation granularity; the bytes asked for follow `skip` bytes later.
  SYSTEM_INFO system{};
  ::GetSystemInfo(&system);
  const std::uint64_t start = offset - offset % system.dwAllocationGranularity;
  const auto skip = static_cast<std::size_t>(offset - start);
  // The view keeps the mapping object alive after its handle is closed.
  const UniqueHandle mapping(::CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping) return fail("cannot map the file");
  void* base = ::MapViewOfFile(mapping.get(), FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                               static_cast<DWORD>(start & 0xFFFFFFFFu), skip + length);
  if (base == nullptr) return fail("cannot map the file");
  return MappedBytes(base, skip, length);
}

void MappedBytes::unmap() {
  if (base_ != nullptr) ::UnmapViewOfFile(base_);
  base_ = nullptr;
}

}  // namespace tavrine::platform
