#!/usr/bin/env python3
"""tavrine-setup.exe started bare, as the launchers start it, under wine: it
finds the installation itself, or ends with the line that names what it could
not find. Each case changes one thing of a sample installation that works;
the program is started by cmd, which hands it the environment of the case
(wine gives a program started from Linux its own user folders).

Runs in a wine prefix of its own, whose PowerShell is our stand-in."""
import argparse
import os
import sys
import time
import unittest

import wine_prefix
import wine_start

STANDARD_DONE = "已启用简体中文与模型自动发现。现在可以从原来的图标打开 Codex。\n"
NOT_INSTALLED = "找不到已安装的官方 ChatGPT 或 Codex。请先运行 Tavrine 提供的安装程序。\n"
NO_HOME = "找不到当前 Windows 用户目录。\n"
NO_APP_DATA = "找不到 Codex 的 Windows 应用数据目录。\n"
NO_LOCAL_CACHE = "找不到 Codex 本地缓存。请先正常打开一次 Codex，再完全退出。\n"
POWERSHELL = ("drive_c", "windows", "system32", "WindowsPowerShell", "v1.0")


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


ARGS = None


class DiscoveryTexts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARGS.work, exist_ok=True)
        cls.env = env = {k: v for k, v in os.environ.items() if not k.startswith("CODEX_")}
        env.update(WINEPREFIX=os.path.join(ARGS.work, "wineprefix"), WINEDEBUG="-all", LANG="C.UTF-8")
        server = wine_prefix.own_server(env["WINEPREFIX"])
        server.__enter__()
        cls.addClassCleanup(server.__exit__, None, None, None)
        wine_prefix.start(env["WINEPREFIX"], ARGS.wine, env)
        cls.powershell = os.path.join(env["WINEPREFIX"], *POWERSHELL)
        made = cls.make()
        if made[0] != 0:
            raise AssertionError(f"the sample installation is not made: {made!r}")
        with open(os.path.join(cls.powershell, "output.txt"), "rb") as answered:
            cls.package = answered.read().decode()

    @classmethod
    def wine(cls, *command):
        run = wine_start.run([ARGS.wine, *command], env=cls.env, capture_output=True, timeout=300, input=b"\r\n")
        return run.returncode, run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")

    @classmethod
    def make(cls):
        return cls.wine(ARGS.fixture, "make", windows_path(ARGS.app_server), windows_path(ARGS.powershell))

    def answer(self, status=None, output=None):
        """The stand-in PowerShell's answer: the package the fixture laid out, unless changed here."""
        status_file = os.path.join(self.powershell, "status.txt")
        if status is None:
            if os.path.exists(status_file):
                os.remove(status_file)
        else:
            with open(status_file, "w") as out:
                out.write(str(status))
        if output is not None:
            with open(os.path.join(self.powershell, "output.txt"), "wb") as out:
                out.write(output.encode())

    def seen(self):
        """What the stand-in PowerShell of the last run saw and answered."""
        def text(name):
            path = os.path.join(self.powershell, name)
            if not os.path.exists(path):
                return "<none>"
            with open(path, "rb") as read:
                return repr(read.read().decode("utf-8", "replace"))
        return (f"PowerShell's arguments {text('arguments.txt')[:60]}..., its answer {text('output.txt')}, "
                f"its status file {text('status.txt')}")

    def fresh(self):
        """The sample installation made again, and the stand-in's state as the fixture left it: its
        answer the package's, no status file, no record of an earlier run. A case starts from this,
        whatever the case before it changed or left behind."""
        made = self.make()
        self.assertEqual(made[0], 0, f"the sample installation is made again: {made!r}")
        for record in ("arguments.txt", "folder.txt"):
            if os.path.exists(os.path.join(self.powershell, record)):
                os.remove(os.path.join(self.powershell, record))
        with open(os.path.join(self.powershell, "output.txt"), "rb") as answered:
            answer_now = answered.read().decode()
        self.assertTrue(answer_now == self.package and not os.path.exists(os.path.join(self.powershell, "status.txt")),
                        f"the sample installation is made afresh: {self.seen()}")

    def test_the_program_finds_the_installation_or_names_what_it_cannot_find(self):
        package = self.package
        # (case, what the case changes, "set NAME=" lines before the program (one drops a variable),
        #  expected status, out, err).
        cases = [
            ("everything in place", lambda: None, "", 0, STANDARD_DONE, ""),
            ("PowerShell finds no package", lambda: self.answer(status=21), "", 1, "", NOT_INSTALLED),
            ("PowerShell ends with another failure", lambda: self.answer(status=1), "", 1, "", NOT_INSTALLED),
            ("the package is another family's",
             lambda: self.answer(output=package.replace("2p2nqsd0c76g0\"", "2p2nqsd0c76g1\"")), "", 1, "",
             NOT_INSTALLED),
            ("no home folder", lambda: None, "set USERPROFILE=&& ", 1, "", NO_HOME),
            ("APPDATA is relative", lambda: None, "set APPDATA=AppData\\Roaming&& ", 1, "", NO_APP_DATA),
            ("LOCALAPPDATA is missing", lambda: None, "set LOCALAPPDATA=&& ", 1, "", NO_APP_DATA),
            ("no profile holds a database", lambda: None,
             "set APPDATA=C:\\tavrine-empty\\Roaming&& set LOCALAPPDATA=C:\\tavrine-empty\\Local&& ", 1, "",
             NO_LOCAL_CACHE),
        ]
        program = windows_path(ARGS.program)
        for name, change, variables, status, out, err in cases:
            with self.subTest(case=name):
                for attempt in range(1, wine_start.ATTEMPTS + 1):
                    self.fresh()
                    change()
                    started = time.monotonic()
                    result = self.wine("cmd", "/c", variables + program)
                    took = time.monotonic() - started
                    # Every case asks PowerShell. Under load wine now and then fails to start a program
                    # (CreateProcess ends with ERROR_INTERNAL_ERROR): then the stand-in left no record, the
                    # run tells nothing about the case, and the case is made again.
                    ran = os.path.exists(os.path.join(self.powershell, "arguments.txt"))
                    if ran or result == (status, out, err) or attempt == wine_start.ATTEMPTS:
                        break
                    print(f"{name}: PowerShell did not start (attempt {attempt}, {took:.1f} s, outcome {result!r}); "
                          "made again")
                self.assertEqual(result, (status, out, err), f"the run's outcome after {took:.1f} s; {self.seen()}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("work", "program", "fixture", "powershell", "app-server", "wine"):
        parser.add_argument("--" + option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
