#!/usr/bin/env python3
"""tavrine-setup.exe as Explorer's Properties read it: a version resource with
the project's version as file and product version, names and a description in
Chinese and English, and a manifest whose assembly version is the same."""
import argparse
import os
import re
import sys

from pe_resources import RT_MANIFEST, RT_VERSION, PeFile, version_info

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import exit_code, expect  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    numbers = tuple(int(n) for n in args.version.split(".")) + (0,)
    resources = PeFile(open(args.program, "rb").read()).resources()

    versions = [data for (kind, name, _), data in resources.items() if kind == RT_VERSION and name == 1]
    expect(len(versions) == 1, f"one version resource, id 1: {sorted(k for k in resources)}")
    if not versions:
        return 1
    info = version_info(versions[0])
    expect(info["fixed"] == (numbers, numbers), f"file and product version {numbers}: {info['fixed']}")
    expect(info["translations"] == [(0x0804, 1200), (0x0409, 1200)],
           f"Chinese (Simplified) and English, Unicode: {info['translations']}")
    expected = {
        "080404B0": {"ProductName": "Tavrine 中文设置工具",
                     "FileDescription": "把 Codex 切换为简体中文界面并开启模型自动发现"},
        "040904B0": {"ProductName": "Tavrine Chinese Setup",
                     "FileDescription": "Switches Codex to Simplified Chinese and turns on model discovery"},
    }
    expect(sorted(info["strings"]) == sorted(expected), f"string tables {sorted(info['strings'])}")
    for table, texts in expected.items():
        strings = info["strings"].get(table, {})
        for key, text in {**texts, "FileVersion": args.version, "ProductVersion": args.version,
                          "OriginalFilename": "tavrine-setup.exe", "InternalName": "tavrine-setup"}.items():
            expect(strings.get(key) == text, f"{table} {key} is {text!r}: {strings.get(key)!r}")

    manifests = [data for (kind, name, _), data in resources.items() if kind == RT_MANIFEST and name == 1]
    expect(len(manifests) == 1, "one manifest, id 1")
    if manifests:
        identity = re.search(rb"<assemblyIdentity[^>]*\sversion=\"([^\"]*)\"", manifests[0])
        expect(identity and identity.group(1).decode() == ".".join(map(str, numbers)),
               f"the manifest's assembly version is {numbers}: {identity and identity.group(1)}")
        expect(b"<activeCodePage" in manifests[0] and b"UTF-8" in manifests[0], "the manifest keeps the UTF-8 code page")
    return exit_code()


if __name__ == "__main__":
    sys.exit(main())
