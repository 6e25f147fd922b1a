#!/usr/bin/env python3
"""The release check's cache of Codex binaries, with an npm of this test's own in place of the
registry (stand_in_npm: it serves one tarball, or answers as an unreachable registry, and notes
every call): a version whose binaries are cached and match their SHA-256 is used without asking npm; a binary
that lost its match (one byte appended) or its SHA-256 is discarded and fetched again, and the new
copy's SHA-256 is that of the binary in the tarball; without a registry such a version fails
loudly and leaves no copy behind. A binary that lost its SHA-256 after its install stops the check
before a run. What fails a check of integrity (a tarball that is not the registry's, a registry with no
sha512 integrity, a copy of the Windows peer's cache from another tarball or that lost its SHA-256)
raises IntegrityError and leaves nothing of the version in the cache."""
import contextlib
import fcntl
import hashlib
import io
import json
import os
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

import stand_in_npm
from codex_check import codex_install
from stand_in_npm import calls

HERE = Path(__file__).resolve().parent

BINARY = b"\x7fELF the codex of this test\n"
VERSION = "0.177.3"


def content(path):
    return Path(path).read_bytes() if Path(path).is_file() else None


def setting_up(root, main_tarball=False):
    """A registry of VERSION with a Linux package, whose main package has a tarball (holding no binary)
    only when main_tarball; the stand-in npm's state."""
    linux, data = stand_in_npm.package(f"{VERSION}-linux-x64",
                                       {"package/vendor/x86_64-unknown-linux-musl/bin/codex": BINARY})
    dependencies = {"@openai/codex-linux-x64": f"npm:@openai/codex@{VERSION}-linux-x64"}
    packages = {f"@openai/codex@{VERSION}-linux-x64": (linux, data)}
    if main_tarball:
        main, main_data = stand_in_npm.package(VERSION, {"package/package.json": b"{}\n"})
        main["optionalDependencies"] = dependencies
        state, env = stand_in_npm.install(root, {**packages, f"@openai/codex@{VERSION}": (main, main_data)})
    else:
        main = {"version": VERSION, "dist": {"integrity": stand_in_npm.integrity(b"main")},
                "optionalDependencies": dependencies}
        state, env = stand_in_npm.install(root, packages, {f"@openai/codex@{VERSION}": main})
    os.environ.update(env)
    return state


def install(with_windows=False):
    """(the installed version or the InstallError, what it said on standard output and error)"""
    said = io.StringIO()
    saved = sys.stdout, sys.stderr
    sys.stdout = sys.stderr = said
    try:
        return codex_install.install(VERSION, with_windows), said.getvalue()
    except Exception as error:  # an InstallError, or what a fault let through
        return error, said.getvalue()
    finally:
        sys.stdout, sys.stderr = saved


def tampered_registry(root, linux_integrity=None, windows=None, peer=None,
                      windows_member="package/vendor/x86_64-pc-windows-msvc/bin/codex.exe"):
    """A registry of VERSION with a Linux package (its manifest's integrity linux_integrity when given,
    else the tarball's) and, when windows is given, a Windows package whose manifest says windows
    ("tarball" for the tarball's integrity); peer {name: (integrity stamp, codex.exe, SHA-256 noted)}
    makes folders of the Windows peer's cache, a stamp "registry" standing for the Windows package's
    integrity in the registry ("part of it" for its first 20 characters), None for a file left out;
    the Windows package holds codex.exe as windows_member. The stand-in npm's state, codex.exe and
    that integrity."""
    exe = b"MZ the codex.exe of this test\n"
    linux, data = stand_in_npm.package(f"{VERSION}-linux-x64",
                                       {"package/vendor/x86_64-unknown-linux-musl/bin/codex": BINARY})
    if linux_integrity:
        linux["dist"]["integrity"] = linux_integrity
    dependencies = {"@openai/codex-linux-x64": f"npm:@openai/codex@{VERSION}-linux-x64"}
    packages = {f"@openai/codex@{VERSION}-linux-x64": (linux, data)}
    registry_integrity = None
    if windows:
        dependencies["@openai/codex-win32-x64"] = f"npm:@openai/codex@{VERSION}-win32-x64"
        manifest, data = stand_in_npm.package(f"{VERSION}-win32-x64", {windows_member: exe})
        if windows != "tarball":
            manifest["dist"]["integrity"] = windows
        packages[f"@openai/codex@{VERSION}-win32-x64"] = (manifest, data)
        registry_integrity = manifest["dist"]["integrity"]
    main = {"version": VERSION, "dist": {"integrity": stand_in_npm.integrity(b"main")},
            "optionalDependencies": dependencies}
    state, env = stand_in_npm.install(root, packages, {f"@openai/codex@{VERSION}": main})
    os.environ.update(env)
    for name, (integrity, data, sha) in (peer or {}).items():
        folder = root / "cache" / name
        folder.mkdir(parents=True)
        if integrity is not None:
            (folder / ".integrity").write_text({"registry": registry_integrity, "part of it": registry_integrity[:20]}
                                               .get(integrity, integrity) + "\n")
        if data is not None:
            (folder / "codex.exe").write_bytes(data)
        if sha is not None:
            (folder / ".sha256").write_text(sha + "\n")
    return state, exe, registry_integrity


def cached(root, name, data, sha_of=None):
    """A binary of VERSION in the cache as an install leaves it, with the SHA-256 of sha_of (else of data)."""
    path = root / "cache" / "codex-versions" / VERSION / ("windows" if name.endswith(".exe") else "linux") / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    path.with_name(".sha256").write_text(hashlib.sha256(data if sha_of is None else sha_of).hexdigest() + "\n")
    path.with_name(".integrity").write_text(stand_in_npm.integrity(b"an earlier install") + "\n")


