#!/usr/bin/env python3
"""The third-party notices and the software bill of materials of a release,
from what the link of tavrine-setup.exe used.

MAP is the linker's map of the exe (tavrine-setup.map beside it, which the
CMake build writes). Every object and every archive that the link took a
member from is traced to where it came from: this build (left out), the
prefix of cross-built dependencies that scripts/cross/windows-deps.sh made (its
Debian source packages, under DEPS/src), or a Debian package of the machine
(dpkg names it). COMPONENTS below says which component each of those is and
under which licence; a linked file that no entry claims stops the script, so
that a library added to the link cannot go out unnamed.

The notices (UTF-8 with a byte-order mark, CRLF) list each component with the
version built, its home and its licence, followed by the licence texts and
copyright lines as the sources carry them: debian/copyright and the upstream
licence file of a source package built here, /usr/share/doc/PACKAGE/copyright
of a Debian package that the link used (and a text of /usr/share/common-licenses
that it names for the component's licence).

The SBOM is an SPDX 2.3 JSON document: the program (version, source commit,
the exe's SHA-256), each component (Debian version, licence, origin) and each
source archive that it was built from (its address and SHA-256), with the
program CONTAINS component and component GENERATED_FROM archive relationships.
Source archives come from Debian's source index that scripts/cross/windows-deps.sh
keeps under DEPS/apt; the archives that were downloaded and built are checked
against it. Its creation time is SOURCE_DATE_EPOCH and its namespace is derived
from its content: two runs on the same inputs give the same bytes."""
import argparse
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.parse
from dataclasses import dataclass, field

NOTICES_NAME = "THIRD-PARTY-NOTICES.txt"


@dataclass(frozen=True)
class Component:
    name: str
    licence: str  # an SPDX licence expression
    built: str = ""  # a Debian source package cross-built into the dependencies' prefix
    debian: tuple = ()  # or the Debian packages whose files the link takes
    libraries: tuple = ()  # the linked file names it claims (empty: every other file of those packages)
    upstream_texts: tuple = ()  # licence files of the built source, besides debian/copyright
    purpose: str = "LIBRARY"


COMPONENTS = (
    Component("LevelDB", "BSD-3-Clause", built="leveldb", libraries=("libleveldb.a",), upstream_texts=("LICENSE",)),
    Component("Snappy", "BSD-3-Clause", built="snappy", libraries=("libsnappy.a",), upstream_texts=("COPYING",)),
    Component("winpthreads", "MIT AND BSD-3-Clause", debian=("mingw-w64-x86-64-dev",),
              libraries=("libwinpthread.a", "libpthread.a")),
    Component("mingw-w64 runtime", "ZPL-2.1", debian=("mingw-w64-x86-64-dev",)),
    Component("GCC runtime libraries (libgcc, libstdc++)", "GPL-3.0-or-later WITH GCC-exception-3.1",
              debian=("gcc-mingw-w64-x86-64-posix", "g++-mingw-w64-x86-64-posix")),
)

# What a licence text must say for a component to be declared under that
# licence (compared with runs of white space as one space).
LICENCE_EVIDENCE = {
    "BSD-3-Clause": ("Redistributions in binary form must reproduce the above copyright notice",
                     "Neither the name of"),
    "MIT": ("Permission is hereby granted, free of charge",),
    "ZPL-2.1": ("License: ZPL-2.1",),
    "GPL-3.0-or-later": ("GNU GENERAL PUBLIC LICENSE Version 3, 29 June 2007", "any later version"),
    "GCC-exception-3.1": ("GCC RUNTIME LIBRARY EXCEPTION Version 3.1, 31 March 2009",),
}
# Licences whose full text Debian keeps once in /usr/share/common-licenses,
# where a copyright file refers to it.
COMMON_LICENCES = {"GPL-3.0-or-later": "GPL-3", "GPL-3.0-only": "GPL-3", "GPL-2.0-or-later": "GPL-2",
                   "GPL-2.0-only": "GPL-2", "LGPL-2.1-or-later": "LGPL-2.1", "LGPL-2.1-only": "LGPL-2.1",
                   "LGPL-3.0-or-later": "LGPL-3", "LGPL-3.0-only": "LGPL-3", "Apache-2.0": "Apache-2.0",
                   "MPL-2.0": "MPL-2.0"}
