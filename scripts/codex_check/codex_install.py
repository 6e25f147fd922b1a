"""Installing released versions of the Codex CLI into the cache.

Each version's binaries lie in CACHE/codex-versions/VERSION/{linux,windows}/, each beside a
".integrity" (the registry's integrities of the tarballs it came from) and a ".sha256" (the
SHA-256 of the binary as unpacked from the checked tarball). The SHA-256 is checked on every use:
when the version is installed, a copy that no longer matches is thrown away and fetched again; before
each run (checked_for_use), it stops the check. A version whose binaries are all there and match is
used without asking the registry at all.

What fails a check of integrity raises IntegrityError: a tarball that does not match the registry's
integrity (or a registry that reports none), a binary that lost its SHA-256 between its install and a
run, and a copy of the Windows peer's cache (scripts/install-windows-peer.sh) of this version that
came from another tarball or lost its own SHA-256. The check stops on it; install() first takes out
every binary and note that it was installing, so that nothing half-installed stays in the cache.
"""

import base64
import fcntl
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
from dataclasses import dataclass
from pathlib import Path

PACKAGE = "@openai/codex"


@dataclass(frozen=True)
class Platform:
    """One platform's binary and where the registry keeps it."""
    folder: str          # its folder in the version's cache
    file: str            # the binary's name
    label: str           # how messages name it
    key: str             # its package's name in the main package's optionalDependencies
    suffix: str          # the version's suffix of its package when the main package names none
    members: tuple       # where the binary lies in the tarballs, newest layout first
    # Whether the registry may have the platform's own package although the main package names no
    # optionalDependencies (npm has such Windows packages for some older versions).
    own_package_without_dependencies: bool
    # Whether a version without this binary fails its install (else the missing build is noted).
    required: bool


LINUX = Platform("linux", "codex", "Linux codex", "@openai/codex-linux-x64", "linux-x64",
                 ("package/vendor/x86_64-unknown-linux-musl/bin/codex",
                  "package/vendor/x86_64-unknown-linux-musl/codex/codex"),
                 own_package_without_dependencies=False, required=True)
WINDOWS = Platform("windows", "codex.exe", "Windows codex.exe", "@openai/codex-win32-x64", "win32-x64",
                   ("package/vendor/x86_64-pc-windows-msvc/bin/codex.exe",
                    "package/vendor/x86_64-pc-windows-msvc/codex/codex.exe"),
                   own_package_without_dependencies=True, required=False)


class InstallError(Exception):
    pass


class IntegrityError(InstallError):
    """A download or a cached binary that is not what the registry's integrity or its SHA-256 says."""


def cache_root():
    if os.environ.get("TAVRINE_CACHE_DIR"):
        return Path(os.environ["TAVRINE_CACHE_DIR"])
    return Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "tavrine-setup"


def say(text):
    print(text, flush=True)


def warn(text):
    print(text, file=sys.stderr, flush=True)


