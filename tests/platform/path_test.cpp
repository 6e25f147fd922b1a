// Host path rules. Each case names what POSIX and what Windows make of it; the
// host's column is picked by its separator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/path.h"

namespace tavrine::platform {
namespace {

// Checks path cleaning, the absolute test and joining against tables of inputs with their expected
// results. The host is recognised at run time by its separator, and each row is then compared with
// that host's column alone. A pass on one system therefore says nothing about the other column.
bool onWindows() { return pathSeparator() == '\\'; }

struct Case {
  std::string input;
  std::string posix;
  std::string windows;
};

// On Windows the volume is outside the reach of "..": //server/share/a/../../b drops only "a" and
// gives \\server\share\b, while POSIX sees four plain elements and gives /server/b. C:a\..\..\b
// has a drive but no root, so the unmatched ".." stays, whereas C:\.. stops at the root.
TEST(PathRules, CleanKeepsTheVolumeAndResolvesDots) {
  const std::vector<Case> cases = {
      {"", ".", "."},
      {".", ".", "."},
      {"a/./b//c/", "a/b/c", "a\\b\\c"},
      {"a/b/../../..", "..", ".."},
      {"ab/../cd/..", ".", "."},  // elements of two letters, like "..", go back all the same
      {"../x/../../y", "../../y", "..\\..\\y"},
      {"/a/b/../c", "/a/c", "\\a\\c"},
      {"/../..", "/", "\\"},
      {"/", "/", "\\"},
      {"//a/b", "/a/b", "\\\\a\\b"},
      {"C:\\Users\\..\\..\\x", "C:\\Users\\..\\..\\x", "C:\\x"},
      {"C:/Users/./张 三//AppData/", "C:/Users/张 三/AppData", "C:\\Users\\张 三\\AppData"},
      {"C:\\", "C:\\", "C:\\"},
      {"C:\\..", "C:\\..", "C:\\"},
      {"C:a\\..\\..\\b", "C:a\\..\\..\\b", "C:..\\b"},
      {"\\\\server\\share\\..\\x", "\\\\server\\share\\..\\x", "\\\\server\\share\\x"},
      {"\\\\server\\share", "\\\\server\\share", "\\\\server\\share"},
      {"//server/share/a/../../b", "/server/b", "\\\\server\\share\\b"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the printed input tells which row
  // failed.
  for (const Case& c : cases)
    EXPECT_EQ(cleanPath(c.input), onWindows() ? c.windows : c.posix) << "input: \"" << c.input << '"';
}

// Windows needs both a volume and a root: \Windows lacks the drive, C:Users the separator after
// it. A complete server and share suffice without a trailing separator.
TEST(PathRules, Absolute) {
  struct Absolute {
    std::string input;
    bool posix;
    bool windows;
  };
  const std::vector<Absolute> cases = {
      {"", false, false},
      {"/etc", true, false},
      {"\\Windows", false, false},
      {"C:\\Users", false, true},
      {"c:/Users", false, true},
      {"C:", false, false},
      {"C:Users", false, false},
      {"1:\\x", false, false},
      {"\\\\server\\share", false, true},
      {"\\\\server\\share\\dir", false, true},
      {"//server/share", true, true},
      {"\\\\server", false, false},
      {"\\\\server\\", false, false},
      {"\\\\\\server\\share", false, false},  // a third separator: no server's name
      {"\\\\server\\\\share", false, false},  // two after the server: no share's name
      {"relative/dir", false, false},
  };
  for (const Absolute& c : cases)
    EXPECT_EQ(isAbsolutePath(c.input), onWindows() ? c.windows : c.posix) << "input: \"" << c.input << '"';
}

TEST(PathRules, JoinUsesTheHostSeparatorOnce) {
  const std::vector<Case> cases = {
      {"home", "home/config.toml", "home\\config.toml"},
      {"home/", "home/config.toml", "home/config.toml"},
      {"home\\", "home\\/config.toml", "home\\config.toml"},
      {"C:\\", "C:\\/config.toml", "C:\\config.toml"},
      {"", "config.toml", "config.toml"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(joinPath(c.input, "config.toml"), onWindows() ? c.windows : c.posix) << "base: \"" << c.input << '"';
}

}  // namespace
}  // namespace tavrine::platform
