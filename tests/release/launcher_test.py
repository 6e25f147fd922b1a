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
import unittest
import zipfile

import wine_prefix
import wine_start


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


ARGS = None
# The UTF-8 lines of a launcher, which cmd reads under code page 65001 only, lie
# between these two lines.
SWITCH = b'"%SystemRoot%\\System32\\chcp.com" 65001 >nul'
BACK = b'"%SystemRoot%\\System32\\chcp.com" %previous% >nul'


def environment():
    env = {k: v for k, v in os.environ.items() if not k.startswith("CODEX_")}
    env.update(WINEPREFIX=os.path.join(ARGS.work, "wineprefix"), WINEDEBUG="-all", LANG="C.UTF-8")
    return env


def packaging(*options):
    return subprocess.run(["bash", os.path.join(ARGS.root, "scripts", "package-release.sh"), *options],
                          env=environment(), capture_output=True, text=True)


class PackageRefusals(unittest.TestCase):
    def test_a_release_is_never_made_with_the_placeholders_nor_from_a_program_built_elsewhere(self):
        real_urls = "https://api.maker.invalid/v1;https://gw.maker.invalid/v1"
        refused = os.path.join(ARGS.work, "refused")
        for options in ([],
                        ["--client-key", PLACEHOLDER_KEY, "--base-urls", real_urls],
                        ["--client-key", "client-" + "A" * 43, "--base-urls",
                         "https://api.maker.invalid/v1;https://gateway.tavrine.example/v1"],
                        ["--client-key", "client-" + "A" * 43, "--base-urls", real_urls, "--exe", ARGS.program]):
            with self.subTest(options=options):
                done = packaging(*options, "--output", refused)
                self.assertNotEqual(done.returncode, 0, done.stderr)
                self.assertIn("package-release: error:", done.stderr)
                self.assertFalse(os.path.exists(os.path.join(refused, "tavrine-setup-windows-x64.zip")),
                                 "a release zip after a refusal")

    def test_a_program_without_aslr_or_dep_is_refused_and_the_same_copy_as_built_is_packaged(self):
        copies = os.path.join(ARGS.work, "header-copies")
        shutil.rmtree(copies, ignore_errors=True)
        os.makedirs(copies)
        for flag, field, bit, required in EXPLOIT_PROTECTION + [(None, "DllCharacteristics", 0, True)]:
            with self.subTest(without=flag):
                name = (flag or "as built").replace(" ", "-")
                program = os.path.join(copies, f"{name}.exe")
                with_header_bit(ARGS.program, program, field, bit, not required)
                for suffix in (".map", ".map-dir"):  # the linker's map, and the folder its paths start from
                    shutil.copyfile(os.path.splitext(ARGS.program)[0] + suffix, os.path.join(copies, name + suffix))
                output = os.path.join(copies, f"{name}-dist")
                done = packaging("--test-package", "--exe", program, "--output", output)
                zipped = os.path.exists(os.path.join(output, "tavrine-setup-windows-x64-test.zip"))
                if flag:
                    self.assertNotEqual(done.returncode, 0, done.stderr)
                    self.assertIn(f"package-release: error: {program} lacks {flag}", done.stderr)
                    self.assertIn("Windows would not give it ASLR and DEP", done.stderr)
                    self.assertFalse(zipped, "a zip was written")
                else:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertTrue(zipped, "no zip")


class ReleasePackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARGS.work, exist_ok=True)
        cls.env = env = environment()
        built = packaging("--test-package", "--exe", ARGS.program, "--output", os.path.join(ARGS.work, "dist"))
        if built.returncode != 0:
            raise AssertionError(f"the test package is not built: {built.stderr}")
        with zipfile.ZipFile(os.path.join(ARGS.work, "dist", "tavrine-setup-windows-x64-test.zip")) as archive:
            cls.infos = {info.filename: info for info in archive.infolist()}
            cls.data = {name: archive.read(name) for name in cls.infos}
            cls.unpacked = os.path.join(ARGS.work, "解压 后")
            shutil.rmtree(cls.unpacked, ignore_errors=True)
            archive.extractall(cls.unpacked)
        os.makedirs(env["WINEPREFIX"], exist_ok=True)
        # The prefix's server and its folder below $TMPDIR end with the tests, however they end.
        cls.addClassCleanup(wine_prefix.stop, env["WINEPREFIX"], wine_prefix.server_name(env["WINEPREFIX"]))
        wine_prefix.start(env["WINEPREFIX"], ARGS.wine, env)
        if ARGS.test_dll:
            shutil.copyfile(ARGS.test_dll, os.path.join(env["WINEPREFIX"], "drive_c", "windows", "system32",
                                                        "bcryptprimitives.dll"))
        made = cls.wine(ARGS.fixture, "make", windows_path(ARGS.app_server), windows_path(ARGS.powershell))
        if made.returncode != 0:
            raise AssertionError(f"the sample installation is not made: {made.stderr!r}")

    @classmethod
    def wine(cls, *command, **kwargs):
        return wine_start.run([ARGS.wine, *command], env=cls.env, capture_output=True, timeout=600, **kwargs)

    def launch(self, name):
        # A newline on standard input answers the script's closing "pause".
        run = self.wine("cmd", "/c", name, cwd=self.unpacked, input=b"\r\n")
        return run.returncode, run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")

    def test_the_zip_holds_the_program_two_launchers_the_readme_and_the_notices(self):
        self.assertEqual(sorted(self.infos), sorted(["tavrine-setup.exe", STANDARD_LAUNCHER, SETUP_LAUNCHER, README,
                                                     NOTICES]))
        for name, info in self.infos.items():
            if not name.isascii():
                with self.subTest(name=name):
                    self.assertTrue(info.flag_bits & 0x800, "flagged as a UTF-8 name")

    def test_launchers_have_crlf_and_only_their_code_page_65001_lines_are_not_ascii(self):
        for name in (STANDARD_LAUNCHER, SETUP_LAUNCHER):
            with self.subTest(launcher=name):
                text = self.data[name]
                lines = text.split(b"\r\n")
                self.assertIn(b"\r\n", text)
                self.assertNotIn(b"\n", text.replace(b"\r\n", b""), "a line feed without a carriage return")
                self.assertEqual((lines.count(SWITCH), lines.count(BACK)), (1, 1),
                                 f"one switch to code page 65001 and one back: {text!r}")
                self.assertLess(lines.index(SWITCH), lines.index(BACK), f"the switch back comes last: {text!r}")
                outside = lines[:lines.index(SWITCH)] + lines[lines.index(BACK):]
                self.assertEqual([line for line in outside if not line.isascii()], [])

    def test_the_readme_is_the_sources_with_the_exes_sha256_a_byte_order_mark_and_crlf(self):
        # Its content is readme_test.py's.
        with open(os.path.join(ARGS.root, "release", "readme.txt"), "rb") as source:
            text = source.read()
        exe_sha256 = hashlib.sha256(self.data["tavrine-setup.exe"]).hexdigest().encode()
        expected = b"\xef\xbb\xbf" + text.replace(b"@EXE_SHA256@", exe_sha256).replace(b"\n", b"\r\n")
        self.assertTrue(self.data[README] == expected, "the read-me differs from release/readme.txt with the exe's "
                                                       "SHA-256, a byte-order mark and CRLF line ends")

    def test_launchers_start_the_program_with_their_switch(self):
        # Setup first, while the Codex home has no config.toml: the switch reached
        # the program, which found the installation and stopped before any store.
        status, out, err = self.launch(SETUP_LAUNCHER)
        self.assertEqual(status, 1, f"the setup launcher: out {out!r}, err {err!r}")
        self.assertIn(NO_CONFIG_FOR_SETUP, err)
        self.assertTrue(out.startswith(WAITING), out)
        self.assertNotIn(STANDARD_DONE, out)

        # Started from its folder, as Explorer starts it, with delayed expansion on:
        # the program starts, with its switch, and stops as above. Each folder also
        # holds a cmd.exe, as Downloads may: our stand-in PowerShell, which leaves
        # arguments.txt beside itself when it runs. It must never run (the test's
        # own cmd is named by its full path, so that wine does not start it either).
        for folder in SPECIAL_FOLDERS:
            with self.subTest(folder=folder):
                copy = os.path.join(os.path.dirname(self.unpacked), folder)
                shutil.rmtree(copy, ignore_errors=True)
                shutil.copytree(self.unpacked, copy)
                shutil.copyfile(ARGS.powershell, os.path.join(copy, "cmd.exe"))
                run = self.wine(SYSTEM_CMD, "/v:on", "/c", SETUP_LAUNCHER, cwd=copy, input=b"\r\n")
                out, err = run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")
                self.assertEqual((run.returncode, err), (1, NO_CONFIG_FOR_SETUP), f"out {out!r}")
                self.assertTrue(out.startswith(WAITING + "Press any key"), out)
                self.assertFalse(os.path.exists(os.path.join(copy, "arguments.txt")),
                                 "the launcher started the cmd.exe beside it")

        status, out, err = self.launch(STANDARD_LAUNCHER)
        self.assertEqual((status, err.strip()), (0, ""), f"the standard launcher: out {out!r}")
        self.assertTrue(out.startswith(WAITING + STANDARD_DONE), out)
        checked = self.wine(ARGS.fixture, "check", *(["records"] if ARGS.test_dll else []))
        self.assertEqual(checked.returncode, 0, f"the records are not edited: {checked.stderr!r}")
        if ARGS.test_dll:
            config = os.path.join(self.env["WINEPREFIX"], "drive_c", "users", getpass.getuser(), ".codex",
                                  "config.toml")
            written = open(config, "rb").read() if os.path.exists(config) else b"<missing>"
            try:
                settings = tomllib.loads(written.decode("utf-8"))
            except (UnicodeDecodeError, tomllib.TOMLDecodeError):
                settings = None
            self.assertEqual(settings, {"desktop": {"localeOverride": "zh-CN"},
                                        "features": {"api_key_model_discovery": True}},
                             f"Codex wrote the settings into config.toml: {written!r}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("root", "work", "program", "fixture", "powershell", "app-server", "wine"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--test-dll")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