def npm(args, npm_cache, cwd=None):
    """(exit status, standard output, standard error) of npm; npm_cache None for npm's own cache."""
    cache = [] if npm_cache is None else ["--cache", str(npm_cache)]
    run = subprocess.run(["npm", *args, *cache, "--loglevel=error", "--no-audit", "--no-fund"],
                         cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return run.returncode, run.stdout, run.stderr


def manifest(wanted, npm_cache):
    """The registry's manifest of one package version, or None when the registry has no such version."""
    status, out, err = npm(["view", wanted, "--json"], npm_cache)
    if status != 0:
        if "E404" in err:
            return None
        raise InstallError(f"npm view {wanted} failed (is the npm registry reachable?): {' '.join(err.split())[:300]}")
    if not out.strip():
        return None
    data = json.loads(out)
    if isinstance(data, list):  # a range: npm lists every match
        data = data[-1] if data else None
    return data


def resolve(version, npm_cache):
    """A version number for a dist-tag such as `latest` (asks the registry); a number as it is."""
    if version[:1].isdigit():
        return version
    main = manifest(f"{PACKAGE}@{version}", npm_cache)
    if main is None or not main.get("version"):
        raise InstallError(f"the registry has no {PACKAGE}@{version} (give a version number such as 0.177.3)")
    return main["version"]


def sha512_integrity(path):
    with open(path, "rb") as file:
        return "sha512-" + base64.b64encode(hashlib.file_digest(file, "sha512").digest()).decode()


def sha256_of(path):
    with open(path, "rb") as file:
        return hashlib.file_digest(file, "sha256").hexdigest()


class PackFailed(InstallError):
    """`npm pack` that failed (npm's standard error in .err) or left no single tarball."""

    def __init__(self, text, err=""):
        super().__init__(text)
        self.err = err


class TarballMismatch(IntegrityError):
    """A tarball whose integrity is not the one wanted: .wanted (the package), .expected, .actual."""

    def __init__(self, wanted, expected, actual):
        super().__init__(f"{wanted}: the tarball does not match the registry's integrity {expected}: it is {actual}")
        self.wanted, self.expected, self.actual = wanted, expected, actual


def fetch_checked(wanted, integrity, npm_cache, work):
    """`npm pack` of wanted into work, checked against integrity (one of its sha512 entries); the
    tarball's path. A tarball that does not match raises TarballMismatch; npm_cache None is npm's own."""
    if not integrity.startswith("sha512-"):
        raise IntegrityError(f"{wanted}: the registry reports no sha512 integrity ({integrity!r})")
    destination = Path(tempfile.mkdtemp(prefix="pack.", dir=work))
    status, _, err = npm(["pack", wanted, "--pack-destination", str(destination)], npm_cache, cwd=destination)
    if status != 0:
        raise PackFailed(f"npm pack {wanted} failed: {' '.join(err.split())[:300]}", err)
    tarballs = list(destination.glob("*.tgz"))
    if len(tarballs) != 1:
        raise PackFailed(f"npm pack {wanted} left {len(tarballs)} tarballs")
    actual = sha512_integrity(tarballs[0])
    if actual not in integrity.split():
        raise TarballMismatch(wanted, integrity, actual)
    return tarballs[0]


def extract_first(tarball, members, target):
    """Unpacks the first of members that the tarball holds as target, with its SHA-256 beside it
    (taken while unpacking); the member's name, or None."""
    with tarfile.open(tarball, "r:gz") as archive:
        names = {info.name: info for info in archive.getmembers()}
        for member in members:
            info = names.get(member)
            if info is not None and info.isfile():
                target.parent.mkdir(parents=True, exist_ok=True)
                partial = target.with_name(target.name + ".partial")
                digest = hashlib.sha256()
                with archive.extractfile(info) as source, open(partial, "wb") as out:
                    while chunk := source.read(1 << 20):
                        digest.update(chunk)
                        out.write(chunk)
                partial.chmod(0o755)
                partial.replace(target)
                Binary(target).sha256_file.write_text(digest.hexdigest() + "\n")
                return member
    return None


def fetch_member(wanted, integrity, members, target, npm_cache, work):
    """npm pack, the check of the integrity and the unpacking of one binary: the first of members
    that wanted's checked tarball holds, as target with its SHA-256 beside it; the member, or None.
    The tarball goes once it is unpacked."""
    tarball = fetch_checked(wanted, integrity, npm_cache, work)
    try:
        return extract_first(tarball, members, target)
    finally:
        tarball.unlink()


def platform_wanted(main, key, version, suffix):
    """The wanted of the platform package named `key` in the main package's optional dependencies."""
    value = (main.get("optionalDependencies") or {}).get(key)
    if value is None:
        return f"{PACKAGE}@{version}-{suffix}"
    return value[len("npm:"):] if value.startswith("npm:") else f"{key}@{value}"


class Binary:
    """A cached binary with its stamps."""

    def __init__(self, path):
        self.path = path
        self.integrity_file = path.with_name(".integrity")
        self.sha256_file = path.with_name(".sha256")

    def integrities(self):
        return self.integrity_file.read_text().split() if self.integrity_file.is_file() else []

    def present(self):
        return self.path.is_file() and self.integrity_file.is_file() and self.sha256_file.is_file()

    def intact(self):
        """Whether the copy is there and still has the SHA-256 it had when it was unpacked."""
        return self.present() and sha256_of(self.path) == self.sha256_file.read_text().strip()

    def discard(self):
        for path in (self.path, self.integrity_file, self.sha256_file):
            path.unlink(missing_ok=True)


class Installed:
    def __init__(self, folder):
        self.folder = folder
        self.linux = self.path(LINUX)
        self.windows = self.path(WINDOWS)
        self.windows_missing = folder / WINDOWS.folder / "missing.txt"

    def path(self, platform):
        return self.folder / platform.folder / platform.file


def checked_for_use(path):
    """Before each run of a cached binary: raises IntegrityError, the copy discarded, when it no longer
    has the SHA-256 that it had when it was unpacked (or has none beside it)."""
    binary = Binary(Path(path))
    wanted = binary.sha256_file.read_text().strip() if binary.sha256_file.is_file() else None
    actual = sha256_of(binary.path) if binary.path.is_file() else None
    if wanted is None or actual != wanted:
        binary.discard()
        raise IntegrityError(f"{binary.path} no longer has the SHA-256 it had when it was unpacked "
                             f"({wanted or 'none noted'}; it is {actual or 'gone'}): discarded, the check stops")


def checked_copy(version, binary, label):
    """Whether the cached binary may be used: True when intact; a copy that fails its SHA-256 is
    discarded (said on standard error) and False returned, as for a missing one."""
    if not binary.path.exists():
        return False
    if binary.intact():
        return True
    if binary.present():
        warn(f"{version}: the cached {label} {binary.path} does not match its SHA-256 "
             f"{binary.sha256_file.read_text().strip()}: discarded, fetching it again")
    binary.discard()
    return False


def peer_folder(version):
    """The Windows peer's cache of a version (scripts/install-windows-peer.sh): codex.exe, .integrity, .sha256."""
    return cache_root() / f"codex-{version}-win32-x64"


def peer_copy(version, integrity, target):
    """Takes codex.exe from the Windows peer's cache (scripts/install-windows-peer.sh) when it holds
    this version, complete (its codex.exe, .integrity and .sha256); whether it did. A copy of this
    version from another tarball than the registry's, or whose codex.exe lost its SHA-256, raises
    IntegrityError."""
    folder = peer_folder(version)
    stamp, exe, sha_file = folder / ".integrity", folder / "codex.exe", folder / ".sha256"
    if not (stamp.is_file() and exe.is_file() and sha_file.is_file()):
        return False
    if stamp.read_text().strip() != integrity:
        raise IntegrityError(f"the Windows peer's copy {exe} came from integrity {stamp.read_text().strip()}, "
                             f"not the registry's {integrity} for {version}")
    wanted = sha_file.read_text().strip()
    target.parent.mkdir(parents=True, exist_ok=True)
    partial = target.with_name(target.name + ".partial")
    partial.unlink(missing_ok=True)
    try:
        os.link(exe, partial)
    except OSError:
        shutil.copyfile(exe, partial)
    actual = sha256_of(partial)
    if actual != wanted:
        partial.unlink()
        raise IntegrityError(f"the Windows peer's copy {exe} does not match its SHA-256 {wanted}: it is {actual}")
    partial.replace(target)
    Binary(target).sha256_file.write_text(actual + "\n")
    return True


def install(version, with_windows):
    """Installs the version's binaries once into the cache; prints the registry's integrities."""
    folder = cache_root() / "codex-versions" / version
    folder.mkdir(parents=True, exist_ok=True)
    installed = Installed(folder)
    platforms = (LINUX, WINDOWS) if with_windows else (LINUX,)
    npm_cache = folder / "npm-cache"
    with open(folder / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        wanted = [platform for platform in platforms if not usable(version, installed, platform)]
        if not wanted:
            for platform in platforms:
                binary = Binary(installed.path(platform))
                if binary.present():
                    say(f"{version}: cached {binary.path.name} (SHA-256 {binary.sha256_file.read_text().strip()}, "
                        f"from integrity {' '.join(binary.integrities())})")
            return installed
        try:
            fetch(version, wanted, installed, npm_cache)
        except IntegrityError:
            # Nothing of what this install was fetching stays: no binary, no stamp, no note.
            for platform in wanted:
                binary = Binary(installed.path(platform))
                binary.discard()
                binary.path.with_name(binary.path.name + ".partial").unlink(missing_ok=True)
            if WINDOWS in wanted:
                installed.windows_missing.unlink(missing_ok=True)
            if not installed.linux.exists() and not installed.windows.exists():
                shutil.rmtree(folder, ignore_errors=True)
            raise
        finally:
            shutil.rmtree(npm_cache, ignore_errors=True)  # the tarballs are unpacked: keep the binaries alone
    return installed


def usable(version, installed, platform):
    """Whether the cache's copy of the platform's binary may be used as it is (a Windows build known to
    be missing counts as one)."""
    if platform is WINDOWS and installed.windows_missing.is_file():
        return True
    return checked_copy(version, Binary(installed.path(platform)), platform.label)


def fetch(version, platforms, installed, npm_cache):
    """Fetches the binaries of platforms from the registry, each with the integrities it came from
    noted beside it."""
    folder = installed.folder
    main = manifest(f"{PACKAGE}@{version}", npm_cache)
    if main is None or main.get("version") != version:
        if not installed.linux.exists() and not installed.windows.exists():
            shutil.rmtree(folder, ignore_errors=True)
        raise InstallError(f"the registry has no {PACKAGE}@{version}")
    main_integrity = main.get("dist", {}).get("integrity", "")
    say(f"{version}: {PACKAGE}@{version} integrity {main_integrity}")
    packages = {platform: own_package(main, platform, version, npm_cache) for platform in platforms}

    work = Path(tempfile.mkdtemp(prefix=".fetch.", dir=folder))
    try:
        main_tarball = None

        def from_main(platform, target):
            """The platform's binary from the main package, whose tarball is fetched once for both."""
            nonlocal main_tarball
            if main_tarball is None:
                main_tarball = fetch_checked(f"{PACKAGE}@{version}", main_integrity, npm_cache, work)
            member = extract_first(main_tarball, platform.members, target)
            if member is not None:
                say(f"{version}: {platform.file} from {PACKAGE}@{version} itself ({member[len('package/'):]})")
            return member

        for platform, (wanted, package) in packages.items():
            target = installed.path(platform)
            if package is None:
                integrity, member = main_integrity, from_main(platform, target)
            else:
                integrity = package["dist"]["integrity"]
                member = own_binary(version, platform, wanted, integrity, target, npm_cache, work)
            if member is not None:
                Binary(target).integrity_file.write_text(integrity + "\n")
            elif platform.required:
                raise InstallError(f"{version}: no Linux x86_64 {platform.file} in the packages")
            else:
                installed.windows_missing.parent.mkdir(parents=True, exist_ok=True)
                installed.windows_missing.write_text(f"npm has no {wanted}, and {PACKAGE}@{version} "
                                                     f"holds no {platform.file}\n")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def own_package(main, platform, version, npm_cache):
    """(the platform's own package, its manifest or None): None when the registry has none, or when
    the main package names no platform packages and the platform has none of its own then."""
    wanted = platform_wanted(main, platform.key, version, platform.suffix)
    if "optionalDependencies" not in main and not platform.own_package_without_dependencies:
        return wanted, None
    package = manifest(wanted, npm_cache)
    if package is not None:
        say(f"{version}: {wanted} integrity {package['dist']['integrity']}")
    else:
        say(f"{version}: the registry has no {wanted}")
    return wanted, package


def own_binary(version, platform, wanted, integrity, target, npm_cache, work):
    """The platform's binary from its own package: codex.exe from the Windows peer's cache when that
    came from the same tarball, else fetched; the member it came from, or None."""
    if platform is WINDOWS and peer_copy(version, integrity, target):
        say(f"{version}: codex.exe taken from the Windows peer's cache (same integrity)")
        return "codex.exe of the Windows peer's cache"
    return fetch_member(wanted, integrity, platform.members, target, npm_cache, work)


def tree_size(folder):
    """The bytes of the files below folder (links not followed)."""
    total = 0
    for top, _, files in os.walk(folder):  # links to folders are not entered (a prefix's z: is /)
        for name in files:
            path = os.path.join(top, name)
            if not os.path.islink(path):
                total += os.lstat(path).st_size
    return total


def prune(keep):
    """Removes every cached version but those in keep; the bytes freed."""
    freed = 0
    versions = cache_root() / "codex-versions"
    for folder in sorted(versions.iterdir()) if versions.is_dir() else []:
        if folder.is_dir() and folder.name == "wineprefix":
            say(f"kept the wine prefix {folder.name} ({tree_size(folder) / 1e6:.0f} MB), which each --windows check "
                "copies; remove it by hand when no check runs")
            continue
        if not folder.is_dir() or folder.name in keep or folder.name.startswith("wineprefix"):
            continue
        with open(folder / ".lock", "a") as lock:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                say(f"kept {folder.name}: another check is installing it")
                continue
            size = tree_size(folder)
            shutil.rmtree(folder, ignore_errors=True)
        say(f"pruned {folder.name} ({size / 1e6:.0f} MB)")
        freed += size
    return freed
