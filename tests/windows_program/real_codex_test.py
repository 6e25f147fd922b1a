#!/usr/bin/env python3
"""tavrine-setup.exe with four operands, under wine, against the real Windows
build of the Codex CLI: both modes on Codex homes as users have them, and an
installation below a Chinese user name. Codex writes config.toml itself; it is
read back here with Python's own TOML reader.

Runs in the build folder's wine prefix, into whose system32 it copies the
tests' bcryptprimitives.dll, which codex.exe needs under wine 8."""
import argparse
import filecmp
import os
import shutil
import sys
import time
import tomllib
import unittest

import wine_prefix
import wine_start


STANDARD_DONE = "已启用简体中文与模型自动发现。现在可以从原来的图标打开 Codex。\n"
SETUP_DONE = "已完成 Tavrine 模型自动发现设置和简体中文。请从原图标打开 Codex。\n"
STANDARD_FAILED = "无法通过官方 Codex 保存语言偏好与模型发现设置，请确认客户端已完全退出。\n"
CATALOG_NOT_ENABLED = "当前配置没有启用 Tavrine 模型目录。请先使用官网的一键导入 Codex。\n"
WRITTEN = {"desktop": {"localeOverride": "zh-CN"}, "features": {"api_key_model_discovery": True}}


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def merged(base, extra):
    out = dict(base)
    for key, value in extra.items():
        out[key] = merged(out.get(key, {}), value) if isinstance(value, dict) else value
    return out


def provider(base_url, catalog_url, name="tavrine"):
    return (f'model_provider = "{name}"\n\n[model_providers.tavrine]\nname = "Tavrine"\n'
            f'base_url = "{base_url}"\nmodel_catalog_url = "{catalog_url}"\nwire_api = "responses"\n')


def cases(url1, url2):
    catalog = "/desktop/codex/models"
    # As Notepad saves it: a byte-order mark and CRLF line ends.
    own = ("\ufeff# 我的设置\r\nmodel = \"gpt-test\"\r\n\r\n[features]\r\nmemories = false\r\n\r\n"
           "[projects.'C:\\Users\\张 三\\work']\r\ntrust_level = \"trusted\"\r\n")
    feature_on = "[features]\napi_key_model_discovery = true   # mine\n"
    # (name, setup mode, config.toml before, expected line, what config.toml holds afterwards:
    #  a dict compared with tomllib's reading, exact bytes, or "unchanged")
    return [
        ("empty config.toml", False, "", STANDARD_DONE, WRITTEN),
        ("the user's own settings, saved by Notepad", False, own, STANDARD_DONE,
         merged(tomllib.loads(own.lstrip("\ufeff").replace("\r\n", "\n")), WRITTEN)),
        ("the user layer already has the feature", False, feature_on, STANDARD_DONE,
         feature_on + '\n[desktop]\nlocaleOverride = "zh-CN"\n'),
        ("a config.toml that Codex cannot read", False, "model = \n[features\n", STANDARD_FAILED, "unchanged"),
        ("setup with the maker's provider", True, provider(url1, url1 + catalog), SETUP_DONE,
         merged(tomllib.loads(provider(url1, url1 + catalog)), WRITTEN)),
        ("setup with trailing slashes", True, provider(url2 + "//", url2 + catalog + "/"), SETUP_DONE,
         merged(tomllib.loads(provider(url2 + "//", url2 + catalog + "/")), WRITTEN)),
        ("setup refuses another provider", True, provider(url1, url1 + catalog, name="openai"),
         CATALOG_NOT_ENABLED, "unchanged"),
        ("setup refuses a catalogue on another host", True,
         provider(url1, "https://catalog.example" + "/v1" + catalog), CATALOG_NOT_ENABLED, "unchanged"),
    ]


ARGS = None


