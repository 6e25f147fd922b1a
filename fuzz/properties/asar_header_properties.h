// Invariants of the archive header decoding on any bytes: the prefix rules
// hold exactly as the layout states them, and the strict header walk agrees
// with a plain reference decoder built on the JSON layer's member walk (every
// node an object, "files" an object of nodes, "size" a 64-bit integer,
// "offset" a string, names matched without regard to ASCII case, the last
// of a repeated member or entry counting).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "package_check/asar_header.h"
#include "properties/violation.h"

namespace tavrine::fuzzing {
namespace asar_detail {


inline std::string lowerAscii(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct Node {
  std::optional<std::string> files;  // raw text of the last "files" member
  std::int64_t size = 0;
  std::optional<std::string> offset;  // raw text of the last "offset" member
};

// The node `text`, checked to its leaves; nothing when it breaks the shape.
// Too deep a tree gives up (`tooDeep`), as the reference is recursive.
inline std::optional<Node> decodeNode(std::string_view text, int depth, bool& tooDeep) {
  if (depth > 64) {
    tooDeep = true;
    return std::nullopt;
  }
  if (json::kindOf(text) != json::Kind::Object) return std::nullopt;
  Node node;
  auto walked = json::forEachMember(text, [&](std::string_view name, std::string_view raw) -> Result<void> {
    const std::string lower = lowerAscii(name);
    if (lower == "files") {
      if (json::kindOf(raw) != json::Kind::Object) return fail("files");
      auto entries = json::forEachMember(raw, [&](std::string_view, std::string_view entry) -> Result<void> {
        if (!decodeNode(entry, depth + 1, tooDeep)) return fail("entry");
        return {};
      });
      if (!entries) return entries;
      node.files = std::string(raw);
    } else if (lower == "size") {
      auto size = json::parseInt64(raw);
      if (!size) return fail("size");
      node.size = *size;
    } else if (lower == "offset") {
      if (json::kindOf(raw) != json::Kind::String) return fail("offset");
      node.offset = std::string(raw);
    }
    return {};
  });
  if (!walked) return std::nullopt;
  return node;
}

// The raw node of entry `name` in the "files" object `files` (last one wins).
inline std::optional<std::string> entryOf(const std::optional<std::string>& files, std::string_view name) {
  if (!files) return std::nullopt;
  auto fields = json::parseFields(*files);
  if (!fields) return std::nullopt;
  const auto it = fields->find(name);
  if (it == fields->end()) return std::nullopt;
  return it->second;
}

// The catalogs the reference finds: name -> node (size and raw offset).
using Expected = std::map<std::string, Node, std::less<>>;

inline std::optional<Expected> reference(std::string_view text, bool& tooDeep) {
  if (!json::validate(text)) return std::nullopt;
  auto root = decodeNode(text, 0, tooDeep);
  if (!root) return std::nullopt;
  Expected found;
  std::optional<std::string> files = root->files;
  for (const std::string_view level : {"webview", "assets", "locales"}) {
    const auto raw = entryOf(files, level);
    if (!raw) return found;
    bool ignored = false;
    files = decodeNode(*raw, 0, ignored)->files;
  }
  if (!files) return found;
  const auto entries = json::parseFields(*files);
  for (const auto& [name, raw] : *entries) {
    if (!package_check::isCatalogName(name)) continue;
    bool ignored = false;
    found[name] = *decodeNode(raw, 0, ignored);
  }
  return found;
}

inline bool expectedCatalogName(std::string_view name) {
  if (!name.starts_with("zh-CN.")) return false;
  for (const std::string_view suffix : {std::string_view(".codex-gzip"), std::string_view(".json")})
    if (name.size() >= 5 + suffix.size() && name.ends_with(suffix)) return true;
  return false;
}

inline std::uint32_t word(std::string_view bytes, std::size_t index) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(bytes[index * 4 + i])} << (8 * i);
  return value;
}

inline Violation checkPrefix(std::string_view bytes) {
  if (bytes.size() < package_check::kPrefixSize) return std::nullopt;
  std::array<char, package_check::kPrefixSize> prefix{};
  std::memcpy(prefix.data(), bytes.data(), prefix.size());
  auto parsed = package_check::parsePrefix(prefix);
  const std::uint32_t h = word(bytes, 1);
  const std::uint32_t l = word(bytes, 3);
  const bool expected = word(bytes, 0) == 4 && h >= 8 && l <= h - 8 && l <= package_check::kMaxHeaderText;
  if (parsed.has_value() != expected) return "parsePrefix misjudged " + shown(bytes.substr(0, 16));
  if (parsed && (parsed->headerSize != h || parsed->textLength != l)) return std::string("parsePrefix misread a word");
  return std::nullopt;
}

}  // namespace asar_detail

inline Violation checkAsarHeader(std::string_view bytes) {
  using namespace asar_detail;
  if (auto v = checkPrefix(bytes)) return v;
  if (package_check::isCatalogName(bytes) != expectedCatalogName(bytes)) return "isCatalogName misjudged " + shown(bytes);

  auto found = package_check::findCatalogs(bytes);
  if (found) {
    if (!json::validate(bytes)) return std::string("findCatalogs accepted invalid JSON");
    for (const auto& [name, entry] : *found) {
      if (!expectedCatalogName(name)) return "findCatalogs kept " + shown(name);
      if (entry.offset && (entry.offset->data() < bytes.data() || entry.offset->data() + entry.offset->size() > bytes.data() + bytes.size()))
        return std::string("an offset does not point into the header text");
    }
  }
  bool tooDeep = false;
  const auto expected = reference(bytes, tooDeep);
  if (tooDeep) return std::nullopt;
  if (found.has_value() != expected.has_value())
    return std::string(found ? "findCatalogs accepted a header of the wrong shape" : "findCatalogs refused a sound header");
  if (!found) return std::nullopt;
  if (found->size() != expected->size()) return std::string("findCatalogs found other catalogs than the reference");
  for (const auto& [name, entry] : *expected) {
    const auto it = found->find(name);
    if (it == found->end()) return "findCatalogs missed " + shown(name);
    if (it->second.size != entry.size) return "size of " + shown(name) + " differs";
    if (it->second.offset.has_value() != entry.offset.has_value() ||
        (entry.offset && std::string(*it->second.offset) != *entry.offset))
      return "offset of " + shown(name) + " differs";
  }
  return std::nullopt;
}

}  // namespace tavrine::fuzzing