ANOTHER = stand_in_npm.integrity(b"another tarball")
EXE_SHA = hashlib.sha256(b"MZ the codex.exe of this test\n").hexdigest()
STAMPS = [".integrity", ".sha256"]
PEER_SCRIPT = HERE.parent.parent / "scripts" / "install-windows-peer.sh"
PINNED = "sha512-g/Z110M+NO7JN0xbQlGmR5WnTWIDSmzReURfSeJ6T7SW96DLQfvYF4GWL8Bh6asHrnAIlUYHugz44W9AFswIfg=="
LINUX_BIN = "package/vendor/x86_64-unknown-linux-musl/bin/codex"
LINUX_OLD = "package/vendor/x86_64-unknown-linux-musl/codex/codex"
EXE_OLD = "package/vendor/x86_64-pc-windows-msvc/codex/codex.exe"
EXE = b"MZ the codex.exe of this test\n"


class CacheTest(unittest.TestCase):
    """Each test with the environment as it found it (the stand-in npm goes first on PATH)."""

    def setUp(self):
        saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))


class Versions(CacheTest):
    """Which version an install asks for, and where the cache lies."""

    def test_a_version_the_registry_does_not_have_is_said_and_nothing_is_cached(self):
        temporary = self.enterContext(tempfile.TemporaryDirectory())
        root = Path(temporary)
        setting_up(root)
        said = io.StringIO()
        try:
            with contextlib.redirect_stdout(said):
                got = codex_install.install("0.177.9", False)
        except codex_install.InstallError as error:
            got = error
        self.assertTrue(str(got) == "the registry has no @openai/codex@0.177.9"
                        and not (root / "cache" / "codex-versions" / "0.177.9").exists(),
                        f"a version the registry does not have: {got!r} ({said.getvalue()!r})")

    def test_a_number_is_taken_as_it_is_and_a_dist_tag_or_range_is_asked_for(self):
        temporary = self.enterContext(tempfile.TemporaryDirectory())
        root = Path(temporary)
        state = setting_up(root)
        manifests = json.loads((state / "manifests.json").read_text())
        manifests["@openai/codex@latest"] = manifests[f"@openai/codex@{VERSION}"]
        manifests["@openai/codex@^0.177.0"] = [{"version": v} for v in ("0.177.1", "0.177.2", VERSION)]
        manifests["@openai/codex@untagged"] = {"dist": {"integrity": stand_in_npm.integrity(b"untagged")}}
        (state / "manifests.json").write_text(json.dumps(manifests))
        for given, offline, wanted, asked in [("0.177.3", True, "0.177.3", []), ("10.0.0", True, "10.0.0", []),
                                              ("latest", False, VERSION, ["view @openai/codex@latest"]),
                                              ("^0.177.0", False, VERSION, ["view @openai/codex@^0.177.0"]),
                                              ("untagged", False,
                                               "the registry has no @openai/codex@untagged (give a version "
                                               "number such as 0.177.3)", ["view @openai/codex@untagged"]),
                                              ("nosuchtag", False,
                                               "the registry has no @openai/codex@nosuchtag (give a version "
                                               "number such as 0.177.3)", ["view @openai/codex@nosuchtag"])]:
            with self.subTest(given):
                (state / "offline").unlink(missing_ok=True)
                if offline:
                    (state / "offline").touch()
                (state / "calls.log").unlink(missing_ok=True)
                try:
                    got = codex_install.resolve(given, root / "npm-cache")
                except codex_install.InstallError as error:
                    got = str(error)
                except Exception as error:
                    got = repr(error)
                self.assertTrue(got == wanted and calls(state) == asked,
                                f"{given} resolved to {got!r}, npm asked {calls(state)}")

    def test_a_range_given_as_the_version_is_not_installed(self):
        for given in ("0.177", "0.177.2 - 0.177.3"):
            with self.subTest(given):
                with tempfile.TemporaryDirectory() as temporary:
                    root = Path(temporary)
                    linux, data = stand_in_npm.package(f"{VERSION}-linux-x64",
                                                       {"package/vendor/x86_64-unknown-linux-musl/bin/codex": BINARY})
                    listed = [{"version": v,
                               "dist": {"integrity": stand_in_npm.integrity(v.encode())}} for v in ("0.177.2", VERSION)]
                    state, env = stand_in_npm.install(root, {f"@openai/codex@{VERSION}-linux-x64": (linux, data)},
                                                      {f"@openai/codex@{given}": listed})
                    os.environ.update(env)
                    try:
                        with contextlib.redirect_stdout(io.StringIO()):
                            got = codex_install.install(given, False)
                    except codex_install.InstallError as error:
                        got = error
                    self.assertTrue(str(got) == f"the registry has no @openai/codex@{given}"
                                    and not (root / "cache" / "codex-versions" / given).exists(),
                                    f"the range {given} as the version: {got!r}")

    def test_what_the_install_step_says_reaches_its_stream_at_once(self):
        for name, stream in (("say", "stdout"), ("warn", "stderr")):
            run = subprocess.run([sys.executable, "-c", f"import os; from codex_check import codex_install; "
                                  f"codex_install.{name}('正在取 0.177.3'); os._exit(0)"],
                                 capture_output=True, text=True, timeout=60,
                                 env={k: v for k, v in os.environ.items() if k != "PYTHONUNBUFFERED"})
            self.assertTrue(getattr(run, stream) == "正在取 0.177.3\n",
                            f"{name} left {getattr(run, stream)!r} on {stream}")

    def test_the_cache_lies_where_the_environment_says(self):
        for case, environment, wanted in [
            ("TAVRINE_CACHE_DIR", {"TAVRINE_CACHE_DIR": "/c/own", "XDG_CACHE_HOME": "/c/xdg", "HOME": "/c/home"},
             "/c/own"),
            ("XDG_CACHE_HOME", {"XDG_CACHE_HOME": "/c/xdg", "HOME": "/c/home"}, "/c/xdg/tavrine-setup"),
            ("an empty XDG_CACHE_HOME", {"XDG_CACHE_HOME": "", "HOME": "/c/home"}, "/c/home/.cache/tavrine-setup"),
            ("HOME alone", {"HOME": "/c/home"}, "/c/home/.cache/tavrine-setup"),
        ]:
            with self.subTest(case):
                for name in ("TAVRINE_CACHE_DIR", "XDG_CACHE_HOME"):
                    os.environ.pop(name, None)
                os.environ.update(environment)
                self.assertTrue(str(codex_install.cache_root()) == wanted,
                                f"the cache with {case}: {codex_install.cache_root()}, not {wanted}")


