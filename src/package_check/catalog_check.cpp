#include "package_check/catalog_check.h"

#include <array>
#include <charconv>
#include <optional>

#include "json/json.h"
#include "package_check/asar_header.h"
#include "platform/files.h"

namespace tavrine::package_check {
namespace {

constexpr std::int64_t kMaxOffset = std::int64_t{1} << 31;  // 2^31 itself is accepted
constexpr std::int64_t kMinCatalogSize = 513;
constexpr std::int64_t kMaxCatalogSize = 33554432;
constexpr std::size_t kProbeSize = 32;

// A base-10 signed 64-bit integer with an optional leading "+" or "-" and
// nothing else around it.
std::optional<std::int64_t> parseSigned(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Whether one catalog entry passes: offset and size in bounds, and its
// first 32 bytes present in the archive.
bool usable(platform::ReadOnlyFile& file, const AsarPrefix& prefix, const asarEntry& entry) {
  if (!entry.offset) return false;  // left outside the archive by the packer
  auto offsetText = json::decodeString(*entry.offset);
  if (!offsetText) return false;
  const auto offset = parseSigned(*offsetText);
  if (!offset || *offset < 0 || *offset > kMaxOffset) return false;
  if (entry.size < kMinCatalogSize || entry.size > kMaxCatalogSize) return false;
  std::array<char, kProbeSize> probe{};
  const std::uint64_t at = 8 + std::uint64_t{prefix.headerSize} + static_cast<std::uint64_t>(*offset);
  auto got = file.readAt(at, probe);
  return got && *got == probe.size();
}

Result<void> findUsableCatalog(std::string_view path) {
  auto file = platform::ReadOnlyFile::open(path);
  if (!file) return std::unexpected(file.error());

  std::array<char, kPrefixSize> prefixBytes{};
  auto got = file->readAt(0, prefixBytes);
  if (!got) return std::unexpected(got.error());
  if (*got != prefixBytes.size()) return fail("archive shorter than its prefix");
  auto prefix = parsePrefix(prefixBytes);
  if (!prefix) return std::unexpected(prefix.error());

  // Mapped rather than read: a header of tens of MiB costs more to copy into
  // fresh memory than to decode.
  const auto text = file->map(kPrefixSize, prefix->textLength);
  if (!text) return std::unexpected(text.error());

  auto catalogs = findCatalogs(text->bytes());
  if (!catalogs) return std::unexpected(catalogs.error());
  for (const auto& [name, entry] : *catalogs) {
    if (usable(*file, *prefix, entry)) return {};
  }
  return fail("no usable zh-CN catalog");
}

}  // namespace

Result<void> checkCatalog(std::string_view packageArchivePath) {
  if (!findUsableCatalog(packageArchivePath)) return fail(std::string(kNoCatalogText));
  return {};
}

}  // namespace tavrine::package_check
