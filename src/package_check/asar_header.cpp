#include "package_check/asar_header.h"

#include <array>
#include <vector>

#include "json/json.h"
#include "json/reader.h"

namespace tavrine::package_check {
namespace {

std::uint32_t wordAt(std::span<const char, kPrefixSize> bytes, std::size_t index) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[index * 4 + i]);
  }
  return value;
}

enum class Member : std::uint8_t { Files, Size, Offset, Other };

// `lower` is all lower-case ASCII.
bool equalsIgnoringCase(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

Member classify(std::string_view name) {
  if (equalsIgnoringCase(name, "files")) return Member::Files;
  if (equalsIgnoringCase(name, "size")) return Member::Size;
  if (equalsIgnoringCase(name, "offset")) return Member::Offset;
  return Member::Other;
}

// The walk keeps one frame per open object: a node, or the "files" map of a
// node. `level` says how far the frame lies along root/webview/assets/locales
// (0 = root ... 3 = locales, 4 = a catalogue entry of locales); kOff marks
// every other part of the tree, which is checked but not kept.
constexpr int kOff = -1;
constexpr int kLocales = 3;
constexpr int kCatalogue = 4;
constexpr std::array<std::string_view, kLocales> kPath{"webview", "assets", "locales"};

enum class Scope : std::uint8_t { Node, Files };

struct Frame {
  Scope scope;
  int level;
  asarEntry* entry;  // the catalogue entry that a level-4 node fills
};

std::unexpected<Error> wrongType() { return fail("archive header node has a member of the wrong type"); }

}  // namespace

Result<AsarPrefix> parsePrefix(std::span<const char, kPrefixSize> bytes) {
  const AsarPrefix prefix{wordAt(bytes, 1), wordAt(bytes, 3)};
  if (wordAt(bytes, 0) != 4) return fail("archive prefix does not start with 4");
  if (prefix.headerSize < 8) return fail("archive header size below 8");
  if (prefix.textLength > prefix.headerSize - 8 || prefix.textLength > kMaxHeaderText) {
    return fail("archive header text length out of bounds");
  }
  return prefix;
}

bool isCatalogueName(std::string_view name) {
  constexpr std::string_view kStem = "zh-CN";  // followed by a dot
  if (!name.starts_with(kStem) || name.size() <= kStem.size() || name[kStem.size()] != '.') return false;
  // The tail starts at the stem's dot, so "zh-CN.json" counts.
  const std::string_view tail = name.substr(kStem.size());
  return tail.ends_with(".codex-gzip") || tail.ends_with(".json");
}

Result<Catalogues> findCatalogues(std::string_view headerText) {
  json::Reader reader(headerText);
  auto first = reader.next();
  if (!first) return std::unexpected(first.error());
  if (*first != json::Event::ObjectStart) return fail("archive header is not an object");

  Catalogues found;
  std::vector<Frame> stack{{Scope::Node, 0, nullptr}};
  std::string scratch;
  // Of a repeated member or entry only the last counts, so whenever a part of
  // the path begins again, whatever was found below its earlier copy is dropped.
  json::Event event{};
  json::Event value{};
  while (!stack.empty()) {
    if (!reader.next(event)) return std::unexpected(reader.error());
    if (event == json::Event::ObjectEnd) {
      stack.pop_back();
      continue;
    }
    if (event != json::Event::Name) return fail("archive header is malformed");
    const Frame top = stack.back();
    const std::string_view literal = reader.token();
    const std::string_view name =
        reader.tokenIsPlain() ? literal.substr(1, literal.size() - 2) : json::decodeCheckedLiteral(literal, scratch);
    if (!reader.next(value)) return std::unexpected(reader.error());

    if (top.scope == Scope::Files) {
      // An entry of a directory: its name is data and compared exactly.
      if (value != json::Event::ObjectStart) return wrongType();
      Frame child{Scope::Node, kOff, nullptr};
      if (top.level >= 0 && top.level < kLocales && name == kPath[static_cast<std::size_t>(top.level)]) {
        child.level = top.level + 1;
        found.clear();
      } else if (top.level == kLocales && isCatalogueName(name)) {
        child.level = kCatalogue;
        child.entry = &found.insert_or_assign(std::string(name), asarEntry{}).first->second;
      }
      stack.push_back(child);
      continue;
    }

    switch (classify(name)) {
      case Member::Files: {
        if (value != json::Event::ObjectStart) return wrongType();
        const bool onPath = top.level >= 0 && top.level <= kLocales;
        if (onPath) found.clear();
        stack.push_back({Scope::Files, onPath ? top.level : kOff, nullptr});
        break;
      }
      case Member::Size: {
        if (value != json::Event::Number) return wrongType();
        auto size = json::parseInt64(reader.token());
        if (!size) return wrongType();
        if (top.entry != nullptr) top.entry->size = *size;
        break;
      }
      case Member::Offset:
        if (value != json::Event::String) return wrongType();
        if (top.entry != nullptr) top.entry->offset = reader.token();
        break;
      case Member::Other:
        if (value == json::Event::ObjectStart || value == json::Event::ArrayStart) {
          auto skipped = reader.finishValue(value);
          if (!skipped) return std::unexpected(skipped.error());
        }
        break;
    }
  }
  auto end = reader.next();
  if (!end) return std::unexpected(end.error());
  if (*end != json::Event::End) return fail("archive header has text after the root");
  return found;
}

}  // namespace tavrine::package_check