COMMON_LICENCES_DIR = "/usr/share/common-licenses"
STAMP = ".tavrine-deps-stamp"
# The headings of the sections of a GNU ld map.
MAP_HEADINGS = ("Allocating common symbols", "Discarded input sections", "Memory Configuration",
                "Linker script and memory map")


class Refusal(Exception):
    pass


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def upstream_version(version):
    """A Debian version without its epoch and Debian revision."""
    version = version.split(":", 1)[-1]
    return version.rsplit("-", 1)[0] if "-" in version else version


def purl_part(text):
    """A package name or version as a purl writes it (percent-encoded: '+' is %2B)."""
    return urllib.parse.quote(text, safe=".-_~")


def linked_files(map_text):
    """The files that the link used, in the map's order: every object it
    loaded and every archive that it took a member from."""
    archives, objects = [], []
    section = ""
    for line in map_text.splitlines():
        if line in MAP_HEADINGS or line.startswith("Archive member included"):
            section = line
            continue
        if section.startswith("Archive member included") and line and not line[0].isspace():
            match = re.match(r"^(.+?\.(?:a|lib))\([^()]*\)(?:\s|$)", line)
            if match and match.group(1) not in archives:
                archives.append(match.group(1))
        elif section == "Linker script and memory map" and line.startswith("LOAD "):
            path = line[5:].strip()
            if path in ("dll stuff", "linker stubs"):  # the linker's own sections, not files
                continue
            if not path.endswith((".a", ".lib")) and path not in objects:
                objects.append(path)
    if not archives and not objects:
        raise Refusal("the link map names no linked file (is it a GNU ld map?)")
    return objects + archives


def own_file(path):
    """An object or library of this build: CMake names files of its build tree
    relatively, a target's objects (and the archive of them that it links on
    Windows) under CMakeFiles/<target>.dir, our libraries as libtavrine_*.a."""
    if re.search(r"(^|/)CMakeFiles/[^/]+\.dir/", path.replace("\\", "/")):
        return True
    name = os.path.basename(path)
    return name.startswith("libtavrine_") and name.endswith(".a")


def deps_prefix(path):
    """The prefix of cross-built dependencies that holds path, if any."""
    folder = os.path.dirname(path)
    while folder not in ("/", ""):
        if os.path.isfile(os.path.join(folder, STAMP)):
            return folder
        folder = os.path.dirname(folder)
    return None


def dpkg_owners(paths):
    """Debian package of each path that dpkg knows."""
    owners = {}
    if not paths:
        return owners
    done = subprocess.run(["dpkg-query", "-S", *paths], capture_output=True, text=True)
    for line in done.stdout.splitlines():
        packages, _, path = line.partition(": ")
        if path in paths and "," not in packages and not packages.startswith("diversion"):
            owners[path] = packages.split(":")[0]
    return owners


def dpkg_fields(package):
    fields = ("Package", "Version", "source:Package", "source:Version", "Built-Using", "Homepage", "Status")
    done = subprocess.run(["dpkg-query", "-W", "-f=" + "\\t".join("${%s}" % f for f in fields), package],
                          capture_output=True, text=True)
    values = done.stdout.split("\t")
    if done.returncode != 0 or len(values) != len(fields) or "install ok installed" not in values[-1]:
        raise Refusal(f"the Debian package {package} is not installed")
    return dict(zip(fields, values))


def link_folder(map_path):
    """The folder that the link ran in, which relative paths of the map start
    from: named beside the map by the build (<map>-dir), else the map's own."""
    try:
        with open(map_path + "-dir", encoding="utf-8") as named:
            return named.read().strip()
    except OSError:
        return os.path.dirname(os.path.abspath(map_path))


@dataclass
class Linked:
    """What the link took of one component: the files, and where they came
    from (the dependencies' prefix, or Debian packages)."""
    files: list = field(default_factory=list)
    prefix: str = None
    packages: list = field(default_factory=list)


def origin(path, located, resolved, owners):
    """Where a linked file that is not this build's comes from, as
    (components that may claim it, {"prefix": ...} or {"package": ...}); None
    for one of this build's own files; a Refusal's reason as a string when
    it comes from nowhere known."""
    name = os.path.basename(path)
    prefix = deps_prefix(resolved)
    if prefix:
        return [c for c in COMPONENTS if c.built and name in c.libraries], {"prefix": prefix}
    if not os.path.isabs(path):
        return f"{path} (a file of the build that is not one of its own objects or libraries)"
    package = owners.get(os.path.normpath(located)) or owners.get(resolved)
    if package is None:
        if own_file(path):
            return None
        return f"{path} (neither this build's, the dependencies' prefix's nor a Debian package's)"
    candidates = [c for c in COMPONENTS if package in c.debian]
    matches = [c for c in candidates if name in c.libraries] or [c for c in candidates if not c.libraries]
    return matches, {"package": package}


