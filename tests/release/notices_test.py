#!/usr/bin/env python3
"""What the release says it contains: scripts/package-release.sh puts
THIRD-PARTY-NOTICES.txt into the zip and tavrine-setup.spdx.json beside it.
The notices hold, for every component that the exe links, its version, its
licence and the whole licence texts with their copyright lines, read here from
the sources that were built and the Debian packages that the link used. The
list of components follows the linker's map: a map without Snappy gives notices
without it, and a map that links a file that no component claims is refused.
The bill of materials is SPDX 2.3 with every field that SPDX requires of a
document and of a package, licences that Debian's SPDX expression parser
accepts, and the versions and source checksums that were built. No SPDX
document validator can be had from Debian or npm here: the document's
structure is checked by this test itself."""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import unittest
import zipfile

EPOCH = "1700000000"
CREATED = "2023-11-14T22:13:20Z"
NOTICES = "THIRD-PARTY-NOTICES.txt"
GCC = "GCC runtime libraries (libgcc, libstdc++)"
# Component -> (heading, licence, Debian package whose version it has, or its own version).
COMPONENTS = {
    "LevelDB": ("LevelDB 1.23", "BSD-3-Clause", "1.23-4"),
    "Snappy": ("Snappy 1.1.9", "BSD-3-Clause", "1.1.9-3"),
    "winpthreads": ("winpthreads 10.0.0", "MIT AND BSD-3-Clause", "dpkg:mingw-w64-x86-64-dev"),
    "mingw-w64 runtime": ("mingw-w64 runtime 10.0.0", "ZPL-2.1", "dpkg:mingw-w64-x86-64-dev"),
    GCC: (f"{GCC} 12.2.0", "GPL-3.0-or-later WITH GCC-exception-3.1", "dpkg:g++-mingw-w64-x86-64-posix"),
}
# Component -> its licence files and copyright lines that the notices must carry.
TEXTS = {
    "LevelDB": (["src/leveldb-1.23/debian/copyright", "src/leveldb-1.23/LICENSE"],
                ["Copyright (c) 2011 The LevelDB Authors. All rights reserved.",
                 "Copyright: 2011-2012 The LevelDB Authors"]),
    "Snappy": (["src/snappy-1.1.9/debian/copyright", "src/snappy-1.1.9/COPYING"],
               ["Copyright 2011, Google Inc.", "Copyright: 2005-     Google Inc. <opensource@google.com>"]),
    "winpthreads": (["/usr/share/doc/mingw-w64-x86-64-dev/copyright"],
                    ["Files: mingw-w64-libraries/winpthreads/*\r\nCopyright: 2011-2016 mingw-w64 project\r\n"
                     "License: expat", "Copyright: 2010 Lockless Inc."]),
    "mingw-w64 runtime": (["/usr/share/doc/mingw-w64-x86-64-dev/copyright"],
                          ["Files: *\r\nCopyright: 2009-2016 the mingw-w64 project\r\nLicense: ZPL-2.1"]),
    GCC: (["/usr/share/doc/gcc-mingw-w64-x86-64-posix/copyright", "/usr/share/common-licenses/GPL-3"],
          ["GCC RUNTIME LIBRARY EXCEPTION", "Copyright (C) 2009 Free Software Foundation, Inc. <http://fsf.org/>",
           "GNU GENERAL PUBLIC LICENSE\r\n                       Version 3, 29 June 2007"]),
}
SOURCES = {  # the source archives of the components built here
    "LevelDB": ["leveldb_1.23-4.debian.tar.xz", "leveldb_1.23-4.dsc", "leveldb_1.23.orig.tar.gz"],
    "Snappy": ["snappy_1.1.9-3.debian.tar.xz", "snappy_1.1.9-3.dsc", "snappy_1.1.9.orig.tar.gz"],
}
# An archive of a Debian package that no component names (scripts/cross/windows-deps.sh installs it).
FOREIGN_DEBIAN_ARCHIVE = "/usr/lib/x86_64-linux-gnu/libleveldb.a"
SPDX_ID = re.compile(r"^SPDXRef-[A-Za-z0-9.-]+$")