class RealCodex(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(ARGS.codex):
            raise AssertionError(f"no codex.exe at '{ARGS.codex}': run scripts/install-windows-peer.sh and configure "
                                 "with -DTAVRINE_WINDOWS_CODEX=<its path> (scripts/build-windows.sh --test does both)")
        cls.env = env = {k: v for k, v in os.environ.items() if not k.startswith("CODEX_")}
        env.update(WINEPREFIX=ARGS.prefix, WINEDEBUG="-all", LANG="C.UTF-8")
        wine_prefix.start(ARGS.prefix, ARGS.wine, env)
        dll = os.path.join(ARGS.prefix, "drive_c", "windows", "system32", "bcryptprimitives.dll")
        if not os.path.exists(dll) or not filecmp.cmp(ARGS.dll, dll, shallow=False):
            shutil.copyfile(ARGS.dll, dll)
        shutil.rmtree(ARGS.work, ignore_errors=True)

    def wine(self, *command):
        run = wine_start.run([ARGS.wine, *command], env=self.env, capture_output=True, timeout=300)
        self.took = run.took
        return run.returncode, run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")

    def assertConfig(self, data, after, before):
        if after == "unchanged":
            self.assertEqual(data, before.encode(), "config.toml is byte for byte what it was")
        elif isinstance(after, str):
            self.assertEqual(data, after.encode(), "config.toml's bytes")
        else:
            try:
                read = tomllib.loads(data.decode("utf-8"))
            except (UnicodeDecodeError, tomllib.TOMLDecodeError) as error:
                self.fail(f"config.toml does not read back ({error}): {data!r}")
            self.assertEqual(read, after, f"config.toml holds {data!r}")

    def test_both_modes_on_codex_homes_as_users_have_them(self):
        install = os.path.join(ARGS.work, "install")
        status, _, err = self.wine(ARGS.fixture, "make", windows_path(install))
        self.assertEqual(status, 0, f"the sample installation is not made: {err!r}")
        asar = windows_path(install + "/app/resources/app.asar")
        stores = windows_path(install + "/AppData/Roaming/Codex")
        for name, setup, before, line, after in cases(*ARGS.base_url):
            with self.subTest(case=name):
                home = os.path.join(ARGS.work, "homes", name.replace(" ", "-").replace("'", ""))
                os.makedirs(home)
                config = os.path.join(home, "config.toml")
                with open(config, "w", encoding="utf-8", newline="") as out:
                    out.write(before)
                operands = [asar, stores, windows_path(ARGS.codex), windows_path(home)]
                started = time.strftime("%H:%M:%S")
                outcome = self.wine(ARGS.program, *(["--setup"] if setup else []), *operands)
                success = line in (STANDARD_DONE, SETUP_DONE)
                self.assertEqual(outcome, (0, line, "") if success else (1, "", line),
                                 f"the run's outcome (status, out, err) after {self.took:.1f} s, started at {started}")
                with open(config, "rb") as written:
                    data = written.read()
                self.assertConfig(data, after, before)
                if "#" in before and after != "unchanged":
                    comment = before.split("#", 1)[1].split("\n", 1)[0].rstrip("\r")
                    self.assertIn(comment.encode(), data, "the user's comment is kept")

    def test_an_installation_below_a_chinese_user_name_with_a_space(self):
        """The app, its profile, codex.exe and a Codex home that the program creates
        itself (so Codex starts on a home without its installation ID)."""
        root_windows = "C:\\tavrine-peer\\Users\\张 三"
        root = os.path.join(ARGS.prefix, "drive_c", "tavrine-peer", "Users", "张 三")
        shutil.rmtree(os.path.dirname(os.path.dirname(root)), ignore_errors=True)
        status, _, err = self.wine(ARGS.fixture, "make", root_windows)
        self.assertEqual(status, 0, f"the installation below 张 三 is not made: {err!r}")
        codex = os.path.join(root, "app", "resources", "codex.exe")
        try:
            os.link(ARGS.codex, codex)
        except OSError:
            shutil.copyfile(ARGS.codex, codex)
        profile = root_windows + "\\AppData\\Roaming\\Codex"
        home = root_windows + "\\.codex"
        outcome = self.wine(ARGS.program, root_windows + "\\app\\resources\\app.asar", profile,
                            root_windows + "\\app\\resources\\codex.exe", home)
        self.assertEqual(outcome, (0, STANDARD_DONE, ""),
                         f"the run's outcome (status, out, err) after {self.took:.1f} s")
        config = os.path.join(root, ".codex", "config.toml")
        data = open(config, "rb").read() if os.path.exists(config) else b"<missing>"
        self.assertConfig(data, WRITTEN, "")
        status, _, err = self.wine(ARGS.fixture, "check", profile)
        self.assertEqual(status, 0, f"the records are not edited: {err!r}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("program", "fixture", "codex", "dll", "prefix", "wine", "work"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--base-url", action="append", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