class CachedBinaries(CacheTest):
    """A version's cached binaries, their SHA-256 and the registry's integrities."""

    def test_a_cached_binary_is_used_while_intact_and_fetched_again_once_changed(self):
        temporary = self.enterContext(tempfile.TemporaryDirectory())
        root = Path(temporary)
        state = setting_up(root)
        binary = root / "cache" / "codex-versions" / VERSION / "linux" / "codex"
        stamp = binary.with_name(".sha256")
        wanted_sha = hashlib.sha256(BINARY).hexdigest()
        manifests = json.loads((state / "manifests.json").read_text())
        main_integrity = manifests[f"@openai/codex@{VERSION}"]["dist"]["integrity"]
        linux_integrity = manifests[f"@openai/codex@{VERSION}-linux-x64"]["dist"]["integrity"]

        # The registry's integrities said and the Linux package's noted beside the binary; nothing of
        # the download left in the version's folder.
        installed, said = install()
        self.assertTrue(not isinstance(installed, Exception), f"the first install failed: {installed}")
        self.assertTrue(binary.read_bytes() == BINARY, "the binary was not unpacked as it is in the tarball")
        self.assertTrue(stamp.read_text() == wanted_sha + "\n", f"the SHA-256 beside it reads {stamp.read_text()!r}")
        self.assertTrue(said == f"0.177.3: @openai/codex@0.177.3 integrity {main_integrity}\n"
                        f"0.177.3: @openai/codex@0.177.3-linux-x64 integrity {linux_integrity}\n",
                        f"the first install said {said!r}")
        self.assertTrue(binary.with_name(".integrity").read_text() == linux_integrity + "\n",
                        f"the integrity beside the binary reads {binary.with_name('.integrity').read_text()!r}")
        self.assertTrue(sorted(p.name for p in binary.parent.parent.iterdir()) == [".lock", "linux"],
                        f"the version's folder holds {sorted(p.name for p in binary.parent.parent.iterdir())}")
        self.assertTrue(calls(state) == ["view @openai/codex@0.177.3", "view @openai/codex@0.177.3-linux-x64",
                                         "pack @openai/codex@0.177.3-linux-x64"],
                        f"the first install asked npm {calls(state)}")
        # npm's cache of its own, in the version's folder, gone once the binaries are unpacked.
        npm_cache = str(root / "cache" / "codex-versions" / VERSION / "npm-cache")
        self.assertTrue(stand_in_npm.caches(state) == [npm_cache] * 3 and not Path(npm_cache).exists(),
                        f"npm's caches {stand_in_npm.caches(state)} (left: {Path(npm_cache).exists()})")

        # Cached and intact: npm is not asked, even with no registry.
        (state / "calls.log").unlink()
        (state / "offline").touch()
        installed, said = install()
        self.assertTrue(not isinstance(installed, Exception),
                        f"an intact cached version failed without the registry: {installed}")
        self.assertTrue(calls(state) == [], f"an intact cached version asked npm {calls(state)}")
        self.assertTrue(said == f"0.177.3: cached codex (SHA-256 {wanted_sha}, from integrity {linux_integrity})\n",
                        f"an intact cached version said {said!r}")
        # With --windows and the Windows build known to be missing, no more.
        (binary.parent.parent / "windows").mkdir()
        (binary.parent.parent / "windows" / "missing.txt").write_text("npm has no Windows build\n")
        installed, said = install(with_windows=True)
        self.assertTrue(not isinstance(installed, Exception) and calls(state) == [],
                        f"a cached version with its missing Windows build noted asked npm {calls(state)} ({installed})")

        # One byte appended, no registry: fails loudly and keeps no copy.
        with open(binary, "ab") as file:
            file.write(b"\0")
        installed, said = install()
        self.assertTrue(isinstance(installed, codex_install.InstallError) and "is the npm registry "
                        "reachable?" in str(installed),
                        f"a changed binary without the registry gave {installed!r}")
        self.assertTrue(f"the cached Linux codex {binary} does not match its SHA-256 {wanted_sha}: discarded" in said,
                        f"standard error said {said!r}")
        self.assertTrue(not binary.exists(), "the changed binary is still in the cache")

        # One byte appended, registry there: fetched again, with the tarball's binary and its SHA-256.
        (state / "offline").unlink()
        installed, _ = install()  # puts the copy back
        self.assertTrue(binary.read_bytes() == BINARY, f"the discarded binary was not fetched again: {installed}")
        with open(binary, "ab") as file:
            file.write(b"\0")
        (state / "calls.log").unlink()
        installed, said = install()
        self.assertTrue(not isinstance(installed, Exception) and binary.read_bytes() == BINARY,
                        f"a changed binary was not fetched again: {installed}")
        self.assertTrue("pack @openai/codex@0.177.3-linux-x64" in calls(state), f"npm was asked {calls(state)}")
        self.assertTrue(stamp.read_text() == wanted_sha + "\n", f"the new SHA-256 reads {stamp.read_text()!r}")

        # A binary without its SHA-256 or its integrity, or whose SHA-256 has more than the digest, is not
        # taken as it is.
        for case, change in [("without its SHA-256", lambda: stamp.unlink()),
                             ("without its integrity", lambda: binary.with_name(".integrity").unlink()),
                             ("whose SHA-256 has a character more", lambda: stamp.write_text(wanted_sha + "0\n"))]:
            with self.subTest(case):
                change()
                (state / "calls.log").unlink()
                installed, said = install()
                self.assertTrue("pack @openai/codex@0.177.3-linux-x64" in calls(state)
                                and stamp.read_text() == wanted_sha + "\n"
                                and binary.with_name(".integrity").is_file(),
                                f"a binary {case} was used as it is (npm asked {calls(state)})")

    def test_before_each_run_a_binary_that_lost_its_sha256_stops_the_check(self):
        temporary = self.enterContext(tempfile.TemporaryDirectory())
        root = Path(temporary)
        setting_up(root)  # the registry and the environment of this case
        binary = root / "cache" / "codex-versions" / VERSION / "linux" / "codex"
        stamp = binary.with_name(".sha256")
        wanted_sha = hashlib.sha256(BINARY).hexdigest()

        # Before each run: the intact binary passes; one changed since its install, or whose SHA-256 is
        # gone, or has a character more, or that is gone with it, stops the check and is discarded.
        changed_sha = hashlib.sha256(BINARY + b"\0").hexdigest()
        for change, noted, found in [(None, None, None), ("a byte appended", wanted_sha, changed_sha),
                                     ("its SHA-256 gone", "none noted", wanted_sha),
                                     ("its SHA-256 with a character more", wanted_sha + "0", wanted_sha),
                                     ("it and its SHA-256 gone", "none noted", "gone")]:
            with self.subTest(change):
                install()
                if change == "a byte appended":
                    with open(binary, "ab") as file:
                        file.write(b"\0")
                elif change == "its SHA-256 gone":
                    stamp.unlink()
                elif change == "its SHA-256 with a character more":
                    stamp.write_text(wanted_sha + "0\n")
                elif change == "it and its SHA-256 gone":
                    binary.unlink()
                    stamp.unlink()
                try:
                    codex_install.checked_for_use(binary)
                    error = None
                except codex_install.IntegrityError as raised:
                    error = str(raised)
                if change is None:
                    self.assertTrue(error is None and binary.read_bytes() == BINARY,
                                    f"an intact binary failed before its run: {error}")
                    continue
                self.assertTrue(error == f"{binary} no longer has the SHA-256 it had when it was unpacked ({noted}; it "
                                f"is {found}): "
                                "discarded, the check stops", f"a binary with {change} before its run: {error}")
                self.assertTrue(not binary.exists() and not stamp.exists(),
                                f"a binary with {change} is still in the cache")


