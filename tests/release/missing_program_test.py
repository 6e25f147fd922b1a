#!/usr/bin/env python3
"""The launchers in a console. Opened from inside the zip, a launcher runs
alone: Explorer extracts only that one file to a temporary folder, so
tavrine-setup.exe is missing beside it. Run alone by wine's cmd in a console
(a pseudo-terminal) whose code page is 936 or 437, each launcher prints the
Chinese line (under code page 65001) and the English line, waits for a key and
leaves the console's code page as it found it. Without a console, where chcp
cannot tell the code page, only the English line comes. Beside the program,
a launcher first prints its waiting line in Chinese in such a console, then
starts the program (here it finds no installation and says so).

Every folder also holds a planted chcp.bat, as a launcher copied alone into
Downloads may find there: cmd would run it before the system's chcp.com, and
it must never run.

Wine 8's cmd reads a batch file's text in the OEM code page whatever chcp says
(Windows' cmd reads it in the console's code page, 65001 at that moment), so
under wine the Chinese line shows as the OEM code page's reading of its UTF-8
bytes; either reading is accepted here, and nothing else."""
import argparse
import fcntl
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import termios
import unittest
import zipfile

import wine_prefix
import wine_start


CHINESE = "找不到 tavrine-setup.exe：请先把整个压缩包解压到一个文件夹，再运行解压出来的脚本。"
ENGLISH = "tavrine-setup.exe is missing. Extract the whole zip file first."
WAITING = "正在设置，请稍候（最长约两分钟），不要关闭此窗口。"
NOT_INSTALLED = "找不到已安装的官方 ChatGPT 或 Codex。请先运行 Tavrine 提供的安装程序。"
LAUNCHERS = ("启用简体中文.cmd", "Tavrine模型设置.cmd")
CHCP = r"C:\windows\system32\chcp.com"
# Prints a line and leaves a file behind when it runs.
PLANTED_CHCP = b"@echo PLANTED CHCP RAN\r\n@echo planted>\"%~dp0planted.txt\"\r\n"


def plant_chcp(folder):
    with open(os.path.join(folder, "chcp.bat"), "wb") as file:
        file.write(PLANTED_CHCP)


def planted_ran(folder, screen):
    return os.path.exists(os.path.join(folder, "planted.txt")) or "PLANTED" in screen


def in_console_twice(wine, command, env, cwd, right):
    """in_console, once more when the screen is not `right`: on a loaded machine
    wine now and then fails to start a program (here chcp.com), and the screen
    then shows what cmd did without it. The first screen is printed; the second
    is the one judged, so a launcher that is wrong every time still fails."""
    screen = in_console(wine, command, env, cwd)
    if right(screen):
        return screen
    print(f"in {cwd}, {command}: not as expected, run again; the screen was {screen!r}")
    return in_console(wine, command, env, cwd)


def in_console(wine, command, env, cwd):
    """Runs `wine cmd /c COMMAND` on a pseudo-terminal, answering "pause" with a
    key; returns the screen's text without the terminal's control sequences."""
    leader, follower = pty.openpty()
    # Wide enough that the console wraps no line.
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 250, 0, 0))
    process = subprocess.Popen([wine, "cmd", "/c", command], stdin=follower, stdout=follower, stderr=follower,
                               env=env, cwd=cwd)
    os.close(follower)
    output, answered = b"", False
    try:
        while True:
            ready, _, _ = select.select([leader], [], [], 120)
            if not ready:
                break
            try:
                chunk = os.read(leader, 4096)
            except OSError:
                break
            if not chunk:
                break
            output += chunk
            if not answered and b"Press any key" in output:
                os.write(leader, b"\r")
                answered = True
    finally:
        os.close(leader)
        process.wait(timeout=120)
    text = output.decode("utf-8", "replace")
    text = re.sub(r"\x1b\][^\x07]*\x07|\x1b\[[0-9;?]*[A-Za-z]", "", text)
    return re.sub(r"\r+\n", "\n", text).replace("\r", "")


ARGS = None


def alone_right(screen, missing, folder, code_page):
    """Run alone: the Chinese line once, then the English line, the key, the code page put back."""
    lines = [line for line in screen.split("\n") if line.strip()]
    shown = [line for line in lines if line.strip() in missing]
    return (len(shown) == 1 and ENGLISH in lines and lines.index(shown[0]) < lines.index(ENGLISH)
            and lines[-1].strip().endswith(f": {code_page}")
            and any(line.startswith("Press any key") for line in lines)
            and not planted_ran(folder, screen))


def beside_right(screen, waiting, folder, code_page):
    """Beside the program: the waiting line, the program's line, the key, the code page put back."""
    lines = [line.strip() for line in screen.split("\n") if line.strip()]
    return (len(lines) == 4 and lines[0] in waiting and lines[1] == NOT_INSTALLED
            and lines[2].startswith("Press any key") and lines[3].endswith(f": {code_page}")
            and not planted_ran(folder, screen))


