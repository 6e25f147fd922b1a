#!/usr/bin/env python3
"""The release package as a user gets it: scripts/package-release.sh refuses
the placeholder settings for a release and a program without ASLR or DEP,
builds a test package, and its
launchers, run by wine's cmd from the unpacked folder, start the program
without operands; it finds the sample installation through our stand-in
PowerShell, prints its Chinese line and edits the records. With --test-dll
the app-server is the real codex.exe, which needs that DLL in the prefix, and
config.toml is read back here. The setup launcher also runs, with delayed
expansion on (as on a machine where it is on by default), from folders whose
names hold the characters that cmd treats specially.

Runs in a wine prefix of its own (inside the build folder), so that replacing
wine's PowerShell there disturbs no other test."""
import argparse
import getpass
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tomllib
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import exit_code, expect  # noqa: E402
import wine_prefix  # noqa: E402
import wine_start  # noqa: E402


STANDARD_DONE = "已启用简体中文与模型自动发现。现在可以从原来的图标打开 Codex。\n"
NO_CONFIG_FOR_SETUP = "找不到 Codex 配置。请先打开官方 Codex 并完成 API 供应商配置。\n"
PLACEHOLDER_KEY = "client-TavrineSetupPlaceholderKey00000000000000000"
STANDARD_LAUNCHER = "启用简体中文.cmd"
SETUP_LAUNCHER = "Tavrine模型设置.cmd"
README = "使用说明.txt"
NOTICES = "THIRD-PARTY-NOTICES.txt"
# What a launcher prints before it starts the program, where chcp cannot tell the console's code page.
WAITING = "Working, please wait: this can take up to two minutes. Do not close this window.\r\n"
# Folders that the package is unpacked into, as a user may name them.
SPECIAL_FOLDERS = ("A&B (1)", "a^b", "中文 &^!'()")
SYSTEM_CMD = r"C:\windows\system32\cmd.exe"
# What Windows needs for ASLR and DEP, and the PE header bits that give it:
# (what the refusal names, which header field, the bit, whether it must be set).
EXPLOIT_PROTECTION = [("DYNAMIC_BASE", "DllCharacteristics", 0x0040, True),
                      ("HIGH_ENTROPY_VA", "DllCharacteristics", 0x0020, True),
                      ("NX_COMPAT", "DllCharacteristics", 0x0100, True),
                      ("base relocations", "Characteristics", 0x0001, False)]

