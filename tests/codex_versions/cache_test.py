#!/usr/bin/env python3
"""The release check's cache of Codex binaries, with an npm of this test's own in place of the
registry (stand_in_npm: it serves one tarball, or answers as an unreachable registry, and notes
every call): a version whose binaries are cached and match their SHA-256 is used without asking npm; a binary
that lost its match (one byte appended) or its SHA-256 is discarded and fetched again, and the new
copy's SHA-256 is that of the binary in the tarball; without a registry such a version fails
loudly and leaves no copy behind."""
import hashlib
import io
import os
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "support"))
sys.path.insert(0, str(HERE.parent.parent / "scripts" / "codex_check"))
from checks import exit_code, expect  # noqa: E402

import codex_install  # noqa: E402
import stand_in_npm  # noqa: E402
from stand_in_npm import calls  # noqa: E402

BINARY = b"\x7fELF the codex of this test\n"
VERSION = "0.177.3"


def setting_up(root):
    linux, data = stand_in_npm.package(f"{VERSION}-linux-x64",
                                       {"package/vendor/x86_64-unknown-linux-musl/bin/codex": BINARY})
    main = {"version": VERSION, "dist": {"integrity": stand_in_npm.integrity(b"main")},
            "optionalDependencies": {"@openai/codex-linux-x64": f"npm:@openai/codex@{VERSION}-linux-x64"}}
    state, env = stand_in_npm.install(root, {f"@openai/codex@{VERSION}-linux-x64": (linux, data)},
                                      {f"@openai/codex@{VERSION}": main})
    os.environ.update(env)
    return state


def install(with_windows=False):
    """(the installed version or the InstallError, what it said on standard output and error)"""
    said = io.StringIO()
    saved = sys.stdout, sys.stderr
    sys.stdout = sys.stderr = said
    try:
        return codex_install.install(VERSION, with_windows), said.getvalue()
    except codex_install.InstallError as error:
        return error, said.getvalue()
    finally:
        sys.stdout, sys.stderr = saved


with tempfile.TemporaryDirectory() as temporary:
    root = Path(temporary)
    state = setting_up(root)
    binary = root / "cache" / "codex-versions" / VERSION / "linux" / "codex"
    stamp = binary.with_name(".sha256")
    wanted_sha = hashlib.sha256(BINARY).hexdigest()

    installed, _ = install()
    expect(not isinstance(installed, Exception), f"the first install failed: {installed}")
    expect(binary.read_bytes() == BINARY, "the binary was not unpacked as it is in the tarball")
    expect(stamp.read_text() == wanted_sha + "\n", f"the SHA-256 beside it reads {stamp.read_text()!r}")
    expect(calls(state) == ["view @openai/codex@0.177.3", "view @openai/codex@0.177.3-linux-x64",
                            "pack @openai/codex@0.177.3-linux-x64"], f"the first install asked npm {calls(state)}")

    # Cached and intact: npm is not asked, even with no registry.
    (state / "calls.log").unlink()
    (state / "offline").touch()
    installed, said = install()
    expect(not isinstance(installed, Exception), f"an intact cached version failed without the registry: {installed}")
    expect(calls(state) == [], f"an intact cached version asked npm {calls(state)}")
    # With --windows and the Windows build known to be missing, no more.
    (binary.parent.parent / "windows").mkdir()
    (binary.parent.parent / "windows" / "missing.txt").write_text("npm has no Windows build\n")
    installed, said = install(with_windows=True)
    expect(not isinstance(installed, Exception) and calls(state) == [],
           f"a cached version with its missing Windows build noted asked npm {calls(state)} ({installed})")

    # One byte appended, no registry: fails loudly and keeps no copy.
    with open(binary, "ab") as file:
        file.write(b"\0")
    installed, said = install()
    expect(isinstance(installed, codex_install.InstallError) and "is the npm registry reachable?" in str(installed),
           f"a changed binary without the registry gave {installed!r}")
    expect(f"the cached Linux codex {binary} does not match its SHA-256 {wanted_sha}: discarded" in said,
           f"standard error said {said!r}")
    expect(not binary.exists(), "the changed binary is still in the cache")

    # One byte appended, registry there: fetched again, with the tarball's binary and its SHA-256.
    (state / "offline").unlink()
    installed, _ = install()  # puts the copy back
    expect(binary.read_bytes() == BINARY, f"the discarded binary was not fetched again: {installed}")
    with open(binary, "ab") as file:
        file.write(b"\0")
    (state / "calls.log").unlink()
    installed, said = install()
    expect(not isinstance(installed, Exception) and binary.read_bytes() == BINARY,
           f"a changed binary was not fetched again: {installed}")
    expect("pack @openai/codex@0.177.3-linux-x64" in calls(state), f"npm was asked {calls(state)}")
    expect(stamp.read_text() == wanted_sha + "\n", f"the new SHA-256 reads {stamp.read_text()!r}")

    # A binary without its SHA-256 is not taken as it is.
    stamp.unlink()
    (state / "calls.log").unlink()
    installed, said = install()
    expect("pack @openai/codex@0.177.3-linux-x64" in calls(state) and stamp.is_file(),
           f"a binary without its SHA-256 was used as it is (npm asked {calls(state)})")

