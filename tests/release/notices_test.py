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
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import exit_code, expect, failures  # noqa: E402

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
# An archive of a Debian package that no component names (scripts/build/windows-deps.sh installs it).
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


def check_notices(notices, deps):
    expect(notices.startswith(b"\xef\xbb\xbf"), "the notices start with a UTF-8 byte-order mark")
    expect(b"\n" not in notices.replace(b"\r\n", b""), "the notices have CRLF line ends only")
    text = notices.decode("utf-8-sig")
    for name, (heading, licence, _) in COMPONENTS.items():
        entry = re.search(rf"^\d+\. {re.escape(heading)}\r\n((?:   .*\r\n)+)", text, re.M)
        expect(entry and f"   Licence: {licence}\r\n" in entry.group(1),
               f"the notices list {heading} under {licence}: {entry and entry.group(0)!r}")
        files, lines = TEXTS[name]
        for path in files:
            full = path if os.path.isabs(path) else os.path.join(deps, path)
            expect(crlf(open(full, encoding="utf-8").read()).rstrip("\r\n") in text,
                   f"the notices hold the whole of {full} ({name})")
        for line in lines:
            expect(line in text, f"the notices hold {line!r} ({name})")
    listing = text.split("\r\n=====", 1)[0]
    expect(len(re.findall(r"^\d+\. ", listing, re.M)) == len(COMPONENTS),
           f"the notices list exactly {len(COMPONENTS)} components: {listing!r}")


def check_sbom(sbom, exe, commit, version, deps):
    try:
        document = json.loads(sbom)
    except ValueError as error:
        expect(False, f"the bill of materials is JSON: {error}")
        return
    # What SPDX 2.3 requires of a document.
    expect(document.get("spdxVersion") == "SPDX-2.3", "spdxVersion is SPDX-2.3")
    expect(document.get("dataLicense") == "CC0-1.0", "dataLicense is CC0-1.0")
    expect(document.get("SPDXID") == "SPDXRef-DOCUMENT", "the document's SPDXID is SPDXRef-DOCUMENT")
    expect(isinstance(document.get("name"), str) and document["name"], "the document has a name")
    namespace = document.get("documentNamespace", "")
    expect(re.match(r"^https://[^\s#]+/[^\s#]+$", namespace), f"the namespace is a URI without '#': {namespace!r}")
    creation = document.get("creationInfo", {})
    expect(creation.get("created") == CREATED, f"created is SOURCE_DATE_EPOCH: {creation.get('created')}")
    expect(creation.get("creators") and all(re.match(r"^(Tool|Organization|Person): \S", c)
                                            for c in creation["creators"]), "the creators are named")
    packages = document.get("packages", [])
    ids = [p.get("SPDXID", "") for p in packages]
    expect(len(set(ids)) == len(ids) and all(SPDX_ID.match(i) for i in ids), f"the packages' SPDXIDs are unique: {ids}")
    expressions = []
    for package in packages:
        expect(package.get("name") and package.get("downloadLocation"), f"{package.get('SPDXID')} has a name and a downloadLocation")
        location = package.get("downloadLocation", "")
        expect(location in ("NONE", "NOASSERTION") or re.match(r"^https://\S+$", location),
               f"{package.get('SPDXID')}: downloadLocation {location!r}")
        # filesAnalyzed defaults to true, which would need a verification code and the files.
        expect(package.get("filesAnalyzed") is False, f"{package.get('SPDXID')} says filesAnalyzed false")
        for checksum in package.get("checksums", []):
            expect(checksum.get("algorithm") == "SHA256" and re.match(r"^[0-9a-f]{64}$", checksum.get("checksumValue", "")),
                   f"{package.get('SPDXID')}: checksum {checksum}")
        for field in ("licenseConcluded", "licenseDeclared"):
            if package.get(field) not in (None, "NOASSERTION", "NONE"):
                expressions.append(package[field])
    for relationship in document.get("relationships", []):
        expect(relationship.get("spdxElementId") in ids + ["SPDXRef-DOCUMENT"]
               and relationship.get("relatedSpdxElement") in ids, f"the relationship {relationship} names known elements")
    check_licences(expressions)

    by_name = {p.get("name"): p for p in packages}
    related = {}
    for r in document.get("relationships", []):
        related.setdefault((r.get("spdxElementId"), r.get("relationshipType")), []).append(r.get("relatedSpdxElement"))
    by_id = {p.get("SPDXID"): p for p in packages}
    program = by_name.get("tavrine-setup", {})
    expect(related.get(("SPDXRef-DOCUMENT", "DESCRIBES")) == [program.get("SPDXID")], "the document describes the program")
    expect(program.get("versionInfo") == version, f"the program's version is {version}: {program.get('versionInfo')}")
    expect(program.get("checksums") == [{"algorithm": "SHA256", "checksumValue": sha256(exe)}],
           "the program's SHA-256 is the exe's beside the zip")
    expect(commit in program.get("sourceInfo", ""), f"the program names its source commit {commit}")
    contained = related.get((program.get("SPDXID"), "CONTAINS"), [])
    expect(sorted(by_id[i]["name"] for i in contained if i in by_id) == sorted(COMPONENTS),
           f"the program contains exactly the components: {contained}")
    for name, (_, licence, version_source) in COMPONENTS.items():
        package = by_name.get(name, {})
        expected = dpkg_version(version_source[5:]) if version_source.startswith("dpkg:") else version_source
        expect(package.get("versionInfo") == expected and expected,
               f"{name} is version {expected!r}: {package.get('versionInfo')!r}")
        expect(package.get("licenseDeclared") == licence, f"{name} is declared {licence}: {package.get('licenseDeclared')}")
        sources = [by_id.get(i, {}) for i in related.get((package.get("SPDXID"), "GENERATED_FROM"), [])]
        expect(any(s.get("name", "").endswith(".dsc") for s in sources)
               and all(s.get("downloadLocation", "").startswith("https://deb.debian.org/debian/pool/main/")
                       and s.get("checksums") for s in sources),
               f"{name} is generated from Debian source archives with checksums: {[s.get('name') for s in sources]}")
        if name in SOURCES:
            built = {s.get("name"): s.get("checksums", [{}])[0].get("checksumValue") for s in sources}
            expect(built == {f: sha256(os.path.join(deps, "src", f)) for f in SOURCES[name]},
                   f"{name}'s source archives are those built, with their SHA-256: {built}")


