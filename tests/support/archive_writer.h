// Writes ASAR archives byte by byte for tests: the 16-byte
// prefix (each word can be set by hand), the header text, then the file bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavrine::test {

struct ArchiveLayout {
  std::string header;    // the JSON text
  std::string contents;  // the bytes after 8 + H, where offsets count from
  // Prefix words; unset ones are what the packer writes.
  std::optional<std::uint32_t> first, headerSize, payloadSize, textLength;
};

inline ArchiveLayout archive(std::string header, std::string contents) {
  ArchiveLayout layout;
  layout.header = std::move(header);
  layout.contents = std::move(contents);
  return layout;
}

inline std::string littleEndian(std::uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

// The packer pads the text to a multiple of 4, so H = 8 + padded length. When
// H is set by hand, the text is padded up to H - 8 bytes but never cut.
inline void writeArchive(const std::filesystem::path& path, const ArchiveLayout& layout) {
  const auto length = static_cast<std::uint32_t>(layout.header.size());
  const std::uint32_t padded = (length + 3) / 4 * 4;
  const std::uint32_t headerSize = layout.headerSize.value_or(8 + padded);
  std::string bytes = littleEndian(layout.first.value_or(4)) + littleEndian(headerSize) +
                      littleEndian(layout.payloadSize.value_or(headerSize - 4)) +
                      littleEndian(layout.textLength.value_or(length));
  std::string region = layout.header;
  if (headerSize >= 8 && region.size() < headerSize - 8) region.resize(headerSize - 8, '\0');
  bytes += region;
  bytes += layout.contents;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A header whose webview/assets/locales holds `localeEntries` (the inside of
// its "files" object), beside other files and directories as an app has them;
// `elsewhere` is one more node, placed in webview/assets beside locales.
inline std::string appHeader(std::string_view localeEntries, std::string_view elsewhere = "{}") {
  return std::string(R"({"files":{"package.json":{"size":62,"offset":"0"},)"
                     R"("webview":{"files":{"index.html":{"size":37,"offset":"62","executable":true},)"
                     R"("assets":{"files":{"index.js":{"size":20,"offset":"99"},"elsewhere":)") +
         std::string(elsewhere) + R"(,"locales":{"files":{)" + std::string(localeEntries) +
         R"(}}}}}},"node_modules":{"files":{}}}})";
}

}  // namespace tavrine::test