def with_header_bit(program, target, field, bit, on):
    """A copy of program whose PE header has bit of field set or cleared."""
    data = bytearray(open(program, "rb").read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    offset = pe + 4 + 18 if field == "Characteristics" else pe + 24 + 70  # in the file or optional header
    value = struct.unpack_from("<H", data, offset)[0]
    struct.pack_into("<H", data, offset, value | bit if on else value & ~bit)
    open(target, "wb").write(data)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def main():
    parser = argparse.ArgumentParser()
    for option in ("root", "work", "program", "fixture", "powershell", "app-server", "wine"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--test-dll")
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("CODEX_")}
    env.update(WINEPREFIX=os.path.join(args.work, "wineprefix"), WINEDEBUG="-all", LANG="C.UTF-8")
    package = os.path.join(args.root, "scripts", "package-release.sh")

    def packaging(*options):
        return subprocess.run(["bash", package, *options], env=env, capture_output=True, text=True)

    # A release is never made with the placeholders, nor from a program built elsewhere.
    real_urls = "https://api.maker.invalid/v1;https://gw.maker.invalid/v1"
    for options in ([],
                    ["--client-key", PLACEHOLDER_KEY, "--base-urls", real_urls],
                    ["--client-key", "client-" + "A" * 43, "--base-urls",
                     "https://api.maker.invalid/v1;https://gateway.tavrine.example/v1"],
                    ["--client-key", "client-" + "A" * 43, "--base-urls", real_urls, "--exe", args.program]):
        refused = packaging(*options, "--output", os.path.join(args.work, "refused"))
        expect(refused.returncode != 0 and "package-release: error:" in refused.stderr,
               f"packaging with {options} is refused (status {refused.returncode}, {refused.stderr!r})")
    expect(not os.path.exists(os.path.join(args.work, "refused", "tavrine-setup-windows-x64.zip")),
           "no release zip after a refusal")

    # A program without ASLR or DEP is refused; the same copy with its header
    # as built is packaged.
    copies = os.path.join(args.work, "header-copies")
    shutil.rmtree(copies, ignore_errors=True)
    os.makedirs(copies)
    for flag, field, bit, required in EXPLOIT_PROTECTION + [(None, "DllCharacteristics", 0, True)]:
        name = (flag or "as built").replace(" ", "-")
        program = os.path.join(copies, f"{name}.exe")
        with_header_bit(args.program, program, field, bit, not required)
        for suffix in (".map", ".map-dir"):  # the linker's map, and the folder its paths start from
            shutil.copyfile(os.path.splitext(args.program)[0] + suffix, os.path.join(copies, name + suffix))
        output = os.path.join(copies, f"{name}-dist")
        done = packaging("--test-package", "--exe", program, "--output", output)
        zipped = os.path.exists(os.path.join(output, "tavrine-setup-windows-x64-test.zip"))
        if flag:
            expect(done.returncode != 0 and f"package-release: error: {program} lacks {flag}" in done.stderr
                   and "Windows would not give it ASLR and DEP" in done.stderr and not zipped,
                   f"a program without {flag} is refused: {done.returncode} {done.stderr!r}")
        else:
            expect(done.returncode == 0 and zipped, f"the copy with the header as built is packaged: {done.stderr}")

    built = packaging("--test-package", "--exe", args.program, "--output", os.path.join(args.work, "dist"))
    expect(built.returncode == 0, f"the test package is built: {built.stderr}")
    if built.returncode != 0:
        return 1
    zip_path = os.path.join(args.work, "dist", "tavrine-setup-windows-x64-test.zip")

    with zipfile.ZipFile(zip_path) as archive:
        infos = {info.filename: info for info in archive.infolist()}
        expect(sorted(infos) == sorted(["tavrine-setup.exe", STANDARD_LAUNCHER, SETUP_LAUNCHER, README, NOTICES]),
               f"the package holds the program, two launchers, the read-me and the notices: {sorted(infos)}")
        for name, info in infos.items():
            if not name.isascii():
                expect(info.flag_bits & 0x800, f"{name} is flagged as a UTF-8 name")
        for name in (STANDARD_LAUNCHER, SETUP_LAUNCHER):
            text = archive.read(name)
            lines = text.split(b"\r\n")
            expect(b"\r\n" in text and b"\n" not in text.replace(b"\r\n", b""), f"{name} has CRLF line ends")
            # The UTF-8 lines, which cmd reads under code page 65001 only: after the switch to 65001, before
            # the switch back; every other line is ASCII.
            switch = b'"%SystemRoot%\\System32\\chcp.com" 65001 >nul'
            back = b'"%SystemRoot%\\System32\\chcp.com" %previous% >nul'
            if expect(lines.count(switch) == 1 and lines.count(back) == 1 and lines.index(switch) < lines.index(back),
                      f"{name} switches to code page 65001 once and back: {text!r}"):
                outside = lines[:lines.index(switch)] + lines[lines.index(back):]
                expect(all(line.isascii() for line in outside), f"{name}: only the switched lines are not ASCII")
        # The read-me as written (its content is readme_test.py's), with the exe's SHA-256 filled in, for Notepad.
        source = open(os.path.join(args.root, "release", "readme.txt"), "rb").read()
        exe_sha256 = hashlib.sha256(archive.read("tavrine-setup.exe")).hexdigest().encode()
        expected = b"\xef\xbb\xbf" + source.replace(b"@EXE_SHA256@", exe_sha256).replace(b"\n", b"\r\n")
        expect(archive.read(README) == expected,
               "the read-me is release/readme.txt with the exe's SHA-256, a byte-order mark and CRLF line ends")
        unpacked = os.path.join(args.work, "解压 后")
        shutil.rmtree(unpacked, ignore_errors=True)
        archive.extractall(unpacked)

    def wine(*command, **kwargs):
        return wine_start.run([args.wine, *command], env=env, capture_output=True, timeout=600, **kwargs)

    # Wine's own service processes, started by the first program of a wine
    # server, keep that program's output handles: they are started here with
    # none, under a server that outlives this test's programs.
    quiet = dict(env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    os.makedirs(env["WINEPREFIX"], exist_ok=True)
    server = wine_prefix.server_name(env["WINEPREFIX"])
    if not os.path.exists(os.path.join(env["WINEPREFIX"], "system.reg")):
        subprocess.run(["wineboot", "--init"], **quiet)
        subprocess.run(["wineserver", "-w"], **quiet)  # the new prefix's own start, which may end processes, is over
    if args.test_dll:
        shutil.copyfile(args.test_dll, os.path.join(env["WINEPREFIX"], "drive_c", "windows", "system32",
                                                    "bcryptprimitives.dll"))
    subprocess.run(["wineserver", "-p", "60"], **quiet)
    subprocess.run([args.wine, "cmd", "/c", "exit"], **quiet)
    try:
        return run_in_wine(args, env, wine, unpacked)
    finally:
        wine_prefix.stop(env["WINEPREFIX"], server)  # and the server's folder below $TMPDIR


def run_in_wine(args, env, wine, unpacked):
    made = wine(args.fixture, "make", windows_path(args.app_server), windows_path(args.powershell))
    expect(made.returncode == 0, f"the sample installation is made: {made.stderr!r}")

    def launch(name):
        # A newline on standard input answers the script's closing "pause".
        run = wine("cmd", "/c", name, cwd=unpacked, input=b"\r\n")
        return run.returncode, run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")

    # Setup first, while the Codex home has no config.toml: the switch reached
    # the program, which found the installation and stopped before any store.
    status, out, err = launch(SETUP_LAUNCHER)
    expect(status == 1 and NO_CONFIG_FOR_SETUP in err and out.startswith(WAITING) and STANDARD_DONE not in out,
           f"the setup launcher runs in setup mode: status {status}, out {out!r}, err {err!r}")

    # Started from its folder, as Explorer starts it, with delayed expansion on:
    # the program starts, with its switch, and stops as above. Each folder also
    # holds a cmd.exe, as Downloads may: our stand-in PowerShell, which leaves
    # arguments.txt beside itself when it runs. It must never run (the test's
    # own cmd is named by its full path, so that wine does not start it either).
    for folder in SPECIAL_FOLDERS:
        copy = os.path.join(os.path.dirname(unpacked), folder)
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(unpacked, copy)
        shutil.copyfile(args.powershell, os.path.join(copy, "cmd.exe"))
        run = wine(SYSTEM_CMD, "/v:on", "/c", SETUP_LAUNCHER, cwd=copy, input=b"\r\n")
        out, err = run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")
        expect(run.returncode == 1 and out.startswith(WAITING + "Press any key") and err == NO_CONFIG_FOR_SETUP,
               f"the setup launcher in {folder!r} starts the program: status {run.returncode}, out {out!r}, err {err!r}")
        expect(not os.path.exists(os.path.join(copy, "arguments.txt")),
               f"the setup launcher in {folder!r} does not start the cmd.exe beside it")

    status, out, err = launch(STANDARD_LAUNCHER)
    expect(status == 0 and out.startswith(WAITING + STANDARD_DONE) and err.strip() == "",
           f"the standard launcher succeeds: status {status}, out {out!r}, err {err!r}")
    checked = wine(args.fixture, "check", *(["records"] if args.test_dll else []))
    expect(checked.returncode == 0, f"the records are edited: {checked.stderr!r}")
    if args.test_dll:
        config = os.path.join(env["WINEPREFIX"], "drive_c", "users", getpass.getuser(), ".codex", "config.toml")
        written = open(config, "rb").read() if os.path.exists(config) else b"<missing>"
        try:
            settings = tomllib.loads(written.decode("utf-8"))
        except (UnicodeDecodeError, tomllib.TOMLDecodeError):
            settings = None
        expect(settings == {"desktop": {"localeOverride": "zh-CN"}, "features": {"api_key_model_discovery": True}},
               f"Codex wrote the settings into config.toml: {written!r}")

    return exit_code()


if __name__ == "__main__":
    sys.exit(main())
