"""The Windows build of the Codex CLI that the Windows tests run under wine as the real app-server,
fetched once into a cache outside the repository that later runs and other clones on this machine
reuse (scripts/install-windows-peer.sh).

npm refuses to install the package on Linux (its "os" field says win32), so the tarball is fetched
with `npm pack`, checked against the integrity pinned here and only then unpacked (codex_install's
fetch_member, as the release check's install does it), keeping codex.exe alone with its SHA-256
(.sha256) and the integrity (.integrity) beside it. The SHA-256 is checked on every use: a codex.exe
that no longer matches is an error, and it is removed (the next run fetches it anew). A copy without
its SHA-256 is fetched again. The release check takes codex.exe from here for the same version
(codex_install.peer_copy).
"""

import argparse
import fcntl
import shutil
import sys
import tempfile

from .codex_install import InstallError, PackFailed, TarballMismatch, cache_root, fetch_member, peer_folder, sha256_of

VERSION = "0.177.3"
PACKAGE = f"@openai/codex@{VERSION}-win32-x64"
INTEGRITY = "sha512-g/Z110M+NO7JN0xbQlGmR5WnTWIDSmzReURfSeJ6T7SW96DLQfvYF4GWL8Bh6asHrnAIlUYHugz44W9AFswIfg=="
MEMBER = "package/vendor/x86_64-pc-windows-msvc/bin/codex.exe"


class PeerError(Exception):
    pass


def note(text):
    print(f"install-windows-peer: {text}", file=sys.stderr, flush=True)


def cached(target):
    """codex.exe of target when it is there with the pinned integrity and still has its SHA-256; None
    when it is not there (or not complete). One that lost its SHA-256 is removed: PeerError."""
    exe, stamp, sha = target / "codex.exe", target / ".integrity", target / ".sha256"
    if not (exe.is_file() and stamp.is_file() and sha.is_file() and stamp.read_text().strip() == INTEGRITY):
        return None
    wanted, actual = sha.read_text().strip(), sha256_of(exe)
    if actual != wanted:
        shutil.rmtree(target, ignore_errors=True)
        raise PeerError(f"{exe} does not match its SHA-256 {wanted}: it is {actual}; removed it "
                        "(run again to fetch it anew)")
    return exe


def fetch(cache, target):
    """Fetches the pinned tarball into a work folder of the cache and installs its codex.exe as target
    (whole, or not at all); codex.exe's path."""
    if shutil.which("npm") is None:
        raise PeerError(f"npm is needed to fetch {PACKAGE} (scripts/install-deps.sh installs it)")
    work = tempfile.mkdtemp(prefix=".fetch.", dir=cache)
    try:
        note(f"fetching {PACKAGE} (165 MB) into {cache}")
        fresh = target.with_name(target.name + ".new")
        shutil.rmtree(fresh, ignore_errors=True)
        try:
            member = fetch_member(PACKAGE, INTEGRITY, [MEMBER], fresh / "codex.exe", None, work)
            if member is None:
                raise PeerError(f"the tarball of {PACKAGE} holds no {MEMBER}")
            (fresh / ".integrity").write_text(INTEGRITY + "\n")
        except TarballMismatch as error:
            raise PeerError(f"{PACKAGE} does not match the pinned integrity: expected {INTEGRITY}, "
                            f"got {error.actual}") from None
        except PackFailed as error:
            said = " ".join(error.err.splitlines()[:4])
            raise PeerError(f"npm could not fetch {PACKAGE} (is the npm registry reachable?): "
                            f"{said or error}") from None
        finally:
            if not (fresh / ".integrity").is_file():  # nothing half-installed stays
                shutil.rmtree(fresh, ignore_errors=True)
        shutil.rmtree(target, ignore_errors=True)
        fresh.rename(target)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    note(f"installed {target / 'codex.exe'}")
    return target / "codex.exe"


def install():
    """codex.exe's path, fetched first when the cache has no intact copy."""
    cache, target = cache_root(), peer_folder(VERSION)
    exe = cached(target)
    if exe is not None:
        return exe
    try:
        cache.mkdir(parents=True, exist_ok=True)
    except OSError as error:
        raise PeerError(f"cannot create the cache folder {cache}: {error}") from None
    # One fetch at a time: another clone's test run may be fetching into the same cache.
    with open(cache / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return cached(target) or fetch(cache, target)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="scripts/install-windows-peer.sh",
        description=f"Fetches {PACKAGE}, the Windows build of the Codex CLI that the Windows tests run under wine, "
                    "once into a cache outside the repository ($TAVRINE_CACHE_DIR, else "
                    f"${{XDG_CACHE_HOME:-$HOME/.cache}}/tavrine-setup, in {peer_folder(VERSION).name}/), and prints "
                    "the path of its codex.exe on standard output. The tarball is checked against the integrity "
                    "pinned in scripts/codex_check/windows_peer.py before it is unpacked; codex.exe's SHA-256 is kept "
                    "beside it and checked on every use (a copy that no longer matches is an error, and removed).")
    parser.parse_args(argv)
    try:
        print(install(), flush=True)
    except (PeerError, InstallError, OSError) as error:
        print(f"install-windows-peer: error: {error}", file=sys.stderr, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
