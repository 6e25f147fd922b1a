// The file system calls on real files below a temporary folder whose name has
// Chinese characters and a space.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/path.h"
#include "support/files.h"
#include "support/result_assert.h"
#include "support/temp_dir.h"

namespace tavrine::platform {
namespace {

using test::TempDir;
using test::writeFile;

TEST(Files, CreatesNestedDirectoriesAndAnEmptyFileOnce) {
  const TempDir temp{test::kUserLikeName};
  const std::string dir = joinPath(joinPath(temp.path(), "张 三"), "Codex 配置");
  ASSERT_EQ(fileType(dir, true), FileType::Missing);

  ASSERT_TRUE(createDirectories(dir)) << dir;
  EXPECT_EQ(fileType(dir, true), FileType::Directory);
  // Only the path's own folders: none named after a part of one.
  const auto entries = [](const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(test::utf8Path(entry.path().filename()));
    return names;
  };
  EXPECT_EQ(entries(temp.fs()), std::vector<std::string>{"张 三"});
  EXPECT_EQ(entries(temp.fs() / test::fsPath("张 三")), std::vector<std::string>{"Codex 配置"});
  EXPECT_TRUE(createDirectories(dir)) << "an existing directory is fine";
  EXPECT_TRUE(createDirectories(joinPath(dir, "..")));

  const std::string file = joinPath(dir, "config.toml");
  ASSERT_TRUE(createEmptyFile(file));
  EXPECT_EQ(fileType(file, false), FileType::Regular);
  EXPECT_EQ(std::filesystem::file_size(test::fsPath(file)), 0u);
  EXPECT_FALSE(createEmptyFile(file)) << "an existing file is not replaced";

  // Relative paths, from the current folder: each of their folders is created.
  const std::filesystem::path ours = std::filesystem::current_path();
  std::filesystem::current_path(test::fsPath(dir));
  for (const std::string& relative : {joinPath(joinPath("甲", "乙"), "丙"), std::string("a")}) {
    EXPECT_TRUE(createDirectories(relative)) << relative;
    EXPECT_EQ(fileType(joinPath(dir, relative), true), FileType::Directory) << relative;
  }
  std::filesystem::current_path(ours);

  EXPECT_FALSE(createDirectories(file)) << "a file is no directory";
  EXPECT_FALSE(createDirectories(joinPath(file, "below")));
  EXPECT_FALSE(createEmptyFile(joinPath(joinPath(dir, "missing"), "x.toml")));
}

TEST(Files, TypeWithAndWithoutFollowingALink) {
  const TempDir temp{test::kUserLikeName};
  const std::string file = temp.path("文件.txt");
  const std::string dir = temp.path("目录");
  writeFile(file, "x");
  std::filesystem::create_directory(test::fsPath(dir));

  EXPECT_EQ(fileType(file, true), FileType::Regular);
  EXPECT_EQ(fileType(dir, false), FileType::Directory);
  EXPECT_EQ(fileType(temp.path("nothing"), false), FileType::Missing);
  EXPECT_EQ(fileType(joinPath(file, "below"), true), FileType::Missing) << "a path through a file";

  std::error_code error;
  std::filesystem::create_symlink(test::fsPath(file), temp.fs() / "file link", error);
  if (error) GTEST_SKIP() << "this host cannot make symbolic links: " << error.message();
  std::filesystem::create_directory_symlink(test::fsPath(dir), temp.fs() / "dir link", error);
  ASSERT_FALSE(error) << error.message();
  std::filesystem::create_symlink(temp.fs() / "gone", temp.fs() / "dangling link", error);
  ASSERT_FALSE(error) << error.message();

  struct Case {
    const char* name;
    FileType followed;
    FileType notFollowed;
  };
  for (const Case& c :
       {Case{"file link", FileType::Regular, FileType::Other}, Case{"dir link", FileType::Directory, FileType::Other},
        Case{"dangling link", FileType::Missing, FileType::Other}}) {
    EXPECT_EQ(fileType(temp.path(c.name), true), c.followed) << c.name;
    EXPECT_EQ(fileType(temp.path(c.name), false), c.notFollowed) << c.name;
  }
}

TEST(Files, ReadAtStopsAtTheEndOfTheFile) {
  const TempDir temp{test::kUserLikeName};
  const std::string path = temp.path("数据.bin");
  writeFile(path, "0123456789");
  auto file = ReadOnlyFile::open(path);
  ASSERT_OK(file);

  std::array<char, 4> buffer{};
  struct Case {
    std::uint64_t offset;
    std::string expected;
  };
  for (const Case& c : {Case{0, "0123"}, Case{3, "3456"}, Case{8, "89"}, Case{10, ""}, Case{1000, ""}}) {
    const auto n = file->readAt(c.offset, buffer);
    ASSERT_OK(n);
    EXPECT_EQ(std::string(buffer.data(), *n), c.expected) << "offset " << c.offset;
  }

  // The handle survives a move; the moved-from object owns nothing.
  ReadOnlyFile moved = std::move(*file);
  const auto n = moved.readAt(9, buffer);
  ASSERT_OK(n);
  EXPECT_EQ(std::string(buffer.data(), *n), "9");

  // Assigned over another open file, the handle replaces that file's.
  writeFile(temp.path("其他.bin"), "other");
  auto other = ReadOnlyFile::open(temp.path("其他.bin"));
  ASSERT_OK(other);
  *other = std::move(moved);
  const auto m = other->readAt(0, buffer);
  ASSERT_OK(m);
  EXPECT_EQ(std::string(buffer.data(), *m), "0123");

  EXPECT_FALSE(ReadOnlyFile::open(temp.path("missing.bin")));
}

// A file's descriptor goes with the last object that held it, moved or
// assigned over another. Linux lists a process's descriptors; on Windows
// there is no such list (under wine, /proc/self/fd is wine's own, which
// changes while it runs).
TEST(Files, AFileThatGoesLeavesNoDescriptorOpen) {
  const std::filesystem::path descriptors = "/proc/self/fd";
  if (pathSeparator() == '\\' || !std::filesystem::is_directory(descriptors))
    GTEST_SKIP() << "this host lists no process's descriptors";
  const auto count = [&] { return std::distance(std::filesystem::directory_iterator(descriptors), {}); };
  const TempDir temp{test::kUserLikeName};
  writeFile(temp.path("一.bin"), "1");
  writeFile(temp.path("二.bin"), "2");
  const auto before = count();
  {
    auto first = ReadOnlyFile::open(temp.path("一.bin"));
    auto second = ReadOnlyFile::open(temp.path("二.bin"));
    ASSERT_OK(first);
    ASSERT_OK(second);
    ReadOnlyFile moved = std::move(*first);
    *second = std::move(moved);
    EXPECT_EQ(count(), before + 1) << "the file assigned over is closed";
  }
  EXPECT_EQ(count(), before);
}

// Mappings start on a page (64 KiB on Windows), so the bytes asked for lie at
// any distance from the mapping's start, and may end with the file.
TEST(Files, MapGivesTheBytesAtAnyOffsetAndRefusesThoseBeyondTheEnd) {
  const TempDir temp{test::kUserLikeName};
  const std::string path = temp.path("数据.bin");
  std::string content;
  for (int i = 0; content.size() < 200000; ++i) content += std::to_string(i) + ",";
  writeFile(path, content);
  auto file = ReadOnlyFile::open(path);
  ASSERT_OK(file);

  struct Case {
    std::uint64_t offset;
    std::size_t length;
  };
  MappedBytes kept;
  for (const Case& c : {Case{0, 10}, Case{16, 100000}, Case{65535, 3}, Case{65536, 70000}, Case{131000, 1000},
                        Case{content.size() - 5, 5}, Case{content.size(), 0}, Case{7, 0}}) {
    auto mapped = file->map(c.offset, c.length);
    ASSERT_OK(mapped);
    EXPECT_EQ(mapped->bytes(), std::string_view(content).substr(c.offset, c.length)) << "offset " << c.offset;
    MappedBytes taken(std::move(*mapped));
    EXPECT_TRUE(mapped->bytes().empty()) << "the mapping moved from into a new one still shows bytes";
    kept = std::move(taken);
    EXPECT_EQ(kept.bytes(), std::string_view(content).substr(c.offset, c.length)) << "moved, offset " << c.offset;
    EXPECT_TRUE(taken.bytes().empty()) << "the mapping moved from by assignment still shows bytes";
  }
  for (const Case& c : {Case{content.size() - 5, 6}, Case{content.size() + 1, 0}, Case{0, content.size() + 1}}) {
    EXPECT_FALSE(file->map(c.offset, c.length)) << "offset " << c.offset << ", length " << c.length;
  }

  // A mapping outlives the file handle.
  auto mapped = file->map(100, 20);
  ASSERT_OK(mapped);
  file = std::unexpected(Error{"closed"});
  EXPECT_EQ(mapped->bytes(), std::string_view(content).substr(100, 20));
}

TEST(Files, AFileOpenForReadingCanStillBeWrittenAndRemoved) {
  const TempDir temp{test::kUserLikeName};
  const std::string path = temp.path("共享.txt");
  writeFile(path, "abc");
  auto file = ReadOnlyFile::open(path);
  ASSERT_OK(file);
  writeFile(path, "xyz!");
  std::array<char, 8> buffer{};
  const auto n = file->readAt(0, buffer);
  ASSERT_OK(n);
  EXPECT_EQ(std::string(buffer.data(), *n), "xyz!");
  std::error_code error;
  EXPECT_TRUE(std::filesystem::remove(test::fsPath(path), error)) << error.message();
}

}  // namespace
}  // namespace tavrine::platform
