#!/usr/bin/env python3
"""tavrine-setup.exe as Explorer's Properties read it: a version resource with
the project's version as file and product version, names and a description in
Chinese and English, and a manifest whose assembly version is the same."""
import argparse
import re
import sys
import unittest

from pe_resources import RT_MANIFEST, RT_VERSION, PeFile, version_info

ARGS = None


class VersionResource(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(ARGS.program, "rb") as program:
            cls.resources = PeFile(program.read()).resources()
        cls.numbers = tuple(int(n) for n in ARGS.version.split(".")) + (0,)

    def one(self, kind):
        found = [data for (k, name, _), data in self.resources.items() if k == kind and name == 1]
        self.assertEqual(len(found), 1, f"one resource of type {kind}, id 1: {sorted(self.resources)}")
        return found[0]

    def test_file_and_product_version_are_the_projects(self):
        info = version_info(self.one(RT_VERSION))
        self.assertEqual(info["fixed"], (self.numbers, self.numbers))

    def test_texts_in_chinese_and_english(self):
        info = version_info(self.one(RT_VERSION))
        self.assertEqual(info["translations"], [(0x0804, 1200), (0x0409, 1200)],
                         "Chinese (Simplified) and English, Unicode")
        expected = {
            "080404B0": {"ProductName": "Tavrine 中文设置工具",
                         "FileDescription": "把 Codex 切换为简体中文界面并开启模型自动发现"},
            "040904B0": {"ProductName": "Tavrine Chinese Setup",
                         "FileDescription": "Switches Codex to Simplified Chinese and turns on model discovery"},
        }
        self.assertEqual(sorted(info["strings"]), sorted(expected), "the string tables")
        for table, texts in expected.items():
            strings = info["strings"][table]
            for key, text in {**texts, "FileVersion": ARGS.version, "ProductVersion": ARGS.version,
                              "OriginalFilename": "tavrine-setup.exe", "InternalName": "tavrine-setup"}.items():
                with self.subTest(table=table, key=key):
                    self.assertEqual(strings.get(key), text)

    def test_manifest_has_the_version_and_the_utf8_code_page(self):
        manifest = self.one(RT_MANIFEST)
        identity = re.search(rb"<assemblyIdentity[^>]*\sversion=\"([^\"]*)\"", manifest)
        self.assertIsNotNone(identity, manifest)
        self.assertEqual(identity.group(1).decode(), ".".join(map(str, self.numbers)), "the assembly version")
        self.assertIn(b"<activeCodePage", manifest)
        self.assertIn(b"UTF-8", manifest)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--version", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