class LaunchersInAConsole(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(ARGS.work, ignore_errors=True)
        os.makedirs(ARGS.work)
        cls.env = env = {k: v for k, v in os.environ.items() if not k.startswith("CODEX_")}
        env.update(WINEPREFIX=os.path.join(ARGS.work, "wineprefix"), WINEDEBUG="-all", LANG="C.UTF-8", TERM="xterm")
        built = subprocess.run(["bash", os.path.join(ARGS.root, "scripts", "package-release.sh"), "--test-package",
                                "--exe", ARGS.program, "--output", os.path.join(ARGS.work, "dist")],
                               env=env, capture_output=True, text=True)
        if built.returncode != 0:
            raise AssertionError(f"the test package is not built: {built.stderr}")
        os.makedirs(env["WINEPREFIX"], exist_ok=True)
        # The prefix's server and its folder below $TMPDIR end with the tests, however they end.
        cls.addClassCleanup(wine_prefix.stop, env["WINEPREFIX"], wine_prefix.server_name(env["WINEPREFIX"]))
        wine_prefix.start(env["WINEPREFIX"], ARGS.wine, env)
        # The Chinese lines as Windows shows them, or as wine's OEM code page reads their bytes.
        oem = subprocess.run([ARGS.wine, "reg", "query", r"HKLM\System\CurrentControlSet\Control\Nls\CodePage",
                              "/v", "OEMCP"], env=env, capture_output=True, text=True).stdout.split()[-1]
        cls.missing = {CHINESE, CHINESE.encode("utf-8").decode(f"cp{oem}")}
        cls.waiting = {WAITING, WAITING.encode("utf-8").decode(f"cp{oem}")}
        cls.folders = {}
        with zipfile.ZipFile(os.path.join(ARGS.work, "dist", "tavrine-setup-windows-x64-test.zip")) as archive:
            for number, name in enumerate(LAUNCHERS):
                alone = os.path.join(ARGS.work, f"extracted-{number}")
                beside = os.path.join(ARGS.work, f"beside-{number}")
                for folder in (alone, beside):
                    os.makedirs(folder)
                    plant_chcp(folder)
                    with open(os.path.join(folder, name), "wb") as file:
                        file.write(archive.read(name))
                with open(os.path.join(beside, "tavrine-setup.exe"), "wb") as file:
                    file.write(archive.read("tavrine-setup.exe"))
                cls.folders[name] = (alone, beside)

    def console(self, name, code_page, folder, right):
        return in_console_twice(ARGS.wine, f"{CHCP} {code_page} >nul & call {name} & {CHCP}", self.env, folder,
                                lambda screen: right(screen, folder, code_page))

    def test_alone_in_a_console_the_chinese_line_then_the_english_one(self):
        for name in LAUNCHERS:
            alone = self.folders[name][0]
            for code_page in (936, 437):
                with self.subTest(launcher=name, code_page=code_page):
                    screen = self.console(name, code_page, alone,
                                          lambda s, f, c: alone_right(s, self.missing, f, c))
                    lines = [line for line in screen.split("\n") if line.strip()]
                    shown = [line for line in lines if line.strip() in self.missing]
                    self.assertEqual(len(shown), 1, f"the Chinese line once: {screen!r}")
                    self.assertIn(ENGLISH, lines, f"the English line: {screen!r}")
                    self.assertLess(lines.index(shown[0]), lines.index(ENGLISH),
                                    f"the Chinese line first: {screen!r}")
                    self.assertTrue(lines[-1].strip().endswith(f": {code_page}"),
                                    f"the console's code page is put back: {screen!r}")
                    self.assertTrue(any(line.startswith("Press any key") for line in lines),
                                    f"the window waits for a key: {screen!r}")
                    self.assertFalse(planted_ran(alone, screen), f"the chcp.bat beside it ran: {screen!r}")

    def test_beside_the_program_the_waiting_line_then_the_programs_line(self):
        for name in LAUNCHERS:
            beside = self.folders[name][1]
            for code_page in (936, 437):
                with self.subTest(launcher=name, code_page=code_page):
                    screen = self.console(name, code_page, beside,
                                          lambda s, f, c: beside_right(s, self.waiting, f, c))
                    self.assertTrue(beside_right(screen, self.waiting, beside, code_page),
                                    "the waiting line in Chinese, the program's line, the key, the code page put "
                                    f"back, and the chcp.bat beside it not run: {screen!r}")

    def test_without_a_console_only_the_english_line(self):
        for name in LAUNCHERS:
            alone = self.folders[name][0]
            with self.subTest(launcher=name):
                piped = wine_start.run([ARGS.wine, "cmd", "/c", name], env=self.env, cwd=alone, input=b"\r\n",
                                       capture_output=True, timeout=600)
                out = piped.stdout.decode("utf-8", "replace")
                self.assertEqual(piped.returncode, 1, out)
                self.assertIn(ENGLISH, out)
                self.assertFalse(any(r in out for r in self.missing), f"a Chinese line: {out!r}")
                self.assertFalse(planted_ran(alone, out), f"the chcp.bat beside it ran: {out!r}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("root", "work", "program", "wine"):
        parser.add_argument("--" + option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
