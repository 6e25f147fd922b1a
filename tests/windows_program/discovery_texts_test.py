#!/usr/bin/env python3
"""tavrine-setup.exe started bare, as the launchers start it, under wine: it
finds the installation itself, or ends with the line that names what it could
not find. Each case changes one thing of a sample installation that works;
the program is started by cmd, which hands it the environment of the case
(wine gives a program started from Linux its own user folders).

Runs in a wine prefix of its own, whose PowerShell is our stand-in."""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import exit_code, expect  # noqa: E402
import wine_prefix  # noqa: E402
import wine_start  # noqa: E402

STANDARD_DONE = "已启用简体中文与模型自动发现。现在可以从原来的图标打开 Codex。\n"
NOT_INSTALLED = "找不到已安装的官方 ChatGPT 或 Codex。请先运行 Tavrine 提供的安装程序。\n"
NO_HOME = "找不到当前 Windows 用户目录。\n"
NO_APP_DATA = "找不到 Codex 的 Windows 应用数据目录。\n"
NO_LOCAL_CACHE = "找不到 Codex 本地缓存。请先正常打开一次 Codex，再完全退出。\n"
POWERSHELL = ("drive_c", "windows", "system32", "WindowsPowerShell", "v1.0")


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def main():
    parser = argparse.ArgumentParser()
    for option in ("work", "program", "fixture", "powershell", "app-server", "wine"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("CODEX_")}
    env.update(WINEPREFIX=os.path.join(args.work, "wineprefix"), WINEDEBUG="-all", LANG="C.UTF-8")
    quiet = dict(env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    with wine_prefix.own_server(env["WINEPREFIX"]):
        if not os.path.exists(os.path.join(env["WINEPREFIX"], "system.reg")):
            subprocess.run(["wineboot", "--init"], **quiet)
            subprocess.run(["wineserver", "-w"], **quiet)  # the new prefix's own start, which may end processes, is over
        subprocess.run(["wineserver", "-p", "60"], **quiet)
        subprocess.run([args.wine, "cmd", "/c", "exit"], **quiet)
        return run_cases(args, env)


def run_cases(args, env):
    def wine(*command):
        run = wine_start.run([args.wine, *command], env=env, capture_output=True, timeout=300, input=b"\r\n")
        return run.returncode, run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")

    powershell = os.path.join(env["WINEPREFIX"], *POWERSHELL)
    program = windows_path(args.program)

    def answer(status=None, output=None):
        """The stand-in PowerShell's answer: the package the fixture laid out, unless changed here."""
        status_file = os.path.join(powershell, "status.txt")
        if status is None:
            if os.path.exists(status_file):
                os.remove(status_file)
        else:
            with open(status_file, "w") as out:
                out.write(str(status))
        if output is not None:
            with open(os.path.join(powershell, "output.txt"), "wb") as out:
                out.write(output.encode())

    def make():
        status, out, err = wine(args.fixture, "make", windows_path(args.app_server), windows_path(args.powershell))
        return expect(status == 0, f"the sample installation is made: status {status}, out {out!r}, err {err!r}")

    if not make():
        return 1
    with open(os.path.join(powershell, "output.txt"), "rb") as answered:
        package = answered.read().decode()

    # (case, what the case changes, expected status, out, err). "set NAME=" drops a variable.
    cases = [
        ("everything in place", lambda: None, "", 0, STANDARD_DONE, ""),
        ("PowerShell finds no package", lambda: answer(status=21), "", 1, "", NOT_INSTALLED),
        ("PowerShell ends with another failure", lambda: answer(status=1), "", 1, "", NOT_INSTALLED),
        ("the package is another family's",
         lambda: answer(output=package.replace("2p2nqsd0c76g0\"", "2p2nqsd0c76g1\"")), "", 1, "", NOT_INSTALLED),
        ("no home folder", lambda: None, "set USERPROFILE=&& ", 1, "", NO_HOME),
        ("APPDATA is relative", lambda: None, "set APPDATA=AppData\\Roaming&& ", 1, "", NO_APP_DATA),
        ("LOCALAPPDATA is missing", lambda: None, "set LOCALAPPDATA=&& ", 1, "", NO_APP_DATA),
        ("no profile holds a database", lambda: None,
         "set APPDATA=C:\\tavrine-empty\\Roaming&& set LOCALAPPDATA=C:\\tavrine-empty\\Local&& ", 1, "", NO_LOCAL_CACHE),
    ]

    def seen():
        """What the stand-in PowerShell of the last run saw and answered."""
        def text(name):
            path = os.path.join(powershell, name)
            if not os.path.exists(path):
                return "<none>"
            with open(path, "rb") as read:
                return repr(read.read().decode("utf-8", "replace"))
        return (f"PowerShell's arguments {text('arguments.txt')[:60]}..., its answer {text('output.txt')}, "
                f"its status file {text('status.txt')}")

    def fresh():
        """The sample installation made again, and the stand-in's state as the fixture left it: its
        answer the package's, no status file, no record of an earlier run. A case starts from this,
        whatever the case before it changed or left behind."""
        if not make():
            return False
        for record in ("arguments.txt", "folder.txt"):
            if os.path.exists(os.path.join(powershell, record)):
                os.remove(os.path.join(powershell, record))
        with open(os.path.join(powershell, "output.txt"), "rb") as answered:
            answer_now = answered.read().decode()
        return expect(answer_now == package and not os.path.exists(os.path.join(powershell, "status.txt")),
                      f"the sample installation is made afresh: {seen()}")

    for name, change, variables, status, out, err in cases:
        for attempt in range(1, wine_start.ATTEMPTS + 1):
            if not fresh():
                return 1
            change()
            started = time.monotonic()
            result = wine("cmd", "/c", variables + program)
            took = time.monotonic() - started
            # Every case asks PowerShell. Under load wine now and then fails to start a program
            # (CreateProcess ends with ERROR_INTERNAL_ERROR): then the stand-in left no record, the
            # run tells nothing about the case, and the case is made again.
            ran = os.path.exists(os.path.join(powershell, "arguments.txt"))
            if ran or result == (status, out, err) or attempt == wine_start.ATTEMPTS:
                break
            print(f"{name}: PowerShell did not start (attempt {attempt}, {took:.1f} s, outcome {result!r}); "
                  "made again")
        expect(result == (status, out, err),
               f"{name}: the run's outcome is {result!r} after {took:.1f} s; {seen()}")
    return exit_code()


if __name__ == "__main__":
    sys.exit(main())