def assign(files, link_dir):
    """[(component, Linked)] for the components that the link took files of, in COMPONENTS' order."""
    found, unclaimed = {}, []
    # Our own objects and libraries aside, every file as a path from the root.
    located = {f: f if os.path.isabs(f) else os.path.normpath(os.path.join(link_dir, f))
               for f in files if os.path.isabs(f) or not own_file(f)}
    resolved = {f: os.path.realpath(p) for f, p in located.items()}
    owners = dpkg_owners(sorted({os.path.normpath(p) for p in located.values()} | set(resolved.values())))
    for path in files:
        if path not in located:
            continue
        came = origin(path, located[path], resolved[path], owners)
        if came is None:
            continue
        if isinstance(came, str):
            unclaimed.append(came)
            continue
        matches, where = came
        if not matches:
            unclaimed.append(f"{path} ({', '.join(f'{k} {v}' for k, v in where.items())}), which no component claims")
            continue
        entry = found.setdefault(matches[0], Linked())
        entry.files.append(os.path.basename(path))
        if "prefix" in where:
            if entry.prefix not in (None, where["prefix"]):
                raise Refusal(f"{matches[0].name} is linked from two prefixes: {entry.prefix} and {where['prefix']}")
            entry.prefix = where["prefix"]
        elif where["package"] not in entry.packages:
            entry.packages.append(where["package"])
    if unclaimed:
        raise Refusal("the exe links files that no entry of COMPONENTS in scripts/release/notices.py names "
                      "(add the component, its licence and its notices):\n  " + "\n  ".join(unclaimed))
    return [(c, found[c]) for c in COMPONENTS if c in found]


def dsc_fields(text):
    """The fields of a Debian control paragraph (a .dsc or a Sources entry)."""
    fields, key = {}, None
    for line in text.splitlines():
        if line.startswith("-----BEGIN PGP SIGNATURE"):
            break
        if line.startswith(("-----BEGIN PGP SIGNED", "Hash:")):
            continue
        if line[:1] in (" ", "\t") and key:
            fields[key] += "\n" + line.strip()
        elif ":" in line:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def checksum_list(field):
    return {parts[2]: parts[0] for parts in (line.split() for line in field.splitlines()) if len(parts) == 3}


class SourceIndex:
    """Debian's source index that scripts/cross/windows-deps.sh keeps in DEPS/apt, read without writing there."""

    def __init__(self, deps):
        self.apt = os.path.join(deps, "apt")
        sources = os.path.join(self.apt, "sources.list")
        if not os.path.isfile(sources):
            raise Refusal(f"{sources} is missing: run scripts/cross/windows-deps.sh --deps {deps}")
        match = re.search(r"^deb-src\s+(?:\[[^\]]*\]\s+)?(\S+)", open(sources).read(), re.M)
        if not match:
            raise Refusal(f"{sources} names no deb-src mirror")
        self.mirror = match.group(1).rstrip("/").replace("http://", "https://", 1)
        self.cache = {}

    def entry(self, name, version):
        if name not in self.cache:
            with tempfile.TemporaryDirectory() as cache:
                done = subprocess.run(
                    ["apt-cache", "showsrc", "--only-source", "-o", f"Dir::Etc::sourcelist={self.apt}/sources.list",
                     "-o", "Dir::Etc::sourceparts=-", "-o", f"Dir::State::Lists={self.apt}/lists",
                     "-o", f"Dir::Cache={cache}", "-o", "Dir::Cache::pkgcache=", "-o", "Dir::Cache::srcpkgcache=",
                     "-o", "Dir::State::status=/dev/null", name], capture_output=True, text=True)
            self.cache[name] = [dsc_fields(p) for p in done.stdout.split("\n\n") if p.strip()]
        for fields in self.cache[name]:
            if fields.get("Package") == name and fields.get("Version") == version:
                return fields
        raise Refusal(f"Debian's source index in {self.apt} has no {name} {version}; refresh it with "
                      f"apt-get update -o Dir::Etc::sourcelist={self.apt}/sources.list -o Dir::Etc::sourceparts=- "
                      f"-o Dir::State::Lists={self.apt}/lists, or install the version that Debian now has")

    def archives(self, name, version):
        """(file name, address, SHA-256) of each file of a source package, the .dsc included."""
        fields = self.entry(name, version)
        files = checksum_list(fields.get("Checksums-Sha256", ""))
        base = f"{self.mirror}/{fields['Directory']}"
        return [(file, f"{base}/{file}", digest) for file, digest in sorted(files.items())
                if not file.endswith(".asc")]