def check_licences(expressions):
    """Debian's SPDX expression parser (node-spdx-expression-parse) accepts each
    expression, and no identifier in it is a deprecated one."""
    modules = "/usr/share/nodejs"
    if not shutil.which("node") or not os.path.isdir(os.path.join(modules, "spdx-expression-parse")):
        expect(False, "node and Debian's node-spdx-expression-parse are installed (apt-get install node-spdx-expression-parse)")
        return
    script = ("const parse = require('spdx-expression-parse');"
              "const deprecated = new Set(require('spdx-license-ids/deprecated'));"
              "const ids = (n) => n.license ? [n.license, n.exception].filter(Boolean) : [...ids(n.left), ...ids(n.right)];"
              "for (const e of JSON.parse(process.argv[1])) {"
              "  try { const bad = ids(parse(e)).filter((i) => deprecated.has(i));"
              "        console.log(bad.length ? `deprecated ${bad} in ${e}` : `ok ${e}`); }"
              "  catch (error) { console.log(`invalid ${e}: ${error.message}`); } }")
    checked = run("node", "-e", script, json.dumps(expressions), env=dict(os.environ, NODE_PATH=modules))
    results = checked.stdout.splitlines()
    expect(checked.returncode == 0 and len(results) == len(expressions) and all(r.startswith("ok ") for r in results),
           f"the SPDX parser accepts every licence expression: {results} {checked.stderr}")


def main():
    parser = argparse.ArgumentParser()
    for option in ("root", "work", "program", "deps", "version"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    env = dict(os.environ, SOURCE_DATE_EPOCH=EPOCH)
    dist = os.path.join(args.work, "dist")
    built = run("bash", os.path.join(args.root, "scripts", "package-release.sh"), "--test-package",
                "--exe", args.program, "--output", dist, env=env)
    expect(built.returncode == 0, f"the test package is built: {built.stderr}")
    if failures:
        return 1
    commit = run("git", "-C", args.root, "rev-parse", "HEAD").stdout.strip()
    exe = os.path.join(dist, "tavrine-setup.exe")
    with zipfile.ZipFile(os.path.join(dist, "tavrine-setup-windows-x64-test.zip")) as archive:
        notices = archive.read(NOTICES)
        readme = archive.read("使用说明.txt").decode("utf-8-sig")
    expect("第三方软件的名称、版本与许可证全文见同一文件夹中的 THIRD-PARTY-NOTICES.txt。" in readme,
           "the read-me names the notices")
    check_notices(notices, args.deps)
    check_sbom(open(os.path.join(dist, "tavrine-setup.spdx.json"), encoding="utf-8").read(), exe, commit,
               args.version, args.deps)
    checked = run("sha256sum", "-c", "SHA256SUMS", cwd=dist)
    expect(checked.returncode == 0 and "tavrine-setup.spdx.json: OK" in checked.stdout,
           f"SHA256SUMS lists the bill of materials: {checked.stdout}")

    # The components follow the link: the map is altered, the rest stays.
    link_map = open(os.path.splitext(args.program)[0] + ".map", encoding="utf-8", errors="replace").read()
    stray = os.path.join(args.work, "stray.o")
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
        folder = os.path.join(args.work, re.sub(r"\W+", "-", what))
        os.makedirs(folder)
        with open(os.path.join(folder, "link.map"), "w", encoding="utf-8") as file:
            file.write(text)
        link_dir = os.path.splitext(args.program)[0] + ".map-dir"  # where the link ran, named by the build
        if os.path.exists(link_dir):
            shutil.copyfile(link_dir, os.path.join(folder, "link.map-dir"))
        outputs = [os.path.join(folder, NOTICES), os.path.join(folder, "sbom.json")]
        done = run(sys.executable, os.path.join(args.root, "scripts", "release", "notices.py"),
                   "--map", os.path.join(folder, "link.map"), "--exe", exe, "--version", args.version,
                   "--commit", commit, "--notices", outputs[0], "--sbom", outputs[1], env=env)
        if refusal:
            expect(done.returncode != 0 and refusal in done.stderr and not any(map(os.path.exists, outputs)),
                   f"a map {what} is refused, naming the file: {done.returncode} {done.stderr}")
        else:
            expect(done.returncode == 0, f"a map {what} is accepted: {done.stderr}")
            if done.returncode == 0:
                text = open(outputs[0], encoding="utf-8-sig").read()
                names = [p["name"] for p in json.load(open(outputs[1]))["packages"]]
                expect("Snappy 1.1.9" not in text and "LevelDB 1.23" in text and "Snappy" not in names
                       and "LevelDB" in names, f"notices and bill of materials {what} leave Snappy out: {names}")
    return exit_code()


if __name__ == "__main__":
    sys.exit(main())
