// Package archives for the package check benchmark, in the shape
// @electron/asar writes (a tree of directories, files with size, offset and
// for some an integrity record), with webview/assets/locales inside: one of
// the largest header the check accepts (32 MiB, about 300,000 entries), and a
// 17 MiB one of a deep tree of small folders.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tavrine::bench {

struct BenchArchive {
  std::size_t headerBytes = 0;  // L
  std::size_t entries = 0;      // files and directories
};

namespace detail {

class HeaderWriter {
 public:
  HeaderWriter() { out_.reserve(0x2000000); }

  void setBudget(std::size_t bytes) { budget_ = bytes; }
  void raw(std::string_view text) { out_ += text; }
  bool full() const { return out_.size() >= budget_; }
  std::string& text() { return out_; }
  std::size_t entries() const { return entries_; }

  void file(const std::string& name) {
    ++entries_;
    const std::uint64_t n = next();
    out_ += '"' + name + R"(":{"size":)" + std::to_string(n % 200000) + R"(,"offset":")" + std::to_string(offset_) +
            '"';
    offset_ += n % 200000;
    if (n % 4 == 0) {
      const std::string hash = hex(next()) + hex(next()) + hex(next()) + hex(next());
      out_ += R"(,"integrity":{"algorithm":"SHA256","hash":")" + hash +
              R"(","blockSize":4194304,"blocks":[")" + hash + R"("]})";
    }
    if (n % 17 == 0) out_ += R"(,"executable":true)";
    out_ += '}';
  }

  // A directory of 30 files and, above depth 8, three subdirectories.
  void directory(const std::string& name, int depth) {
    ++entries_;
    out_ += '"' + name + R"(":{"files":{)";
    for (int i = 0; i < 30 && !full(); ++i) {
      if (i > 0) out_ += ',';
      file("module-" + std::to_string(depth) + "-" + std::to_string(i) + (i % 2 ? ".js" : ".d.ts"));
    }
    for (int d = 0; depth < 8 && d < 3 && !full(); ++d) {
      out_ += ',';
      directory("dir" + std::to_string(d), depth + 1);
    }
    out_ += "}}";
  }

  // A directory `depth` levels down a tree `levels` deep: `files` files and,
  // above the last level, `subdirectories` directories, as package folders nest.
  void nested(const std::string& name, int depth, int levels, int files, int subdirectories) {
    ++entries_;
    out_ += '"' + name + R"(":{"files":{)";
    for (int i = 0; i < files && !full(); ++i) {
      if (i > 0) out_ += ',';
      plainFile(std::string("component-").append(std::to_string(i)).append(i % 3 ? ".js" : ".json"));
    }
    for (int d = 0; depth + 1 < levels && d < subdirectories && !full(); ++d) {
      out_ += ',';
      nested(std::string("d").append(std::to_string(d)), depth + 1, levels, files, subdirectories);
    }
    out_ += "}}";
  }

  // A file as most of a real archive's files are: size and offset only.
  void plainFile(const std::string& name) {
    ++entries_;
    const std::uint64_t n = next() % 50000;
    out_ += '"' + name + R"(":{"size":)" + std::to_string(n) + R"(,"offset":")" + std::to_string(offset_) + R"("})";
    offset_ += n;
  }

  // webview/assets/locales with catalogs of many languages; the zh-CN one
  // starts the archive's file contents.
  void webview() {
    out_ += R"("webview":{"files":{"index.html":{"size":512,"offset":"70000"},"assets":{"files":{)";
    out_ += R"("index-4f1c2a.js":{"size":8000000,"offset":"80000"},"locales":{"files":{)";
    const char* languages[] = {"en-US", "de-DE", "es-ES", "fr-FR", "ja-JP", "ko-KR", "pt-BR", "ru-RU", "zh-TW"};
    for (const char* language : languages) {
      file(std::string(language) + ".9a8b7c6d.codex-gzip");
      out_ += ',';
    }
    out_ += R"("zh-CN.3f2a9c1d.codex-gzip":{"size":40000,"offset":"0"}}}}}}})";
    entries_ += 6;  // webview, index.html, assets, index-4f1c2a.js, locales, zh-CN
  }

 private:
  std::uint64_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_ >> 17;
  }
  static std::string hex(std::uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
  }

  std::size_t budget_ = 0;
  std::string out_;
  std::size_t entries_ = 0;
  std::uint64_t offset_ = 100000;
  std::uint64_t state_ = 42;
};

inline std::string littleEndian(std::uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

// Writes the archive of `header` at `path`: prefix, header text, 64 KiB of file contents.
inline void writeArchive(const std::filesystem::path& path, std::string& header) {
  const auto length = static_cast<std::uint32_t>(header.size());
  const std::uint32_t padded = (length + 3) / 4 * 4;
  const std::string prefix = detail::littleEndian(4) + detail::littleEndian(8 + padded) +
                             detail::littleEndian(4 + padded) + detail::littleEndian(length);
  header.resize(padded, '\0');
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << prefix << header << std::string(64 * 1024, 'z');
  header.resize(length);
}

}  // namespace detail

// The largest archive the check accepts: a 32 MiB header text. The tree:
// node_modules (half the text), webview, package.json, src.
inline BenchArchive writeBenchArchive(const std::filesystem::path& path) {
  constexpr std::size_t kLimit = 0x2000000;
  detail::HeaderWriter writer;
  writer.raw(R"({"files":{)");
  writer.setBudget(kLimit / 2);
  writer.directory("node_modules", 0);
  writer.raw(",");
  writer.webview();
  writer.raw(",");
  writer.file("package.json");
  writer.raw(",");
  writer.setBudget(kLimit - 4096);  // room for the closing brackets
  writer.directory("src", 0);
  writer.raw("}}");
  const std::size_t length = writer.text().size();
  detail::writeArchive(path, writer.text());
  return {length, writer.entries()};
}

// A 17 MiB header of a deep tree: node_modules with many packages, each
// folders deep with a few files in each folder, webview in the middle.
inline BenchArchive writeDeepBenchArchive(const std::filesystem::path& path) {
  constexpr std::size_t kSize = 17 << 20;
  detail::HeaderWriter writer;
  writer.raw(R"({"files":{"node_modules":{"files":{)");
  writer.setBudget(kSize / 2);
  for (int i = 0; !writer.full(); ++i) {
    if (i > 0) writer.raw(",");
    writer.nested(std::string("package-").append(std::to_string(i)), 0, 7, 6, 2);
  }
  writer.raw("}},");
  writer.webview();
  writer.raw(R"(,"app":{"files":{)");
  writer.setBudget(kSize - 4096);
  for (int i = 0; !writer.full(); ++i) {
    if (i > 0) writer.raw(",");
    writer.nested(std::string("module-").append(std::to_string(i)), 0, 6, 8, 2);
  }
  writer.raw("}}}}");
  const std::size_t length = writer.text().size();
  detail::writeArchive(path, writer.text());
  return {length, writer.entries()};
}

}  // namespace tavrine::bench
