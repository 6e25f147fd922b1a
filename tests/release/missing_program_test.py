#!/usr/bin/env python3
"""A launcher opened from inside the zip: Explorer extracts only that one file
to a temporary folder, so tavrine-setup.exe is missing beside it. Run alone by
wine's cmd in a console (a pseudo-terminal) whose code page is 936 or 437, each
launcher prints the Chinese line (under code page 65001) and the English line,
waits for a key and leaves the console's code page as it found it. Without a
console, where chcp cannot tell the code page, only the English line comes.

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
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import exit_code, expect  # noqa: E402


CHINESE = "找不到 tavrine-setup.exe：请先把整个压缩包解压到一个文件夹，再运行解压出来的脚本。"
ENGLISH = "tavrine-setup.exe is missing. Extract the whole zip file first."
LAUNCHERS = ("启用简体中文.cmd", "Tavrine模型设置.cmd")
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


def main():
    parser = argparse.ArgumentParser()
    for option in ("root", "work", "program", "wine"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    env = {k: v for k, v in os.environ.items() if not k.startswith("CODEX_")}
    env.update(WINEPREFIX=os.path.join(args.work, "wineprefix"), WINEDEBUG="-all", LANG="C.UTF-8", TERM="xterm")
    built = subprocess.run(["bash", os.path.join(args.root, "scripts", "package-release.sh"), "--test-package",
                            "--exe", args.program, "--output", os.path.join(args.work, "dist")],
                           env=env, capture_output=True, text=True)
    expect(built.returncode == 0, f"the test package is built: {built.stderr}")
    if built.returncode != 0:
        return 1
    subprocess.run(["wineboot", "--init"], env=env, capture_output=True, stdin=subprocess.DEVNULL, timeout=600)

    # The Chinese line as Windows shows it, or as wine's OEM code page reads its bytes.
    oem = subprocess.run([args.wine, "reg", "query", r"HKLM\System\CurrentControlSet\Control\Nls\CodePage", "/v", "OEMCP"],
                         env=env, capture_output=True, text=True).stdout.split()[-1]
    readings = {CHINESE, CHINESE.encode("utf-8").decode(f"cp{oem}")}
    try:
        with zipfile.ZipFile(os.path.join(args.work, "dist", "tavrine-setup-windows-x64-test.zip")) as archive:
            for number, name in enumerate(LAUNCHERS):
                alone = os.path.join(args.work, f"extracted-{number}")
                os.makedirs(alone)
                with open(os.path.join(alone, name), "wb") as file:
                    file.write(archive.read(name))
                for code_page in (936, 437):
                    screen = in_console(args.wine, f"chcp {code_page} >nul & call {name} & chcp", env, alone)
                    lines = [line for line in screen.split("\n") if line.strip()]
                    shown = [line for line in lines if line.strip() in readings]
                    expect(len(shown) == 1, f"{name}, code page {code_page}: the Chinese line once: {screen!r}")
                    expect(ENGLISH in lines and (not shown or lines.index(shown[0]) < lines.index(ENGLISH)),
                           f"{name}, code page {code_page}: then the English line: {screen!r}")
                    expect(lines and lines[-1].strip().endswith(f": {code_page}"),
                           f"{name}, code page {code_page}: the console's code page is put back: {screen!r}")
                    expect(any(line.startswith("Press any key") for line in lines),
                           f"{name}, code page {code_page}: the window waits for a key: {screen!r}")
                piped = subprocess.run([args.wine, "cmd", "/c", name], env=env, cwd=alone, input=b"\r\n",
                                       capture_output=True, timeout=600)
                out = piped.stdout.decode("utf-8", "replace")
                expect(piped.returncode == 1 and ENGLISH in out and not any(r in out for r in readings),
                       f"{name} without a console: only the English line, status 1: {piped.returncode} {out!r}")
    finally:
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
    return exit_code()


if __name__ == "__main__":
    sys.exit(main())