def read_text(path):
    return open(path, encoding="utf-8", errors="replace").read().replace("\r\n", "\n")


@dataclass
class Description:
    """Everything the notices and the SBOM say of one component."""
    component: Component
    files: list  # the linked file names
    texts: list  # (title, path) of its licence texts and copyright notices
    version: str  # the Debian version built
    upstream: str  # the upstream version
    home: str
    origin: str  # where it came from, in words
    purls: list
    archives: list  # (file name, address, SHA-256) of its source archives
    sources: list  # "name version" of its source packages


def built_version(component, prefix):
    """The Debian version of the component's source that the prefix's stamp names."""
    stamp = read_text(os.path.join(prefix, STAMP))
    match = re.search(rf"(?:^|\s){re.escape(component.built)} (\S+)", stamp)
    if not match:
        raise Refusal(f"{prefix}/{STAMP} does not say which {component.built} it was built from")
    return match.group(1)


def describe_built(index, component, linked):
    """A component cross-built here from a Debian source package, whose
    downloaded archives must be those of Debian's index."""
    version = built_version(component, linked.prefix)
    upstream = upstream_version(version)
    src = os.path.join(os.path.dirname(linked.prefix), "src")
    dsc = dsc_fields(read_text(os.path.join(src, f"{component.built}_{version.split(':', 1)[-1]}.dsc")))
    archives = index.archives(component.built, version)
    for file, _, digest in archives:
        local = os.path.join(src, file)
        if not os.path.isfile(local) or sha256(local) != digest:
            raise Refusal(f"{local}, which the dependencies were built from, is missing or differs from "
                          f"Debian's {file} (SHA-256 {digest})")
    tree = os.path.join(src, f"{component.built}-{upstream}")
    texts = [(f"{relative} of the Debian source package {component.built} {version}", os.path.join(tree, relative))
             for relative in ("debian/copyright", *component.upstream_texts)]
    return Description(
        component, linked.files, texts, version, upstream, dsc.get("Homepage", ""),
        origin=f"the Debian source package {component.built} {version}, cross-built here",
        purls=[f"pkg:deb/debian/{purl_part(component.built)}@{purl_part(version)}?arch=source"],
        archives=archives, sources=[f"{component.built} {version}"])


def source_packages(packages):
    """(name, version) of the sources that Debian built the packages from: each
    package's own and those it names in Built-Using, each once, in that order."""
    sources = []
    for p in packages:
        sources.append((p["source:Package"], p["source:Version"]))
        for used in filter(None, (u.strip() for u in p["Built-Using"].split(","))):
            match = re.match(r"^(\S+) \(= (\S+)\)$", used)
            if match:
                sources.append((match.group(1), match.group(2)))
    return list(dict.fromkeys(sources))


def copyright_texts(component, packages, version):
    """(title, path) of the packages' copyright files, each once, and of the
    texts of /usr/share/common-licenses that they name for the component's licence."""
    texts = []
    for p in packages:
        path = os.path.realpath(f"/usr/share/doc/{p['Package']}/copyright")
        if not os.path.isfile(path):
            raise Refusal(f"{p['Package']} has no /usr/share/doc/{p['Package']}/copyright")
        if path not in [c for _, c in texts]:
            texts.append((f"/usr/share/doc/{p['Package']}/copyright of the Debian package {p['Package']} {version}",
                          path))
    named = " ".join(read_text(path) for _, path in texts)
    for licence_id in licence_ids(component.licence):
        common = COMMON_LICENCES.get(licence_id)
        if common and f"{COMMON_LICENCES_DIR}/{common}" in named:
            texts.append((f"{COMMON_LICENCES_DIR}/{common}, which that copyright file names",
                          f"{COMMON_LICENCES_DIR}/{common}"))
    return texts