# codex.exe from the Windows peer's cache (scripts/install-windows-peer.sh), which came from the same
# tarball: taken without a download, with its SHA-256 beside it, so that the next use takes it as it is.
with tempfile.TemporaryDirectory() as temporary:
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
        f"@openai/codex@{VERSION}-win32-x64": {"version": f"{VERSION}-win32-x64", "dist": {"integrity": from_tarball}}})
    os.environ.update(env)
    peer = root / "cache" / f"codex-{VERSION}-win32-x64"
    peer.mkdir(parents=True)
    (peer / ".integrity").write_text(from_tarball + "\n")
    (peer / "codex.exe").write_bytes(exe)
    installed, said = install(with_windows=True)
    expect(not isinstance(installed, Exception) and installed.windows.read_bytes() == exe,
           f"codex.exe was not taken from the peer's cache: {installed} {said}")
    expect(f"pack @openai/codex@{VERSION}-win32-x64" not in calls(state), f"npm was asked {calls(state)}")
    expect(f"@openai/codex@{VERSION}-win32-x64 integrity {from_tarball}" in said,
           f"the Windows package's integrity was not printed: {said!r}")
    stamp = root / "cache" / "codex-versions" / VERSION / "windows" / ".sha256"
    expect(stamp.is_file() and stamp.read_text() == hashlib.sha256(exe).hexdigest() + "\n",
           f"the SHA-256 beside the peer's codex.exe: {stamp.read_text() if stamp.is_file() else 'none'}")
    (state / "calls.log").unlink()
    installed, said = install(with_windows=True)
    expect(calls(state) == [], f"the next use asked npm {calls(state)} ({said})")

# No Windows package, and no codex.exe in the main one: the Linux binary is installed and the missing
# Windows build is noted, to be reported as not run.
with tempfile.TemporaryDirectory() as temporary:
    root = Path(temporary)
    linux, data = stand_in_npm.package(f"{VERSION}-linux-x64",
                                       {"package/vendor/x86_64-unknown-linux-musl/bin/codex": BINARY})
    main, main_data = stand_in_npm.package(VERSION, {"package/package.json": b"{}\n"})
    main["optionalDependencies"] = {"@openai/codex-linux-x64": f"npm:@openai/codex@{VERSION}-linux-x64"}
    state, env = stand_in_npm.install(root, {f"@openai/codex@{VERSION}-linux-x64": (linux, data),
                                             f"@openai/codex@{VERSION}": (main, main_data)})
    os.environ.update(env)
    installed, said = install(with_windows=True)
    expect(not isinstance(installed, Exception) and installed.linux.read_bytes() == BINARY
           and not installed.windows.exists(), f"without a Windows package: {installed} {said}")
    missing = root / "cache" / "codex-versions" / VERSION / "windows" / "missing.txt"
    expect(missing.is_file() and f"@openai/codex@{VERSION}-win32-x64" in missing.read_text(),
           f"the missing Windows build is not noted: {missing.read_text() if missing.is_file() else 'no ' + str(missing)}")

    # --prune: every version but those kept goes, the wine prefix stays.
    versions = root / "cache" / "codex-versions"
    (versions / "wineprefix").mkdir()
    (versions / "0.100.0").mkdir()
    (versions / "0.100.0" / "codex").write_bytes(b"1234")
    freed = codex_install.prune({VERSION})
    expect(sorted(p.name for p in versions.iterdir()) == [VERSION, "wineprefix"] and freed == 4,
           f"pruning all but {VERSION} left {sorted(p.name for p in versions.iterdir())}, freed {freed} bytes")
    codex_install.prune(set())
    expect(sorted(p.name for p in versions.iterdir()) == ["wineprefix"],
           f"pruning every version left {sorted(p.name for p in versions.iterdir())}")

sys.exit(exit_code())
