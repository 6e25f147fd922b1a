// The header of an ASAR package archive: the 16-byte prefix that frames the
// JSON header text, and a strict one-pass decoding of that text that keeps
// only the zh-CN catalog entries of webview/assets/locales.
//
// Prefix, four unsigned 32-bit little-endian words:
//   0-3    size field of the leading block, always 4
//   4-7    header size H (the JSON text and its framing), at least 8
//   8-11   payload size of the header block (not examined)
//   12-15  length L of the JSON text, at most H - 8 and at most 32 MiB
// The JSON text follows at byte 16; a file's bytes start at 8 + H + its offset.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tavrine::package_check {

inline constexpr std::size_t kPrefixSize = 16;
inline constexpr std::uint32_t kMaxHeaderText = 0x2000000;

struct AsarPrefix {
  std::uint32_t headerSize = 0;  // H
  std::uint32_t textLength = 0;  // L
};

Result<AsarPrefix> parsePrefix(std::span<const char, kPrefixSize> bytes);

// One header node as far as the check needs it. "files" is walked but not
// kept; `offset` is the raw JSON string literal of "offset" (a view into the
// header text), absent for a file the packer left outside the archive.
struct asarEntry {
  std::int64_t size = 0;
  std::optional<std::string_view> offset;
};

// Locale catalog entries by name.
using Catalogs = std::map<std::string, asarEntry, std::less<>>;

// A name that can hold the zh-CN catalog: "zh-CN." ... ".codex-gzip" or
// ".json", where the dot may be shared ("zh-CN.json").
bool isCatalogName(std::string_view name);

// Decodes the whole header text as a tree of nodes, failing on invalid JSON
// and on a member of the wrong type anywhere in it: the root and every node
// are objects; "files" is an object of name -> node, "size" an integer,
// "offset" a string. Member names match without regard to ASCII letter case,
// other members may hold any JSON, and of a repeated member or entry name the
// last one counts. Returns the catalog entries found in the "files" of
// root/webview/assets/locales (empty when a level is missing).
Result<Catalogs> findCatalogs(std::string_view headerText);

}  // namespace tavrine::package_check
