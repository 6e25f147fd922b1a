#!/usr/bin/env python3
"""The release check's wine servers, with the real wineserver: the server folder of a prefix is
found where wine keeps it (below $TMPDIR, in the folder that the prefix's "wineserver" file names,
as Debian's wine 8 does), and ending one check's prefix removes that folder and its parent and leaves
another prefix's server running with its folder in place; it also ends the prefix's wine processes that
outlived their server (as wine's services do when their server is killed)."""
import fcntl
import os
import shutil
import signal
import subprocess
import tempfile
import unittest
from pathlib import Path

import wine_prefix
from codex_check import codex_wine


def wineserver(prefix, *arguments):
    # No pipes: the server that -p leaves running would hold them open.
    return subprocess.run(["wineserver", *arguments], env=dict(os.environ, WINEPREFIX=str(prefix)),
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def held(lock):
    """Whether a running wineserver holds its folder's lock file (open as lock)."""
    try:
        fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        return True
    fcntl.lockf(lock, fcntl.LOCK_UN)
    return False


def servers_of(prefix):
    """The process IDs of the wineservers that run for prefix (by their WINEPREFIX)."""
    wanted = b"WINEPREFIX=" + os.fsencode(prefix)
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and (entry / "comm").read_text().startswith("wineserver") \
                    and wanted in (entry / "environ").read_bytes().split(b"\0"):
                found.append(int(entry.name))
        except OSError:
            pass
    return found


def processes_of(prefix):
    """The process IDs of every process whose WINEPREFIX is prefix, wine's or not."""
    wanted = b"WINEPREFIX=" + os.fsencode(prefix)
    found = []
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and wanted in (entry / "environ").read_bytes().split(b"\0"):
                found.append(int(entry.name))
        except OSError:
            pass
    return found


def listing(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))


class WineServers(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="wine-server-test."))
        self.addCleanup(shutil.rmtree, self.work, True)
        self.tmp = self.work / "tmp"
        self.tmp.mkdir()
        saved = os.environ.get("TMPDIR")
        os.environ["TMPDIR"] = str(self.tmp)  # the servers' folders go below it, and the lookup looks there
        self.addCleanup(lambda: os.environ.pop("TMPDIR") if saved is None else os.environ.update(TMPDIR=saved))

    def test_stopping_one_prefix_removes_its_server_folder_and_leaves_another_running(self):
        tmp, work = self.tmp, self.work
        # The other prefix's path begins with this one's: its processes are not this prefix's.
        mine, other = work / "mine", work / "mine 2"
        # Also when a failed stop left a server without its folder.
        self.addCleanup(lambda: [os.kill(pid, signal.SIGKILL)
                                 for prefix in (mine, other) for pid in servers_of(prefix)])
        for prefix in (mine, other):
            prefix.mkdir()
            self.assertEqual(wineserver(prefix, "-p", "60").returncode, 0, f"wineserver -p for {prefix.name}")
        info = os.stat(mine)
        name = f"server-{info.st_dev:x}-{info.st_ino:x}"
        self.assertEqual(codex_wine.server_name(mine), name, "the server folder's name")
        recorded = (mine / "wineserver").read_text().strip() if (mine / "wineserver").exists() else None
        where = tmp / recorded / name if recorded else None
        found = codex_wine.server_folders(name)
        self.assertTrue(where is not None and found == [where] and (where / "socket").exists(),
                        f"the server folder: found {found}; the prefix names {recorded!r}; below $TMPDIR: "
                        f"{listing(tmp)}")

        other_name = codex_wine.server_name(other)
        other_folders = codex_wine.server_folders(other_name)
        self.assertEqual(len(other_folders), 1, f"the other prefix's server folders: {other_folders}")
        mine_lock = open(where / "lock", "r+b")
        self.addCleanup(mine_lock.close)
        other_lock = open(other_folders[0] / "lock", "r+b")
        self.addCleanup(other_lock.close)
        self.assertTrue(held(mine_lock) and held(other_lock), "the servers do not hold their lock files")
        removed = codex_wine.stop(mine, name)
        self.assertFalse(held(mine_lock), "the prefix's server still runs after stop")
        self.assertEqual(removed, [where], "the folders that stop removed")
        self.assertFalse(where.parent.exists(), f"after stop, below $TMPDIR: {listing(tmp)} (the prefix's own folder "
                                                "must be gone)")
        kept = codex_wine.server_folders(other_name)
        self.assertTrue(len(kept) == 1 and (kept[0] / "socket").exists(),
                        f"the other prefix's server folder after stop: {kept}; below $TMPDIR: {listing(tmp)}")
        self.assertTrue(held(other_lock), "the other prefix's server did not outlive stop")
        # A prefix that is gone, whose folder's inode the system gave to the other prefix: its name is the
        # other's, and stopping it must leave the other's running server its folder.
        removed = codex_wine.stop(work / "gone", other_name)
        kept = codex_wine.server_folders(other_name)
        self.assertTrue(removed == [] and len(kept) == 1 and (kept[0] / "socket").exists() and held(other_lock),
                        f"stopping a prefix that is gone under the other's name removed {removed}; left {kept}")
        codex_wine.stop(other, other_name)
        self.assertFalse(held(other_lock), "the other prefix's server still runs after its stop")
        self.assertEqual(listing(tmp), [], "below $TMPDIR after both were stopped")

    def test_stopping_a_prefix_ends_its_wine_processes_that_outlived_their_server(self):
        prefix = self.work / "orphans"
        name = None
        self.addCleanup(lambda: [os.kill(pid, signal.SIGKILL) for pid in processes_of(prefix)])
        wine_prefix.start(prefix)
        name = codex_wine.server_name(prefix)
        for pid in servers_of(prefix):
            os.kill(pid, signal.SIGKILL)
        orphans = [pid for pid in processes_of(prefix) if pid not in servers_of(prefix)]
        self.assertTrue(orphans, "no wine process of the prefix outlived its killed server")
        # A process of the prefix's environment that is not wine's (as the shell that ran the tests) stays.
        bystander = subprocess.Popen(["sleep", "60"], env=dict(os.environ, WINEPREFIX=str(prefix)))
        self.addCleanup(bystander.wait)
        self.addCleanup(bystander.kill)
        codex_wine.stop(prefix, name)
        left = [pid for pid in processes_of(prefix) if pid != bystander.pid]
        self.assertEqual(left, [], f"wine processes of the prefix after stop; before: {orphans}")
        self.assertIsNone(bystander.poll(), "stop ended a process of the prefix's environment that is not wine's")


if __name__ == "__main__":
    unittest.main()
