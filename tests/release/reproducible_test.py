#!/usr/bin/env python3
"""Two release builds of one commit give the same bytes: scripts/package-release.sh
builds tavrine-setup.exe twice from scratch, in different folders (one with
Chinese characters in its path), at different times, with different TMPDIR,
umask and locale, and the exe, the zip (with its third-party notices), the
bill of materials and SHA256SUMS come out byte-identical.
Both builds share one folder of cross-built dependencies, whose libraries are
checked separately for build paths. The exe's link time and the zip's entry
times and the bill of materials' creation time are the commit's time, and no
build path, home, user or host name is in the exe, nor a build path in the
notices or the bill of materials."""
import argparse
import datetime
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import unittest
import zipfile

ARGS = None
OUTPUTS = ("tavrine-setup.exe", "tavrine-setup-windows-x64-test.zip", "tavrine-setup.spdx.json", "SHA256SUMS")


def read(path):
    with open(path, "rb") as file:
        return file.read()


class TwoBuildsOfOneCommit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(ARGS.work, ignore_errors=True)
        cls.commit_time = int(subprocess.run(["git", "-C", ARGS.root, "log", "-1", "--format=%ct"],
                                             capture_output=True, text=True, check=True).stdout)
        builds = [
            (os.path.join(ARGS.work, "first"), "022", {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "TZ": "UTC"}),
            (os.path.join(ARGS.work, "第二 build"), "077", {"LANG": "POSIX", "LC_ALL": "POSIX", "TZ": "Asia/Shanghai"}),
        ]
        cls.dists, cls.logs = [], []
        for folder, umask, locale in builds:
            temporary = os.path.join(folder, "tmp")
            os.makedirs(temporary)
            env = {k: v for k, v in os.environ.items()
                   if k not in ("SOURCE_DATE_EPOCH", "LANGUAGE") and not k.startswith("LC_")}
            env.update(locale, TMPDIR=temporary)
            done = subprocess.run(["bash", "-c", f'umask {umask} && exec "$0" "$@"',
                                   os.path.join(ARGS.root, "scripts", "package-release.sh"), "--test-package",
                                   "--build-dir", os.path.join(folder, "build"), "--deps", ARGS.deps,
                                   "--output", os.path.join(folder, "dist")], env=env, capture_output=True, text=True)
            if done.returncode != 0:
                raise AssertionError(f"the build in {folder} failed: {done.stderr[-3000:]}")
            cls.dists.append(os.path.join(folder, "dist"))
            cls.logs.append(done.stderr)
        cls.exe = read(os.path.join(cls.dists[0], "tavrine-setup.exe"))
        cls.sbom = read(os.path.join(cls.dists[0], "tavrine-setup.spdx.json"))
        cls.notices = []
        for dist in cls.dists:
            with zipfile.ZipFile(os.path.join(dist, "tavrine-setup-windows-x64-test.zip")) as archive:
                names = archive.namelist()
                cls.notices.append(archive.read("THIRD-PARTY-NOTICES.txt") if "THIRD-PARTY-NOTICES.txt" in names
                                   else b"")
        # What must not be in the program; names shorter than 4 characters would match by chance.
        cls.paths = [ARGS.root, ARGS.work, ARGS.deps, os.path.realpath(ARGS.deps)]
        cls.leaks = cls.paths + [os.path.expanduser("~")] + [
            name for name in (os.environ.get("USER"), os.environ.get("LOGNAME"), socket.gethostname())
            if name and len(name) >= 4]

    def assertNotFound(self, text, data):
        at = data.find(text.encode())
        self.assertEqual(at, -1, f"{text!r} is at byte {at}: {data[max(at - 40, 0):at + len(text) + 40]!r}")

    def test_the_script_prints_the_sha256_sums(self):
        for log in self.logs:
            self.assertIn("tavrine-setup.exe", log)
            self.assertIn("SHA256SUMS", log)

    def test_every_output_is_byte_identical(self):
        for name in OUTPUTS:
            with self.subTest(name=name):
                first, second = (read(os.path.join(dist, name)) for dist in self.dists)
                self.assertTrue(first == second, f"{name} differs between the builds")
        self.assertTrue(self.notices[0], "the zip holds THIRD-PARTY-NOTICES.txt")
        self.assertTrue(self.notices[0] == self.notices[1], "THIRD-PARTY-NOTICES.txt differs between the builds")

    def test_every_time_is_the_commits(self):
        created = json.loads(self.sbom)["creationInfo"]["created"]
        self.assertEqual(created, datetime.datetime.fromtimestamp(self.commit_time, datetime.timezone.utc)
                         .strftime("%Y-%m-%dT%H:%M:%SZ"), "the bill of materials' creation time")
        pe = struct.unpack_from("<I", self.exe, 0x3C)[0]
        self.assertEqual(struct.unpack_from("<I", self.exe, pe + 8)[0], self.commit_time, "the PE header's time")
        # Zip times count seconds in twos.
        commit_date = datetime.datetime.fromtimestamp(self.commit_time - self.commit_time % 2,
                                                      datetime.timezone.utc).timetuple()[:6]
        with zipfile.ZipFile(os.path.join(self.dists[0], "tavrine-setup-windows-x64-test.zip")) as archive:
            for info in archive.infolist():
                with self.subTest(entry=info.filename):
                    self.assertEqual(info.date_time, commit_date)

    def test_no_build_path_home_user_or_host_name_is_in_the_exe(self):
        for text in self.leaks:
            with self.subTest(text=text):
                self.assertNotFound(text, self.exe)

    def test_no_build_path_is_in_the_notices_or_the_bill_of_materials(self):
        # They quote licence texts, where short names may occur: only paths are looked for.
        for text in self.paths:
            for name, data in (("notices", self.notices[0]), ("bill of materials", self.sbom)):
                with self.subTest(text=text, file=name):
                    self.assertNotFound(text, data)

    def test_the_dependencies_hold_no_path_of_their_build_folder(self):
        deps = os.path.realpath(ARGS.deps)
        for library in ("libleveldb.a", "libsnappy.a"):
            with self.subTest(library=library):
                self.assertNotFound(deps, read(os.path.join(deps, "prefix", "lib", library)))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("root", "work", "deps"):
        parser.add_argument("--" + option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