class WindowsPeer(CacheTest):
    """codex.exe from the Windows peer's cache, and scripts/install-windows-peer.sh itself."""

    def test_codex_exe_is_taken_from_the_windows_peers_cache_of_the_same_tarball(self):
        temporary = self.enterContext(tempfile.TemporaryDirectory())
        root = Path(temporary)
        exe = b"MZ the codex.exe of this test\n"
        from_tarball = stand_in_npm.integrity(b"the Windows tarball")
        linux, data = stand_in_npm.package(f"{VERSION}-linux-x64",
                                           {"package/vendor/x86_64-unknown-linux-musl/bin/codex": BINARY})
        main = {"version": VERSION, "dist": {"integrity": stand_in_npm.integrity(b"main")},
                "optionalDependencies": {"@openai/codex-linux-x64": f"npm:@openai/codex@{VERSION}-linux-x64",
                                         "@openai/codex-win32-x64": f"npm:@openai/codex@{VERSION}-win32-x64"}}
        state, env = stand_in_npm.install(root, {f"@openai/codex@{VERSION}-linux-x64": (linux, data)}, {
            f"@openai/codex@{VERSION}": main,
            f"@openai/codex@{VERSION}-win32-x64": {"version": f"{VERSION}-win32-x64",
                                                   "dist": {"integrity": from_tarball}}})
        os.environ.update(env)
        peer = root / "cache" / f"codex-{VERSION}-win32-x64"
        peer.mkdir(parents=True)
        (peer / ".integrity").write_text(from_tarball + "\n")
        (peer / "codex.exe").write_bytes(exe)
        (peer / ".sha256").write_text(hashlib.sha256(exe).hexdigest() + "\n")
        installed, said = install(with_windows=True)
        self.assertTrue(not isinstance(installed, Exception) and installed.windows.read_bytes() == exe,
                        f"codex.exe was not taken from the peer's cache: {installed} {said}")
        self.assertTrue(f"pack @openai/codex@{VERSION}-win32-x64" not in calls(state), f"npm was asked {calls(state)}")
        self.assertTrue(f"@openai/codex@{VERSION}-win32-x64 integrity {from_tarball}\n"
                        f"{VERSION}: codex.exe taken from the Windows peer's cache (same integrity)\n" in said,
                        f"the Windows package's integrity and the peer's copy were not said: {said!r}")
        windows_dir = root / "cache" / "codex-versions" / VERSION / "windows"
        stamp = windows_dir / ".sha256"
        self.assertTrue(stamp.is_file() and stamp.read_text() == hashlib.sha256(exe).hexdigest() + "\n",
                        f"the SHA-256 beside the peer's codex.exe: {stamp.read_text() if stamp.is_file() else 'none'}")
        self.assertTrue((windows_dir / ".integrity").read_text() == from_tarball + "\n",
                        f"the integrity beside the peer's codex.exe: {(windows_dir / '.integrity').read_text()!r}")
        (state / "calls.log").unlink()
        installed, said = install(with_windows=True)
        self.assertTrue(calls(state) == [], f"the next use asked npm {calls(state)} ({said})")
        # Without --windows only the Linux binary is said.
        installed, said = install()
        self.assertTrue(said == f"{VERSION}: cached codex (SHA-256 {hashlib.sha256(BINARY).hexdigest()}, from "
                        "integrity "
                        f"{linux['dist']['integrity']})\n", f"a cached version without --windows said {said!r}")

        # codex.exe replaced since its install, the Linux binary intact: only the Windows package is asked
        # for, and codex.exe is taken again from the peer's cache, over a partial copy that a stopped
        # install left (a link to the peer's own), and by a copy where the cache has no hard links.
        def no_hard_links(*_):
            raise OSError(18, "Invalid cross-device link")

        for case, left_partial, link in [("a partial copy left", True, os.link),
                                         ("no hard links", False, no_hard_links)]:
            with self.subTest(case):
                (windows_dir / "codex.exe").unlink()  # a link to the peer's: written anew, not changed in place
                (windows_dir / "codex.exe").write_bytes(exe + b"\0")
                if left_partial:
                    os.link(peer / "codex.exe", windows_dir / "codex.exe.partial")
                (state / "calls.log").unlink(missing_ok=True)
                saved_link, os.link = os.link, link
                try:
                    installed, said = install(with_windows=True)
                finally:
                    os.link = saved_link
                self.assertTrue(not isinstance(installed, Exception) and content(windows_dir / "codex.exe") == exe
                                and content(installed.linux) == BINARY and content(peer / "codex.exe") == exe
                                and not (windows_dir / "codex.exe.partial").exists()
                                and calls(state) == [f"view @openai/codex@{VERSION}",
                                                     f"view @openai/codex@{VERSION}-win32-x64"],
                                f"a replaced codex.exe with {case}: {installed!r}, npm asked {calls(state)}, "
                                f"left {sorted(p.name for p in windows_dir.iterdir())} ({said!r})")

    def test_the_peers_cache_is_taken_for_this_version_alone_and_whole(self):
        for case, peer, member in [
            ("a peer copy of another version",
             {"codex-0.170.0-win32-x64": ("registry", b"MZ 0.170.0\n", hashlib.sha256(b"MZ 0.170.0\n").hexdigest())},
             "package/vendor/x86_64-pc-windows-msvc/bin/codex.exe"),
            ("a peer copy without its SHA-256", {f"codex-{VERSION}-win32-x64": ("registry", b"MZ no SHA-256\n", None)},
             "package/vendor/x86_64-pc-windows-msvc/bin/codex.exe"),
            ("a peer copy without its codex.exe", {f"codex-{VERSION}-win32-x64": ("registry", None, EXE_SHA)},
             "package/vendor/x86_64-pc-windows-msvc/bin/codex.exe"),
            ("a peer copy without its integrity",
             {f"codex-{VERSION}-win32-x64": (None, b"MZ the codex.exe of this test\n", EXE_SHA)},
             "package/vendor/x86_64-pc-windows-msvc/bin/codex.exe"),
            ("the Windows package in the older layout", {}, "package/vendor/x86_64-pc-windows-msvc/codex/codex.exe"),
        ]:
            with self.subTest(case):
                with tempfile.TemporaryDirectory() as temporary:
                    root = Path(temporary)
                    state, exe, _ = tampered_registry(root, windows="tarball", peer=peer, windows_member=member)
                    installed, said = install(with_windows=True)
                    self.assertTrue(not isinstance(installed, Exception) and installed.windows.read_bytes() == exe
                                    and f"pack @openai/codex@{VERSION}-win32-x64" in calls(state),
                                    f"{case} was taken: {installed} (npm asked {calls(state)}) {said}")

    def test_the_peer_script_checks_its_copy_and_the_pinned_integrity(self):
        temporary = self.enterContext(tempfile.TemporaryDirectory())
        root = Path(temporary)
        exe = b"MZ the peer's codex.exe\n"
        fetched = {"package/vendor/x86_64-pc-windows-msvc/bin/codex.exe": exe}
        state, env = stand_in_npm.install(root, {f"@openai/codex@{VERSION}-win32-x64":
                                                 stand_in_npm.package(f"{VERSION}-win32-x64", fetched)})
        target = root / "cache" / f"codex-{VERSION}-win32-x64"

        def peer_script():
            return subprocess.run([str(PEER_SCRIPT)], env=dict(os.environ, **env), capture_output=True, text=True,
                                  stdin=subprocess.DEVNULL, timeout=60)

        target.mkdir(parents=True)
        (target / "codex.exe").write_bytes(exe)
        (target / ".integrity").write_text(PINNED + "\n")
        (target / ".sha256").write_text(hashlib.sha256(exe).hexdigest() + "\n")
        run = peer_script()
        self.assertTrue(run.returncode == 0 and run.stdout == f"{target}/codex.exe\n" and calls(state) == [],
                        f"an intact peer copy: exit {run.returncode}, {run.stdout!r} {run.stderr!r}, npm asked "
                        f"{calls(state)}")
        (target / "codex.exe").write_bytes(exe + b"\0")
        run = peer_script()
        changed = hashlib.sha256(exe + b"\0").hexdigest()
        self.assertTrue(run.returncode == 1 and run.stdout == "" and run.stderr ==
                        f"install-windows-peer: error: {target}/codex.exe does not match its SHA-256 "
                        f"{hashlib.sha256(exe).hexdigest()}: "
                        f"it is {changed}; removed it (run again to fetch it "
                        "anew)\n" and not target.exists() and calls(state) == [],
                        f"a changed peer copy: exit {run.returncode}, {run.stdout!r} {run.stderr!r}, left "
                        f"{target.exists()}")
        run = peer_script()  # the registry's tarball is not the pinned one
        self.assertTrue(run.returncode == 1 and run.stdout == "" and
                        f"install-windows-peer: error: @openai/codex@{VERSION}-win32-x64 does not match the pinned "
                        "integrity: "
                        f"expected {PINNED}, got sha512-" in run.stderr and not target.exists()
                        and calls(state) == [f"pack @openai/codex@{VERSION}-win32-x64"],
                        f"a tarball not the pinned one: exit {run.returncode}, {run.stdout!r} {run.stderr!r}, npm "
                        f"asked {calls(state)}, "
                        f"left {sorted(p.name for p in target.iterdir()) if target.exists() else 'nothing'}")
        self.assertTrue(not list((root / "cache").glob(".fetch.*")),
                        f"the peer script left {list((root / 'cache').glob('.fetch.*'))}")


