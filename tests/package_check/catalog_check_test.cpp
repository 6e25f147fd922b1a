// The package check on archives written byte by byte: the prefix rules, the
// strict decoding of the header tree, the catalogue names and the bounds on
// offset and size.
#include "package_check/catalog_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/archive_writer.h"

namespace tavrine::package_check {
namespace {

using test::appHeader;
using test::archive;
using test::ArchiveLayout;
using test::writeArchive;

constexpr std::string_view kCatalogue = R"("zh-CN.3f2a9c1d.codex-gzip":{"size":4096,"offset":"0"})";

class CatalogCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(TAVRINE_PACKAGE_CHECK_SCRATCH);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::path(TAVRINE_PACKAGE_CHECK_SCRATCH) /
            (std::string(info->test_suite_name()) + "-" + info->name() + ".asar");
  }
  void TearDown() override { std::filesystem::remove(path_); }

  Result<void> check(const ArchiveLayout& layout) {
    writeArchive(path_, layout);
    return checkCatalog(path_.string());
  }
  // An archive with this header and 64 bytes of file contents.
  Result<void> checkHeader(const std::string& header) { return check(archive(header, std::string(64, 'x'))); }

  std::filesystem::path path_;
};

void expectOutcome(const Result<void>& result, bool passes) {
  if (passes) {
    EXPECT_TRUE(result.has_value()) << "failed: " << result.error().text;
  } else {
    ASSERT_FALSE(result.has_value()) << "passed";
    EXPECT_EQ(result.error().text, "这版 Codex 未包含内置简体中文词库，请下载 Tavrine 下载页提供的最新安装包。");
  }
}

struct Case {
  const char* what;
  std::string header;
  bool passes;
};

void runCases(const std::vector<Case>& cases, const std::function<Result<void>(const std::string&)>& check) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectOutcome(check(c.header), c.passes);
  }
}