def describe_debian(index, component, linked):
    """A component whose files come from Debian packages of this machine, all of one version."""
    packages = [dpkg_fields(p) for p in linked.packages]
    versions = {p["Version"] for p in packages}
    if len(versions) != 1:
        raise Refusal(f"{component.name} comes from packages of different versions: "
                      + ", ".join(f"{p['Package']} {p['Version']}" for p in packages))
    version = versions.pop()
    sources = source_packages(packages)
    names = ", ".join(p["Package"] for p in packages)
    return Description(
        component, linked.files, copyright_texts(component, packages, version), version,
        # The upstream version: that of the source that the packages were built
        # with (Built-Using), else of their own source.
        upstream_version(sources[-1][1]), packages[0]["Homepage"],
        origin=f"the Debian package{'s' if len(packages) > 1 else ''} {names} {version}",
        purls=[f"pkg:deb/debian/{purl_part(p['Package'])}@{purl_part(version)}" for p in packages],
        archives=[a for name, v in sources for a in index.archives(name, v)],
        sources=[f"{n} {v}" for n, v in sources])


def check_licence(description):
    """The declared licence must be what the texts say."""
    component = description.component
    text = " ".join(" ".join(read_text(path).split()) for _, path in description.texts)
    for licence_id in licence_ids(component.licence):
        for phrase in LICENCE_EVIDENCE.get(licence_id, (None,)):
            if phrase is None or phrase not in text:
                raise Refusal(f"{component.name} is declared {component.licence}, but its licence texts do not "
                              f"show {licence_id}" + (f" (no \"{phrase}\")" if phrase else ""))


def describe(index, component, linked):
    """What the notices and the SBOM say of one component, its licence checked against its texts."""
    description = (describe_built if component.built else describe_debian)(index, component, linked)
    check_licence(description)
    return description


def licence_ids(expression):
    return [t for t in re.findall(r"[A-Za-z0-9.+-]+", expression) if t not in ("AND", "OR", "WITH")]


def notices_text(version, described):
    rule = "=" * 78
    lines = [f"Third-party software in tavrine-setup.exe {version}", "",
             "tavrine-setup.exe contains the following components of other authors,",
             "linked into the program. Each is listed with the version that was built,",
             "its home page and its licence. Their licence texts and copyright notices",
             "follow, as the sources that were built carry them.", ""]
    texts = []  # (title, path) in order, each once
    for number, info in enumerate(described, 1):
        refs = []
        for title, path in info.texts:
            if path not in [p for _, p in texts]:
                texts.append((title, path))
            refs.append(f"[{[p for _, p in texts].index(path) + 1}]")
        lines += [f"{number}. {info.component.name} {info.upstream}",
                  f"   Version built: {info.version}, from {info.origin}",
                  f"   Home: {info.home or 'none given'}",
                  f"   Licence: {info.component.licence}",
                  f"   Licence texts and copyright notices: {', '.join(refs)}", ""]
    for number, (title, path) in enumerate(texts, 1):
        lines += [rule, f"[{number}] {title}", rule, "", read_text(path).rstrip("\n"), ""]
    return "\n".join(lines) + "\n"


def spdx_id(text):
    return re.sub(r"[^A-Za-z0-9.-]+", "-", text).strip("-")


PROGRAM_ID = "SPDXRef-Package-tavrine-setup"


def program_package(version, commit, exe_sha256):
    return {
        "name": "tavrine-setup", "SPDXID": PROGRAM_ID, "versionInfo": version,
        "packageFileName": "tavrine-setup.exe", "supplier": "NOASSERTION", "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False, "checksums": [{"algorithm": "SHA256", "checksumValue": exe_sha256}],
        "sourceInfo": f"built from source commit {commit}", "licenseConcluded": "NOASSERTION",
        "licenseDeclared": "NOASSERTION", "copyrightText": "NOASSERTION", "primaryPackagePurpose": "APPLICATION",
        "comment": f"Windows x64 program, built from commit {commit} of its source.",
    }


def component_package(ident, info):
    component = info.component
    return {
        "name": component.name, "SPDXID": ident, "versionInfo": info.version,
        "supplier": "Organization: Debian",
        "downloadLocation": next((a for f, a, _ in info.archives if f.endswith(".dsc")), "NOASSERTION"),
        "homepage": info.home or "NOASSERTION", "filesAnalyzed": False,
        "sourceInfo": f"from {info.origin}; source packages: {', '.join(info.sources)}; "
                      f"linked: {', '.join(sorted(set(info.files)))}",
        "licenseConcluded": "NOASSERTION", "licenseDeclared": component.licence,
        "copyrightText": "NOASSERTION",
        "comment": f"Licence texts and copyright notices: {NOTICES_NAME} in the release zip.",
        "primaryPackagePurpose": component.purpose,
        "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl", "referenceLocator": p}
                         for p in info.purls],
    }


