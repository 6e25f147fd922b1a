"""The wine prefix of one release check, with a wine server of its own.

`wineserver -k` ends every process of every program that uses a prefix, so two checks that shared
one prefix would end each other's runs. Each check therefore runs in its own copy of a template
prefix: the template is made once (`wineboot --init`, 6–16 s) into the cache and copied (about
3 s) under a lock into the check's scratch folder; the copy is a new folder, so its wine server is
its own.

Wine keeps a prefix's server socket in a folder named after the prefix folder's device and inode
numbers, server-DEV-INODE: Debian's wine 8 below ${TMPDIR:-/tmp}/wine-XXXXXX/, a folder that it
makes for the prefix and names in the prefix's file "wineserver"; upstream wine below
/tmp/.wine-UID/. Ending the server leaves the folder (its lock file) behind, so stop() removes it
(and the wine-XXXXXX above it when that is left empty). A copy of a prefix leaves out the
"wineserver" file: it names the original's folder.
"""

import fcntl
import os
import shutil
import signal
import subprocess
from pathlib import Path

from .codex_install import say

TEMPLATE = "wineprefix"


def wine_env(prefix):
    return dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all")


def quiet(command, prefix, timeout=600):
    return subprocess.run(command, env=wine_env(prefix), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=timeout)


def serve(prefix, wine="wine", env=None):
    """Starts the prefix's wine server, to stay 60 s after its last program, and wine's service processes,
    with no output handles of the caller: a service keeps those of the program that started it, open until
    the server ends."""
    env = dict(os.environ if env is None else env, WINEPREFIX=str(prefix), WINEDEBUG="-all")
    for command in (["wineserver", "-p", "60"], [wine, "cmd", "/c", "exit"]):
        subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=600)


def server_name(prefix):
    """The name of the folder that wine keeps the prefix's server socket in: server-DEV-INODE."""
    info = os.stat(prefix)
    return f"server-{info.st_dev:x}-{info.st_ino:x}"


def server_folders(name):
    """The server folders of that name (server-DEV-INODE of a prefix) that are there and ours:
    ${TMPDIR:-/tmp}/wine-*/name (Debian's wine) and /tmp/.wine-UID/name (upstream wine)."""
    tmp = Path(os.environ.get("TMPDIR") or "/tmp")
    candidates = sorted(tmp.glob(f"wine-*/{name}")) + [Path("/tmp") / f".wine-{os.getuid()}" / name]
    found = []
    for folder in candidates:
        try:
            if folder.is_dir() and not folder.is_symlink() and folder.stat().st_uid == os.getuid():
                found.append(folder)
        except OSError:
            pass
    return found


def serving(folder):
    """Whether a running wine server holds the lock file of the server folder."""
    try:
        with open(folder / "lock", "r+b") as lock:
            try:
                fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                return True
            fcntl.lockf(lock, fcntl.LOCK_UN)
    except OSError:
        pass
    return False


def remove_server_folders(name):
    """Removes the server folders of that name whose server has ended, and each one's parent when nothing
    else is left in it. The name comes from the prefix folder's inode, which the system gives to another
    folder once this one is gone: a folder of that name whose server still runs is another prefix's."""
    removed = []
    for folder in server_folders(name):
        if serving(folder):
            continue
        shutil.rmtree(folder, ignore_errors=True)
        removed.append(folder)
        try:
            folder.parent.rmdir()  # only when no other prefix's server is left
        except OSError:
            pass
    return removed


def wine_processes_of(prefix):
    """The process IDs of the wine processes (programs, services, servers) whose WINEPREFIX is the prefix."""
    wanted = b"WINEPREFIX=" + os.fsencode(os.path.abspath(prefix))
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and os.path.basename(os.readlink(entry / "exe")).startswith("wine") \
                    and wanted in (entry / "environ").read_bytes().split(b"\0"):
                found.append(int(entry.name))
        except OSError:
            pass
    return found


def stop(prefix, name):
    """Ends the prefix's wine server and every process of it, and removes the server's folder (name:
    server_name() of the prefix, taken while it was there); the folders removed. A process that was
    starting while the server ended (a service of the prefix's start) may live on without a server,
    holding on to what it was given: such processes are killed."""
    if Path(prefix).is_dir():
        try:
            quiet(["wineserver", "-k"], prefix, timeout=60)
            quiet(["wineserver", "-w"], prefix, timeout=60)
        except subprocess.TimeoutExpired:
            pass
    for pid in wine_processes_of(prefix):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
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
            try:  # one check makes the template; none copies it half made
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                say(f"waiting for another check that is making or copying {template}")
                fcntl.flock(lock, fcntl.LOCK_EX)
            if not (template / "system.reg").exists():
                partial = versions / f"{TEMPLATE}.partial"
                shutil.rmtree(partial, ignore_errors=True)
                partial.mkdir()
                partial_name = server_name(partial)
                try:
                    quiet(["wineboot", "--init"], partial)
                finally:
                    stop(partial, partial_name)
                (partial / "wineserver").unlink(missing_ok=True)
                shutil.rmtree(template, ignore_errors=True)
                partial.rename(template)
            self.path.mkdir()
            self.name = server_name(self.path)
            subprocess.run(["cp", "-a", "--reflink=auto", f"{template}/.", str(self.path)], check=True,
                           stdin=subprocess.DEVNULL)
        (self.path / "wineserver").unlink(missing_ok=True)  # it would name the template's server folder
        shutil.copyfile(dll, self.path / "drive_c" / "windows" / "system32" / "bcryptprimitives.dll")
        serve(self.path)

    def stop(self):
        return stop(self.path, self.name) if self.name else []