def sha256(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def run(*command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def dpkg_version(package):
    return run("dpkg-query", "-W", "-f=${Version}", package).stdout


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n")


ARGS = None


class ReleaseContents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(ARGS.work, ignore_errors=True)
        os.makedirs(ARGS.work)
        cls.env = dict(os.environ, SOURCE_DATE_EPOCH=EPOCH)
        cls.dist = os.path.join(ARGS.work, "dist")
        built = run("bash", os.path.join(ARGS.root, "scripts", "package-release.sh"), "--test-package",
                    "--exe", ARGS.program, "--output", cls.dist, env=cls.env)
        if built.returncode != 0:
            raise AssertionError(f"the test package is not built: {built.stderr}")
        cls.commit = run("git", "-C", ARGS.root, "rev-parse", "HEAD").stdout.strip()
        cls.exe = os.path.join(cls.dist, "tavrine-setup.exe")
        with zipfile.ZipFile(os.path.join(cls.dist, "tavrine-setup-windows-x64-test.zip")) as archive:
            cls.notices = archive.read(NOTICES)
            cls.readme = archive.read("使用说明.txt").decode("utf-8-sig")
        with open(os.path.join(cls.dist, "tavrine-setup.spdx.json"), encoding="utf-8") as sbom:
            cls.document = json.load(sbom)
        cls.packages = cls.document.get("packages", [])
        cls.ids = [p.get("SPDXID", "") for p in cls.packages]
        cls.related = {}
        for r in cls.document.get("relationships", []):
            cls.related.setdefault((r.get("spdxElementId"), r.get("relationshipType")), []).append(
                r.get("relatedSpdxElement"))

    def test_the_readme_names_the_notices(self):
        self.assertIn("第三方软件的名称、版本与许可证全文见同一文件夹中的 THIRD-PARTY-NOTICES.txt。", self.readme)

    def test_notices_are_utf8_with_a_byte_order_mark_and_crlf(self):
        self.assertTrue(self.notices.startswith(b"\xef\xbb\xbf"), self.notices[:20])
        at = self.notices.replace(b"\r\n", b"").find(b"\n")
        self.assertEqual(at, -1, "a line feed without a carriage return")

    def test_notices_list_each_component_with_its_licence_texts_and_copyright_lines(self):
        text = self.notices.decode("utf-8-sig")
        for name, (heading, licence, _) in COMPONENTS.items():
            with self.subTest(component=name):
                entry = re.search(rf"^\d+\. {re.escape(heading)}\r\n((?:   .*\r\n)+)", text, re.M)
                self.assertIsNotNone(entry, f"no entry headed {heading!r}")
                self.assertIn(f"   Licence: {licence}\r\n", entry.group(1), entry.group(0))
                files, lines = TEXTS[name]
                for path in files:
                    full = path if os.path.isabs(path) else os.path.join(ARGS.deps, path)
                    with open(full, encoding="utf-8") as source:
                        whole = crlf(source.read()).rstrip("\r\n")
                    self.assertTrue(whole in text, f"the notices do not hold the whole of {full}")
                for line in lines:
                    self.assertTrue(line in text, f"the notices do not hold {line!r}")
        listing = text.split("\r\n=====", 1)[0]
        self.assertEqual(len(re.findall(r"^\d+\. ", listing, re.M)), len(COMPONENTS),
                         f"the notices list exactly the components: {listing!r}")

    def test_the_document_has_what_spdx_requires(self):
        document = self.document
        self.assertEqual(document.get("spdxVersion"), "SPDX-2.3")
        self.assertEqual(document.get("dataLicense"), "CC0-1.0")
        self.assertEqual(document.get("SPDXID"), "SPDXRef-DOCUMENT")
        self.assertTrue(isinstance(document.get("name"), str) and document["name"], "the document has a name")
        namespace = document.get("documentNamespace", "")
        self.assertRegex(namespace, r"^https://[^\s#]+/[^\s#]+$", "the namespace is a URI without '#'")
        creation = document.get("creationInfo", {})
        self.assertEqual(creation.get("created"), CREATED, "created is SOURCE_DATE_EPOCH")
        self.assertTrue(creation.get("creators"), "the creators are named")
        for creator in creation["creators"]:
            self.assertRegex(creator, r"^(Tool|Organization|Person): \S")

    def test_every_package_has_what_spdx_requires(self):
        self.assertEqual(len(set(self.ids)), len(self.ids), f"the packages' SPDXIDs are unique: {self.ids}")
        for package in self.packages:
            with self.subTest(package=package.get("SPDXID")):
                self.assertRegex(package.get("SPDXID", ""), SPDX_ID)
                self.assertTrue(package.get("name"), "a name")
                location = package.get("downloadLocation", "")
                self.assertTrue(location in ("NONE", "NOASSERTION") or re.match(r"^https://\S+$", location),
                                f"downloadLocation {location!r}")
                # filesAnalyzed defaults to true, which would need a verification code and the files.
                self.assertIs(package.get("filesAnalyzed"), False)
                for checksum in package.get("checksums", []):
                    self.assertEqual(checksum.get("algorithm"), "SHA256", checksum)
                    self.assertRegex(checksum.get("checksumValue", ""), r"^[0-9a-f]{64}$")
        for relationship in self.document.get("relationships", []):
            with self.subTest(relationship=relationship):
                self.assertIn(relationship.get("spdxElementId"), self.ids + ["SPDXRef-DOCUMENT"])
                self.assertIn(relationship.get("relatedSpdxElement"), self.ids)

    def test_debians_spdx_parser_accepts_every_licence_and_none_is_deprecated(self):
        expressions = [package[field] for package in self.packages for field in ("licenseConcluded", "licenseDeclared")
                       if package.get(field) not in (None, "NOASSERTION", "NONE")]
        modules = "/usr/share/nodejs"
        self.assertTrue(shutil.which("node") and os.path.isdir(os.path.join(modules, "spdx-expression-parse")),
                        "node and Debian's node-spdx-expression-parse are installed "
                        "(apt-get install node-spdx-expression-parse)")
        script = ("const parse = require('spdx-expression-parse');"
                  "const deprecated = new Set(require('spdx-license-ids/deprecated'));"
                  "const ids = (n) => n.license ? [n.license, n.exception].filter(Boolean)"
                  " : [...ids(n.left), ...ids(n.right)];"
                  "for (const e of JSON.parse(process.argv[1])) {"
                  "  try { const bad = ids(parse(e)).filter((i) => deprecated.has(i));"
                  "        console.log(bad.length ? `deprecated ${bad} in ${e}` : `ok ${e}`); }"
                  "  catch (error) { console.log(`invalid ${e}: ${error.message}`); } }")
        checked = run("node", "-e", script, json.dumps(expressions), env=dict(os.environ, NODE_PATH=modules))
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertEqual(checked.stdout.splitlines(), [f"ok {e}" for e in expressions])

    def test_the_program_is_the_exe_that_ships_and_contains_exactly_the_components(self):
        by_id = {p.get("SPDXID"): p for p in self.packages}
        program = {p.get("name"): p for p in self.packages}.get("tavrine-setup", {})
        self.assertEqual(self.related.get(("SPDXRef-DOCUMENT", "DESCRIBES")), [program.get("SPDXID")],
                         "the document describes the program")
        self.assertEqual(program.get("versionInfo"), ARGS.version)
        self.assertEqual(program.get("checksums"), [{"algorithm": "SHA256", "checksumValue": sha256(self.exe)}],
                         "the program's SHA-256 is the exe's beside the zip")
        self.assertIn(self.commit, program.get("sourceInfo", ""), "the program names its source commit")
        contained = self.related.get((program.get("SPDXID"), "CONTAINS"), [])
        self.assertEqual(sorted(by_id[i]["name"] for i in contained if i in by_id), sorted(COMPONENTS))

    def test_each_component_has_its_version_licence_and_debian_source_archives(self):
        by_id = {p.get("SPDXID"): p for p in self.packages}
        by_name = {p.get("name"): p for p in self.packages}
        for name, (_, licence, version_source) in COMPONENTS.items():
            with self.subTest(component=name):
                package = by_name.get(name, {})
                expected = dpkg_version(version_source[5:]) if version_source.startswith("dpkg:") else version_source
                self.assertTrue(expected, f"a version for {name}")
                self.assertEqual(package.get("versionInfo"), expected)
                self.assertEqual(package.get("licenseDeclared"), licence)
                sources = [by_id.get(i, {}) for i in self.related.get((package.get("SPDXID"), "GENERATED_FROM"), [])]
                names = [s.get("name") for s in sources]
                self.assertTrue(any(n.endswith(".dsc") for n in names if n), f"generated from a .dsc: {names}")
                for source in sources:
                    self.assertTrue(source.get("downloadLocation", "").startswith(
                        "https://deb.debian.org/debian/pool/main/") and source.get("checksums"),
                        f"a Debian source archive with checksums: {source}")
                if name in SOURCES:
                    built = {s.get("name"): s.get("checksums", [{}])[0].get("checksumValue") for s in sources}
                    self.assertEqual(built, {f: sha256(os.path.join(ARGS.deps, "src", f)) for f in SOURCES[name]},
                                     "the source archives are those built, with their SHA-256")

    def test_sha256sums_lists_the_bill_of_materials(self):
        checked = run("sha256sum", "-c", "SHA256SUMS", cwd=self.dist)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertIn("tavrine-setup.spdx.json: OK", checked.stdout)

    def test_the_components_follow_the_link_map(self):
        """The map is altered, the rest stays: a component left out of the link
        is left out of the notices, and a linked file that no component claims
        is refused, naming the file, with nothing written."""
        with open(os.path.splitext(ARGS.program)[0] + ".map", encoding="utf-8", errors="replace") as read:
            link_map = read.read()
        stray = os.path.join(ARGS.work, "stray.o")
        open(stray, "wb").close()
        members = "Archive member included to satisfy reference by file (symbol)\n\n"
        referrer = "                              CMakeFiles/tavrine-setup.dir/main.cpp.obj (symbol)\n"
        without_snappy = "".join(line for line in link_map.splitlines(True)
                                 if not re.match(r"^(LOAD )?\S.*/libsnappy\.a", line))
        cases = [
            ("without Snappy", without_snappy, None),
            ("with a Debian package's archive that no component names",
             link_map.replace(members, f"{members}{FOREIGN_DEBIAN_ARCHIVE}(db_impl.cc.o)\n{referrer}"),
             f"{FOREIGN_DEBIAN_ARCHIVE} (package libleveldb-dev), which no component claims"),
            ("with an object from nowhere", link_map.replace("\nLinker script and memory map\n",
                                                             f"\nLinker script and memory map\nLOAD {stray}\n"),
             f"{stray} (neither this build's"),
            ("with a library of the build that is not ours",
             link_map.replace(members, f"{members}_deps/zlib/libz.a(inflate.c.obj)\n{referrer}"),
             "_deps/zlib/libz.a (a file of the build that is not one of its own objects or libraries)"),
        ]
        for what, text, refusal in cases:
            with self.subTest(map=what):
                self.assertNotEqual(text, link_map, "the case changes the map")
                folder = os.path.join(ARGS.work, re.sub(r"\W+", "-", what))
                os.makedirs(folder)
                with open(os.path.join(folder, "link.map"), "w", encoding="utf-8") as file:
                    file.write(text)
                link_dir = os.path.splitext(ARGS.program)[0] + ".map-dir"  # where the link ran, named by the build
                if os.path.exists(link_dir):
                    shutil.copyfile(link_dir, os.path.join(folder, "link.map-dir"))
                outputs = [os.path.join(folder, NOTICES), os.path.join(folder, "sbom.json")]
                done = run(sys.executable, os.path.join(ARGS.root, "scripts", "release", "notices.py"),
                           "--map", os.path.join(folder, "link.map"), "--exe", self.exe, "--version", ARGS.version,
                           "--commit", self.commit, "--notices", outputs[0], "--sbom", outputs[1], env=self.env)
                if refusal:
                    self.assertNotEqual(done.returncode, 0, done.stderr)
                    self.assertIn(refusal, done.stderr)
                    self.assertEqual([o for o in outputs if os.path.exists(o)], [], "nothing is written")
                    continue
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(outputs[0], encoding="utf-8-sig") as written:
                    notices = written.read()
                with open(outputs[1]) as written:
                    names = [p["name"] for p in json.load(written)["packages"]]
                self.assertFalse("Snappy 1.1.9" in notices, "the notices name Snappy")
                self.assertTrue("LevelDB 1.23" in notices, "the notices do not name LevelDB")
                self.assertNotIn("Snappy", names)
                self.assertIn("LevelDB", names)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("root", "work", "program", "deps", "version"):
        parser.add_argument("--" + option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