def source_package(ident, file, address, digest):
    return {
        "name": file, "SPDXID": ident, "packageFileName": file, "downloadLocation": address,
        "filesAnalyzed": False, "checksums": [{"algorithm": "SHA256", "checksumValue": digest}],
        "licenseConcluded": "NOASSERTION", "licenseDeclared": "NOASSERTION",
        "copyrightText": "NOASSERTION", "primaryPackagePurpose": "SOURCE",
    }


def relationship(element, kind, related):
    return {"spdxElementId": element, "relationshipType": kind, "relatedSpdxElement": related}


def sbom(version, commit, exe_sha256, epoch, described):
    packages = [program_package(version, commit, exe_sha256)]
    relationships = [relationship("SPDXRef-DOCUMENT", "DESCRIBES", PROGRAM_ID)]
    archives = {}
    for info in described:
        ident = "SPDXRef-Package-" + spdx_id(info.component.name)
        packages.append(component_package(ident, info))
        relationships.append(relationship(PROGRAM_ID, "CONTAINS", ident))
        for file, address, digest in info.archives:
            archive = "SPDXRef-Source-" + spdx_id(file)
            archives.setdefault(archive, source_package(archive, file, address, digest))
            relationships.append(relationship(ident, "GENERATED_FROM", archive))
    document = {
        "spdxVersion": "SPDX-2.3", "dataLicense": "CC0-1.0", "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"tavrine-setup-{version}",
        "documentNamespace": "",
        "creationInfo": {"created": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)),
                         "creators": [f"Tool: tavrine-setup-package-release-{version}"]},
        "packages": packages + list(archives.values()),
        "relationships": relationships,
    }
    # The namespace names this content: the same inputs give the same document.
    content = hashlib.sha256(json.dumps(document, sort_keys=True, ensure_ascii=False).encode()).hexdigest()
    document["documentNamespace"] = f"https://spdx.org/spdxdocs/tavrine-setup-{version}-{content}"
    return json.dumps(document, indent=2, ensure_ascii=False) + "\n"


def write(path, data):
    temporary = path + ".tmp"
    with open(temporary, "wb") as file:
        file.write(data)
    os.chmod(temporary, 0o644)
    os.replace(temporary, path)


def describe_link(map_path):
    """The description of every component that the link in the map used."""
    components = assign(linked_files(read_text(map_path)), link_folder(map_path))
    prefixes = {linked.prefix for _, linked in components if linked.prefix}
    if len(prefixes) != 1:
        raise Refusal("the exe must link the dependencies of one prefix of scripts/cross/windows-deps.sh, "
                      f"not {len(prefixes)}")
    index = SourceIndex(os.path.dirname(prefixes.pop()))
    return [describe(index, component, linked) for component, linked in components]


def write_notices(map_path, exe, version, commit, notices, sbom_path, epoch):
    """Writes the notices (UTF-8 with a byte-order mark, CRLF) and the SBOM of
    the exe that the map's link made; raises Refusal (or OSError) before
    writing either when the link cannot be accounted for."""
    described = describe_link(map_path)
    text = notices_text(version, described)
    write(notices, b"\xef\xbb\xbf" + text.replace("\n", "\r\n").encode("utf-8"))
    write(sbom_path, sbom(version, commit, sha256(exe), epoch, described).encode("utf-8"))
    return described


def main():
    description, details = __doc__.split("\n\n", 1)
    parser = argparse.ArgumentParser(prog="notices.py", description=description, epilog=details,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--map", required=True, help="the linker's map of the exe (tavrine-setup.map beside it)")
    parser.add_argument("--exe", required=True, help="the exe that ships, whose SHA-256 the SBOM names")
    parser.add_argument("--version", required=True, help="the program's version")
    parser.add_argument("--commit", required=True, help="the source commit that the exe was built from")
    parser.add_argument("--notices", required=True, help="the notices file to write")
    parser.add_argument("--sbom", required=True, help="the SPDX document to write")
    args = parser.parse_args()
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    try:
        described = write_notices(args.map, args.exe, args.version, args.commit, args.notices, args.sbom, epoch)
    except (Refusal, OSError) as error:
        sys.exit(f"release-notices: error: {error}")
    for info in described:
        print(f"{info.component.name} {info.version}: {info.component.licence}", file=sys.stderr)


if __name__ == "__main__":
    main()