class Installs(CacheTest):
    """Where the binaries come from, what an install that fails keeps, and the cache's upkeep."""

    def test_a_failed_check_of_integrity_leaves_nothing_it_was_fetching(self):
        for case, setting, wanted, kept in [
            ("a Linux tarball that is not the registry's", {"linux_integrity": ANOTHER},
             f"@openai/codex@{VERSION}-linux-x64: the tarball does not match the registry's integrity {ANOTHER}: it is "
             "sha512-", None),
            ("a registry that reports no sha512 integrity", {"linux_integrity": "sha1-AAAA"},
             f"@openai/codex@{VERSION}-linux-x64: the registry reports no sha512 integrity ('sha1-AAAA')", None),
            ("a Windows tarball that is not the registry's", {"windows": ANOTHER},
             f"@openai/codex@{VERSION}-win32-x64: the tarball does not match the registry's integrity {ANOTHER}: it is "
             "sha512-", None),
            ("a Windows tarball that is not the registry's, the Linux binary cached and a partial codex.exe left",
             {"windows": ANOTHER, "cached": {"codex": (BINARY, None)}, "partial": "codex.exe.partial"},
             f"@openai/codex@{VERSION}-win32-x64: the tarball does not match the registry's integrity {ANOTHER}: it is "
             "sha512-",
             ["linux"] + [f"linux/{name}" for name in STAMPS + ["codex"]] + ["windows"]),
            ("a Linux tarball that is not the registry's, codex.exe cached and the Linux binary changed",
             {"linux_integrity": ANOTHER, "windows": "tarball",
              "cached": {"codex.exe": (b"MZ cached\n", None), "codex": (BINARY + b"\0", BINARY)}},
             f"@openai/codex@{VERSION}-linux-x64: the tarball does not match the registry's integrity {ANOTHER}: it is "
             "sha512-",
             ["linux", "windows"] + [f"windows/{name}" for name in STAMPS + ["codex.exe"]]),
            ("a peer copy of this version from another tarball",
             {"windows": "tarball",
              "peer": {f"codex-{VERSION}-win32-x64": (ANOTHER, b"MZ the codex.exe of this test\n", EXE_SHA)}},
             f"the Windows peer's copy {{cache}}/codex-{VERSION}-win32-x64/codex.exe came from integrity {ANOTHER}, "
             f"not the registry's {{registry}} for {VERSION}", None),
            ("a peer copy stamped with a part of the registry's integrity",
             {"windows": "tarball",
              "peer": {f"codex-{VERSION}-win32-x64": ("part of it", b"MZ the codex.exe of this test\n", EXE_SHA)}},
             f"the Windows peer's copy {{cache}}/codex-{VERSION}-win32-x64/codex.exe came from integrity {{part}}, "
             f"not the registry's {{registry}} for {VERSION}", None),
            ("a peer copy that lost its SHA-256",
             {"windows": "tarball", "peer": {f"codex-{VERSION}-win32-x64": ("registry", b"MZ changed\n", EXE_SHA)}},
             f"the Windows peer's copy {{cache}}/codex-{VERSION}-win32-x64/codex.exe does not match its SHA-256 "
             f"{EXE_SHA}: it is {hashlib.sha256(b'MZ changed' + bytes([10])).hexdigest()}", None),
            ("a peer copy whose SHA-256 has a character more",
             {"windows": "tarball",
              "peer": {f"codex-{VERSION}-win32-x64": ("registry", b"MZ the codex.exe of this test\n",
                                                      EXE_SHA + "0")}},
             f"the Windows peer's copy {{cache}}/codex-{VERSION}-win32-x64/codex.exe does not match its SHA-256 "
             f"{EXE_SHA}0: "
             f"it is {EXE_SHA}", None),
        ]:
            with self.subTest(case):
                with tempfile.TemporaryDirectory() as temporary:
                    root = Path(temporary)
                    setting = dict(setting)
                    binaries, partial = setting.pop("cached", {}), setting.pop("partial", None)
                    state, _, registry_integrity = tampered_registry(root, **setting)
                    for name, (data, sha_of) in binaries.items():
                        cached(root, name, data, sha_of)
                    left = root / "cache" / "codex-versions" / VERSION
                    if partial:
                        (left / "windows").mkdir(parents=True, exist_ok=True)
                        (left / "windows" / partial).write_bytes(b"MZ half")
                    installed, said = install(with_windows="windows" in setting)
                    wanted = (wanted.replace("{cache}", str(root / "cache"))
                              .replace("{registry}", str(registry_integrity))
                              .replace("{part}", str(registry_integrity)[:20]))
                    self.assertTrue(isinstance(installed, codex_install.IntegrityError)
                                    and str(installed).startswith(wanted),
                                    f"{case}: {installed!r}, not an IntegrityError '{wanted}…'")
                    keeps = sorted(str(p.relative_to(left)) for p in left.rglob("*")) if left.exists() else None
                    self.assertTrue(keeps == (None if kept is None else sorted([".lock", *kept])),
                                    f"{case}: the cache keeps {keeps}")

    def test_where_the_binaries_come_from_and_what_a_failed_install_keeps(self):
        for case, row in [
            ("the older layout", {"main": {LINUX_BIN: None, LINUX_OLD: BINARY, EXE_OLD: EXE}, "windows": True,
                                  "files": {"linux/codex": BINARY, "windows/codex.exe": EXE},
                                  "integrities": "main",
                                  "calls": [f"view @openai/codex@{VERSION}", f"view @openai/codex@{VERSION}-win32-x64",
                                            f"pack @openai/codex@{VERSION}"],
                                  "said": f"{VERSION}: codex.exe from @openai/codex@{VERSION} itself "
                                          "(vendor/x86_64-pc-windows-msvc/codex/codex.exe)\n"}),
            ("the older layout without a Linux binary", {"main": {"package/package.json": b"{}"},
                                                         "error": f"{VERSION}: no Linux x86_64 codex in the packages"}),
            ("a Linux package named by a version of its own",
             {"dependencies": {"@openai/codex-linux-x64": VERSION},
              "packages": {f"@openai/codex-linux-x64@{VERSION}": {LINUX_BIN: BINARY}}, "files": {"linux/codex": BINARY},
              "calls": [f"view @openai/codex@{VERSION}", f"view @openai/codex-linux-x64@{VERSION}",
                        f"pack @openai/codex-linux-x64@{VERSION}"]}),
            ("a Windows package the registry does not know",
             {"main": {"package/package.json": b"{}"}, "windows": True, "folders": ["windows"],
              "dependencies": {"@openai/codex-linux-x64": f"npm:@openai/codex@{VERSION}-linux-x64",
                               "@openai/codex-win32-x64": f"npm:@openai/codex-win32-x64@{VERSION}"},
              "packages": {f"@openai/codex@{VERSION}-linux-x64": {LINUX_BIN: BINARY}},
              "files": {"linux/codex": BINARY,
                        "windows/missing.txt": f"npm has no @openai/codex-win32-x64@{VERSION}, and "
                        f"@openai/codex@{VERSION} holds no codex.exe\n".encode()},
              "said": f"{VERSION}: the registry has no @openai/codex-win32-x64@{VERSION}\n"}),
            ("a version the registry no longer has, the Linux binary cached",
             {"gone": True, "windows": True, "cached": {"codex": (BINARY, None)},
              "error": f"the registry has no @openai/codex@{VERSION}",
              "kept": ["linux"] + [f"linux/{name}" for name in STAMPS + ["codex"]]}),
            ("a version the registry no longer has, codex.exe cached and the Linux binary changed",
             {"gone": True, "windows": True, "cached": {"codex.exe": (EXE, None), "codex": (BINARY + b"\0", BINARY)},
              "error": f"the registry has no @openai/codex@{VERSION}",
              "kept": ["linux", "windows"] + [f"windows/{name}" for name in STAMPS + ["codex.exe"]]}),
            ("an npm pack that fails",
             {"tarballs": False,
              "error": f"npm pack @openai/codex@{VERSION}-linux-x64 failed: npm error "
                       f"code ETARGET npm error notarget No tarball for @openai/codex@{VERSION}-linux-x64"}),
        ]:
            with self.subTest(case):
                with tempfile.TemporaryDirectory() as temporary:
                    root = Path(temporary)
                    packages = {wanted: stand_in_npm.package(wanted.rsplit("@", 1)[1], members)
                                for wanted, members in row.get(
                                    "packages", {f"@openai/codex@{VERSION}-linux-x64": {LINUX_BIN: BINARY}}).items()}
                    extra = {}
                    if row.get("gone"):
                        packages, extra = {}, {"@openai/codex@0.1.0": {"version": "0.1.0"}}
                    elif "main" in row:
                        packages[f"@openai/codex@{VERSION}"] = stand_in_npm.package(VERSION, row["main"])
                    else:
                        extra[f"@openai/codex@{VERSION}"] = {"version": VERSION,
                                                             "dist": {"integrity": stand_in_npm.integrity(b"main")}}
                    main = (packages[f"@openai/codex@{VERSION}"][0] if f"@openai/codex@{VERSION}" in packages
                            else extra.get(f"@openai/codex@{VERSION}"))
                    if main is not None and ("dependencies" in row or "main" not in row):
                        main["optionalDependencies"] = row.get(
                            "dependencies", {"@openai/codex-linux-x64": f"npm:@openai/codex@{VERSION}-linux-x64"})
                    if row.get("tarballs") is False:
                        extra.update({wanted: manifest for wanted, (manifest, _) in packages.items()})
                        packages = {}
                    state, env = stand_in_npm.install(root, packages, extra)
                    os.environ.update(env)
                    folder = root / "cache" / "codex-versions" / VERSION
                    for name, (data, sha_of) in row.get("cached", {}).items():
                        cached(root, name, data, sha_of)
                    for name in row.get("folders", []):
                        (folder / name).mkdir(parents=True)
                    installed, said = install(with_windows=row.get("windows", False))
                    if "error" in row:
                        self.assertTrue(isinstance(installed, codex_install.InstallError)
                                        and str(installed) == row["error"],
                                        f"{case}: {installed!r}, not '{row['error']}'")
                    else:
                        self.assertTrue(not isinstance(installed, Exception), f"{case}: {installed!r} ({said!r})")
                    for name, data in row.get("files", {}).items():
                        self.assertTrue(content(folder / name) == data,
                                        f"{case}: {name} holds {content(folder / name)!r}")
                    if row.get("integrities") == "main":
                        for name in ("linux", "windows"):
                            self.assertTrue((folder / name / ".integrity").read_text()
                                            == main["dist"]["integrity"] + "\n",
                                            f"{case}: the integrity beside the {name} binary reads "
                                            f"{(folder / name / '.integrity').read_text()!r}")
                    if "calls" in row:
                        self.assertTrue(calls(state) == row["calls"], f"{case}: npm asked {calls(state)}")
                    if "said" in row:
                        self.assertTrue(row["said"] in said, f"{case}: '{row['said']}' not in {said!r}")
                    if "kept" in row:
                        keeps = (sorted(str(p.relative_to(folder)) for p in folder.rglob("*")) if folder.exists()
                                 else None)
                        self.assertTrue(keeps == sorted([".lock", *row["kept"]]), f"{case}: the cache keeps {keeps}")

    def test_a_missing_windows_build_is_noted_to_be_reported_as_not_run(self):
        temporary = self.enterContext(tempfile.TemporaryDirectory())
        root = Path(temporary)
        setting_up(root, main_tarball=True)
        installed, said = install(with_windows=True)
        self.assertTrue(not isinstance(installed, Exception) and installed.linux.read_bytes() == BINARY
                        and not installed.windows.exists(), f"without a Windows package: {installed} {said}")
        missing = root / "cache" / "codex-versions" / VERSION / "windows" / "missing.txt"
        self.assertTrue(missing.is_file() and f"@openai/codex@{VERSION}-win32-x64" in missing.read_text(),
                        "the missing Windows build is not noted: "
                        f"{missing.read_text() if missing.is_file() else 'no ' + str(missing)}")

    def test_prune_removes_every_version_but_those_kept_and_what_a_check_holds(self):
        temporary = self.enterContext(tempfile.TemporaryDirectory())
        root = Path(temporary)
        setting_up(root, main_tarball=True)
        install(with_windows=True)
        # --prune: every version but those kept goes, and what it frees is said; the wine prefix stays, and
        # so do the prefix that a check is making, its lock, and a version that a check is installing
        # (which holds the version's lock).
        versions = root / "cache" / "codex-versions"
        (versions / "wineprefix").mkdir()
        (versions / "wineprefix.partial").mkdir()
        (versions / "wineprefix.lock").touch()
        (versions / "0.100.0").mkdir()
        (versions / "0.100.0" / "codex").write_bytes(b"1234")
        (versions / "0.150.0").mkdir()
        said = io.StringIO()
        with open(versions / "0.150.0" / ".lock", "w") as lock, contextlib.redirect_stdout(said):
            fcntl.flock(lock, fcntl.LOCK_EX)
            freed = codex_install.prune({VERSION})
        self.assertTrue(sorted(p.name for p in versions.iterdir()) == ["0.150.0", VERSION, "wineprefix",
                                                                       "wineprefix.lock",
                                                                       "wineprefix.partial"] and freed == 4,
                        f"pruning all but {VERSION} left {sorted(p.name for p in versions.iterdir())}, freed {freed} "
                        "bytes")
        self.assertTrue(said.getvalue() == "pruned 0.100.0 (0 MB)\nkept 0.150.0: another check is installing it\n"
                        "kept the wine prefix wineprefix (0 MB), which each --windows check copies; remove it by "
                        "hand when no check runs\n", f"pruning said {said.getvalue()!r}")
        with contextlib.redirect_stdout(io.StringIO()):
            codex_install.prune(set())
        self.assertTrue(sorted(p.name for p in versions.iterdir())
                        == ["wineprefix", "wineprefix.lock", "wineprefix.partial"],
                        f"pruning every version left {sorted(p.name for p in versions.iterdir())}")

    def test_a_second_install_of_one_version_waits_for_the_first(self):
        temporary = self.enterContext(tempfile.TemporaryDirectory())
        root = Path(temporary)
        setting_up(root)
        install()
        waiting = {}
        with open(root / "cache" / "codex-versions" / VERSION / ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            second = threading.Thread(target=lambda: waiting.update(result=install()))
            second.start()
            second.join(timeout=2)
            self.assertTrue(second.is_alive(), f"an install went on while another held the version's lock: {waiting}")
        second.join(timeout=60)
        self.assertTrue(not second.is_alive() and not isinstance(waiting.get("result", (None,))[0], Exception),
                        f"the waiting install, once the lock was free: {waiting}")


if __name__ == "__main__":
    unittest.main()
