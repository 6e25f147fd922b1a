"""The wine prefix of one release check, with a wine server of its own.

`wineserver -k` ends every process of every program that uses a prefix, so two checks that shared
one prefix would end each other's runs. Each check therefore runs in its own copy of a template
prefix: the template is made once (`wineboot --init`, about 6 s) into the cache and copied under a
lock into the check's scratch folder; the copy is a new folder, so its wine server is its own.

Wine keeps a prefix's server socket in a folder named after the prefix folder's device and inode
numbers: Debian's wine 8 in ${TMPDIR:-/tmp}/wine-XXXXXX/server-DEV-INODE, upstream wine in
/tmp/.wine-UID/server-DEV-INODE. The name is taken when the prefix is made, so that the folder can
be removed after the prefix is gone.
"""

import fcntl
import os
import shutil
import subprocess
from pathlib import Path

TEMPLATE = "wineprefix"


def wine_env(prefix):
    return dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all")


def quiet(command, prefix, timeout=600):
    return subprocess.run(command, env=wine_env(prefix), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=timeout)


def server_name(prefix):
    """The name of the folder that wine keeps the prefix's server socket in: server-DEV-INODE."""
    info = os.stat(prefix)
    return f"server-{info.st_dev:x}-{info.st_ino:x}"


def server_folders(name, tmpdir=None):
    """The server folders of that name that are there and ours: in ${TMPDIR:-/tmp}/wine-*/ (Debian's
    wine) and in /tmp/.wine-UID/ (upstream wine)."""
    tmp = Path(tmpdir if tmpdir is not None else (os.environ.get("TMPDIR") or "/tmp"))
    candidates = sorted(tmp.glob(f"wine-*/{name}")) + [Path("/tmp") / f".wine-{os.getuid()}" / name]
    found = []
    for folder in candidates:
        try:
            if folder.is_dir() and not folder.is_symlink() and folder.stat().st_uid == os.getuid():
                found.append(folder)
        except OSError:
            pass
    return found


def remove_server_folders(name, tmpdir=None):
    """Removes the server folders of that name, and each one's parent when nothing else is left in it."""
    removed = []
    for folder in server_folders(name, tmpdir):
        shutil.rmtree(folder, ignore_errors=True)
        removed.append(folder)
        try:
            folder.parent.rmdir()  # only when no other prefix's server is left
        except OSError:
            pass
    return removed


def stop(prefix, name):
    """Ends the prefix's wine server and every process of it, and removes the server's folder."""
    if Path(prefix).is_dir():
        quiet(["wineserver", "-k"], prefix, timeout=60)
        try:
            quiet(["wineserver", "-w"], prefix, timeout=60)
        except subprocess.TimeoutExpired:
            pass
    return remove_server_folders(name)


class CheckPrefix:
    """The check's own prefix, below `scratch`: made by make(), ended by stop() (also after a make()
    that failed half way)."""

    def __init__(self, scratch):
        self.path = Path(scratch) / TEMPLATE
        self.name = None

    def make(self, cache, dll):
        """Copies the cache's template (made first when missing), puts the test DLL in and starts its server."""
        versions = Path(cache) / "codex-versions"
        versions.mkdir(parents=True, exist_ok=True)
        template = versions / TEMPLATE
        with open(versions / f"{TEMPLATE}.lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)  # one check makes the template; none copies it half made
            if not (template / "system.reg").exists():
                partial = versions / f"{TEMPLATE}.partial"
                shutil.rmtree(partial, ignore_errors=True)
                partial.mkdir()
                partial_name = server_name(partial)
                try:
                    quiet(["wineboot", "--init"], partial)
                finally:
                    stop(partial, partial_name)
                shutil.rmtree(template, ignore_errors=True)
                partial.rename(template)
            self.path.mkdir()
            self.name = server_name(self.path)
            subprocess.run(["cp", "-a", "--reflink=auto", f"{template}/.", str(self.path)], check=True,
                           stdin=subprocess.DEVNULL)
        shutil.copyfile(dll, self.path / "drive_c" / "windows" / "system32" / "bcryptprimitives.dll")
        quiet(["wineserver", "-p", "60"], self.path)
        quiet(["wine", "cmd", "/c", "exit"], self.path)

    def stop(self):
        return stop(self.path, self.name) if self.name else []