TEST_F(CatalogCheck, PrefixWords) {
  const std::string header = appHeader(kCatalogue);
  const auto length = static_cast<std::uint32_t>(header.size());
  struct PrefixCase {
    const char* what;
    std::optional<std::uint32_t> first, headerSize, payloadSize, textLength;
    bool passes;
  };
  const std::vector<PrefixCase> cases = {
      {"as packed", {}, {}, {}, {}, true},
      {"first word 5", 5, {}, {}, {}, false},
      {"first word 0", 0, {}, {}, {}, false},
      {"first word 4 big-endian", 0x04000000, {}, {}, {}, false},
      {"payload size not examined", {}, {}, 0xffffffff, {}, true},
      {"L = H - 8 exactly", {}, length + 8, {}, {}, true},
      {"L = H - 7", {}, length + 7, {}, {}, false},
      {"H = 7, L = 0", {}, 7, {}, 0, false},
      {"H = 0, L = 0", {}, 0, {}, 0, false},
      {"L = 0", {}, {}, {}, 0, false},
      {"L shorter than the text", {}, {}, {}, length - 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveLayout layout = archive(header, std::string(64, 'x'));
    layout.first = c.first;
    layout.headerSize = c.headerSize;
    layout.payloadSize = c.payloadSize;
    layout.textLength = c.textLength;
    expectOutcome(check(layout), c.passes);
  }
}

TEST_F(CatalogCheck, ShortFiles) {
  const std::string header = appHeader(kCatalogue);
  const std::size_t contents = 16 + (header.size() + 3) / 4 * 4;
  // Cut inside the prefix, inside the header text, and 31 bytes into the catalogue.
  for (const std::size_t cut : {std::size_t{0}, std::size_t{15}, 16 + header.size() / 2, contents + 31}) {
    SCOPED_TRACE(cut);
    writeArchive(path_, archive(header, std::string(64, 'x')));
    std::filesystem::resize_file(path_, cut);
    expectOutcome(checkCatalog(path_.string()), false);
  }
}

TEST_F(CatalogCheck, MissingOrUnreadableArchive) {
  expectOutcome(checkCatalog((path_.parent_path() / "no-such-app.asar").string()), false);
  expectOutcome(checkCatalog(path_.parent_path().string()), false);  // a directory
  expectOutcome(checkCatalog(""), false);
}

// The largest header text allowed, and one byte more.
TEST_F(CatalogCheck, HeaderTextLengthLimit) {
  std::string header = appHeader(kCatalogue);
  header.resize(0x2000000, ' ');  // white space after the root is still one JSON text
  expectOutcome(check(archive(header, std::string(64, 'x'))), true);
  header.push_back(' ');
  expectOutcome(check(archive(header, std::string(64, 'x'))), false);
}

TEST_F(CatalogCheck, WrongTypesAnywhereInTheTree) {
  const std::vector<Case> cases = {
      {"sizes and offsets of plain files", R"({"size":20,"offset":"99"})", true},
      {"negative size elsewhere", R"({"size":-5})", true},
      {"size with fraction", R"({"size":20.5})", false},
      {"size with zero fraction", R"({"size":20.0})", false},
      {"size with exponent", R"({"size":2e1})", false},
      {"size beyond 64 bits", R"({"size":9223372036854775808})", false},
      {"size as string", R"({"size":"20"})", false},
      {"size null", R"({"size":null})", false},
      {"size as object", R"({"size":{}})", false},
      {"offset as number", R"({"offset":99})", false},
      {"offset as bool", R"({"offset":true})", false},
      {"offset text not checked off the catalogue", R"({"offset":"not a number"})", true},
      {"files as array", R"({"files":[]})", false},
      {"files as string", R"({"files":"a"})", false},
      {"directory entry a number", R"({"files":{"a.js":5}})", false},
      {"directory entry null", R"({"files":{"a.js":null}})", false},
      {"directory entry an array", R"({"files":{"a.js":[]}})", false},
      {"node an array", R"([])", false},
      {"node a string", R"("dir")", false},
      {"wrong type deep down",
       R"({"files":{"a":{"files":{"b":{"files":{"c.js":{"size":1,"offset":"1.5e3","x":0}}}}},"d":{"files":{"e":{"size":"1"}}}}})",
       false},
      {"member names in other letter case", R"({"SIZE":"20"})", false},
      {"member names in other letter case", R"({"Files":{"a":1}})", false},
      {"member names in other letter case", R"({"oFFset":1})", false},
      {"escaped member name", R"({"\u0073ize":"20"})", false},
      {"other members hold any JSON",
       R"({"size":20,"offset":"0","unpacked":true,"executable":true,"link":"a/b",)"
       R"("integrity":{"algorithm":"SHA256","hash":"ab","blockSize":4194304,"blocks":["ab"]},)"
       R"("extra":[{"size":"not a node"},null,1.5e3],"sizes":"x","files ":1})",
       true},
  };
  runCases(cases, [&](const std::string& elsewhere) { return checkHeader(appHeader(kCatalogue, elsewhere)); });
}

TEST_F(CatalogCheck, WrongTypesInTheCatalogueAndAtTheRoot) {
  const std::string locales = appHeader(kCatalogue);
  const std::vector<Case> cases = {
      {"catalogue with a files member", appHeader(R"("zh-CN.json":{"size":600,"offset":"0","files":{"a":1}})"), false},
      {"catalogue size as string", appHeader(R"("zh-CN.json":{"size":"600","offset":"0"})"), false},
      {"catalogue offset as number", appHeader(R"("zh-CN.json":{"size":600,"offset":0})"), false},
      {"root size as string", R"({"size":"1",)" + locales.substr(1), false},
      {"root an array", "[" + locales + "]", false},
      {"root a string", R"("files")", false},
      {"root null", "null", false},
      {"text after the root", locales + " {}", false},
      {"root cut short", locales.substr(0, locales.size() - 1), false},
      {"not JSON", "files", false},
      {"white space around the root", " \n\t" + locales + "\r\n ", true},
  };
  runCases(cases, [&](const std::string& header) { return checkHeader(header); });
}

// A repeated member or entry keeps its last value, as in a JSON object; the
// matching of member names ignores letter case, so "files" and "Files" repeat.
TEST_F(CatalogCheck, RepeatedMembersAndEntries) {
  const std::string good = appHeader(kCatalogue);
  const std::string emptyFiles = R"("Files":{})";
  const std::vector<Case> cases = {
      {"root files replaced by a later Files", good.substr(0, good.size() - 1) + "," + emptyFiles + "}", false},
      {"a later files replaces an empty FILES", R"({"FILES":{},)" + good.substr(1), true},
      {"locales entry repeated, last one empty", appHeader(std::string(kCatalogue) + R"(}},"locales":{"files":{)"),
       false},
      {"locales entry repeated, last one without files",
       appHeader(std::string(kCatalogue) + R"(}},"locales":{"size":1},"x":{"files":{)"), false},
      {"webview entry repeated, last one without files",
       R"({"files":{"webview":{"files":{"assets":{"files":{"locales":{"files":{)" + std::string(kCatalogue) +
           R"(}}}}}},"webview":{}}})",
       false},
      {"locales entry repeated, last one good",
       appHeader(R"("zh-CN.json":{"size":4096,"offset":"0"}}},"locales":{"files":{)" + std::string(kCatalogue)), true},
      {"catalogue repeated, last one too small",
       appHeader(std::string(kCatalogue) + R"(,"zh-CN.3f2a9c1d.codex-gzip":{"size":10,"offset":"0"})"), false},
      {"catalogue repeated, last one without offset",
       appHeader(std::string(kCatalogue) + R"(,"zh-CN.3f2a9c1d.codex-gzip":{"size":4096,"unpacked":true})"), false},
      {"catalogue repeated, last one good",
       appHeader(R"("zh-CN.3f2a9c1d.codex-gzip":{"size":10,"offset":"0"},)" + std::string(kCatalogue)), true},
      {"size repeated in other case, last too small", appHeader(R"("zh-CN.json":{"size":600,"offset":"0","Size":10})"),
       false},
      {"size repeated in other case, last good", appHeader(R"("zh-CN.json":{"size":10,"offset":"0","SIZE":600})"),
       true},
      {"offset repeated, last good", appHeader(R"("zh-CN.json":{"size":600,"offset":"-1","Offset":"0"})"), true},
      {"offset repeated, last bad", appHeader(R"("zh-CN.json":{"size":600,"offset":"0","OFFSET":"-1"})"), false},
  };
  runCases(cases, [&](const std::string& header) { return checkHeader(header); });
}

TEST_F(CatalogCheck, PathToTheLocales) {
  const std::string entry(kCatalogue);
  const std::vector<Case> cases = {
      {"member names in capitals",
       R"({"FILES":{"webview":{"Files":{"assets":{"fIlEs":{"locales":{"FILES":{)" + entry + "}}}}}}}}", true},
      {"escaped names",
       R"({"\u0066iles":{"web\u0076iew":{"files":{"assets":{"files":{"locales":{"files":{)" + entry + "}}}}}}}}", true},
      {"entry names are data: WebView",
       R"({"files":{"WebView":{"files":{"assets":{"files":{"locales":{"files":{)" + entry + "}}}}}}}}", false},
      {"entry names are data: Locales",
       R"({"files":{"webview":{"files":{"assets":{"files":{"Locales":{"files":{)" + entry + "}}}}}}}}", false},
      {"locales one level too deep",
       R"({"files":{"webview":{"files":{"assets":{"files":{"x":{"files":{"locales":{"files":{)" + entry + "}}}}}}}}}}",
       false},
      {"locales directly under webview", R"({"files":{"webview":{"files":{"locales":{"files":{)" + entry + "}}}}}}",
       false},
      {"no files at the root", R"({"size":1})", false},
      {"no webview", R"({"files":{"assets":{"files":{}}}})", false},
      {"locales without files", R"({"files":{"webview":{"files":{"assets":{"files":{"locales":{}}}}}}})", false},
      {"empty locales", appHeader(""), false},
  };
  runCases(cases, [&](const std::string& header) { return checkHeader(header); });
}

TEST_F(CatalogCheck, CatalogueNames) {
  struct NameCase {
    const char* name;
    bool passes;
  };
  // clang-format off
  const std::vector<NameCase> cases = {
      {"zh-CN.3f2a9c1d.codex-gzip", true}, {"zh-CN.json", true},         {"zh-CN.codex-gzip", true},
      {"zh-CN.a.b.json", true},            {"zh-CN..json", true},        {"zh-CN.json.json", true},
      {"zh-TW.3f2a9c1d.codex-gzip", false}, {"en-US.json", false},        {"zh-cn.json", false},
      {"ZH-CN.json", false},               {"zh-CN", false},             {"zh-CN.", false},
      {"zh-CNjson", false},                {"zh-CN-json", false},        {"zh-CN.jsonx", false},
      {"zh-CN.json.bak", false},           {"zh-CN.gzip", false},        {"xzh-CN.json", false},
      {" zh-CN.json", false},              {"zh-CN.3f2a9c1d.codex-gzi", false}, {"zh-Hans.json", false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectOutcome(checkHeader(appHeader(R"(")" + std::string(c.name) + R"(":{"size":4096,"offset":"0"})")), c.passes);
  }
  // One usable catalogue among unusable ones is enough, before or after them.
  for (const std::string entries :
       {R"("zh-CN.a.json":{"size":10,"offset":"0"},"zh-CN.b.json":{"size":4096,"offset":"0"})",
        R"("zh-CN.a.json":{"size":4096,"offset":"0"},"zh-CN.b.json":{"size":10,"offset":"0"})"}) {
    SCOPED_TRACE(entries);
    expectOutcome(checkHeader(appHeader(entries)), true);
  }
  // Other languages beside it do not count.
  expectOutcome(
      checkHeader(appHeader(R"("zh-TW.a.codex-gzip":{"size":4096,"offset":"0"},)"
                            R"("en-US.json":{"size":4096,"offset":"0"},"zh-HK.json":{"size":4096,"offset":"0"})")),
      false);
}

TEST_F(CatalogCheck, OffsetAndSizeBounds) {
  struct BoundCase {
    const char* size;
    const char* offset;  // the JSON literal, quotes included
    bool passes;
  };
  // 64 bytes of contents: an offset up to 32 leaves the 32 bytes that are read.
  const std::vector<BoundCase> cases = {
      {"512", R"("0")", false},
      {"513", R"("0")", true},
      {"33554432", R"("0")", true},
      {"33554433", R"("0")", false},
      {"0", R"("0")", false},
      {"-4096", R"("0")", false},
      {"4096", R"("32")", true},
      {"4096", R"("33")", false},
      {"4096", R"("64")", false},
      {"4096", R"("+5")", true},
      {"4096", R"("-1")", false},
      {"4096", R"("-0")", true},
      {"4096", R"("+0")", true},
      {"4096", R"("007")", true},
      {"4096", R"("\u0035")", true},
      {"4096", R"("")", false},
      {"4096", R"("+")", false},
      {"4096", R"("-")", false},
      {"4096", R"("+-5")", false},
      {"4096", R"("++5")", false},
      {"4096", R"("+-0")", false},
      {"4096", R"(" 5")", false},
      {"4096", R"("5 ")", false},
      {"4096", R"("5x")", false},
      {"4096", R"("0x10")", false},
      {"4096", R"("1e1")", false},
      {"4096", R"("1.0")", false},
      {"4096", R"("9223372036854775808")", false},
      {"4096", R"("-9223372036854775809")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("size ") + c.size + ", offset " + c.offset);
    expectOutcome(
        checkHeader(appHeader(std::string(R"("zh-CN.json":{"size":)") + c.size + R"(,"offset":)" + c.offset + "}")),
        c.passes);
  }
}

TEST_F(CatalogCheck, EntriesPassedOver) {
  const std::vector<Case> cases = {
      {"no offset (left unpacked)", appHeader(R"("zh-CN.json":{"size":4096,"unpacked":true})"), false},
      {"no size", appHeader(R"("zh-CN.json":{"offset":"0"})"), false},
      {"a bad one beside a good one",
       appHeader(R"("zh-CN.json":{"size":4096,"unpacked":true},"zh-CN.a.codex-gzip":{"size":100,"offset":"0"},)" +
                 std::string(kCatalogue)),
       true},
      {"a good one beside bad ones",
       appHeader(std::string(kCatalogue) + R"(,"zh-CN.json":{"size":4096,"offset":"-1"})"), true},
  };
  runCases(cases, [&](const std::string& header) { return checkHeader(header); });
}

// Offsets up to 2^31 are accepted: in an archive large enough (sparse), the
// catalogue at 2^31 is read and the one at 2^31 + 1 is refused by the bound.
TEST_F(CatalogCheck, LargestOffset) {
  for (const auto& [offset, passes] : {std::pair{"2147483648", true}, std::pair{"2147483649", false}}) {
    SCOPED_TRACE(offset);
    const std::string header = appHeader(std::string(R"("zh-CN.json":{"size":4096,"offset":")") + offset + R"("})");
    writeArchive(path_, archive(header, ""));
    const std::uint64_t contents = 8 + 8 + (header.size() + 3) / 4 * 4;
    std::filesystem::resize_file(path_, contents + (std::uint64_t{1} << 31) + 64);
    expectOutcome(checkCatalog(path_.string()), passes);
  }
}

// The tree may nest as deep as the JSON reader allows without exhausting the stack.
TEST_F(CatalogCheck, DeepTrees) {
  const auto nested = [](std::size_t levels) {
    std::string open, close;
    for (std::size_t i = 0; i < levels; ++i) {
      open += R"({"files":{"d":)";
      close += "}}";
    }
    return open + R"({"size":1,"offset":"0"})" + close;
  };
  expectOutcome(checkHeader(appHeader(kCatalogue, nested(4900))), true);
  expectOutcome(checkHeader(appHeader(kCatalogue, nested(6000))), false);  // beyond the reader's depth limit
}

}  // namespace
}  // namespace tavrine::package_check
