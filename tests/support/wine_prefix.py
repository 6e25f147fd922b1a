"""The wine server of a test's own prefix, ended with the test.

A prefix's server keeps its socket in a folder below ${TMPDIR:-/tmp}/wine-XXXXXX/ (Debian's wine 8)
named after the prefix folder's device and inode; ending the server leaves that folder behind. A test
that makes a prefix runs inside own_server(), which ends the server and every process of it, and
removes the folder, however the test ends. The release check does the same for its prefixes, with the
same code (codex_wine).

    python3 wine_prefix.py start PREFIX   # start() for a shell script
    python3 wine_prefix.py stop PREFIX    # the same as own_server's end, for a prefix that a shell script used"""
import contextlib
import os
import subprocess
import sys

from codex_check import codex_wine


def server_name(prefix):
    """The name of the prefix's server folder; the prefix folder must be there."""
    return codex_wine.server_name(prefix)


def stop(prefix, name):
    """Ends the prefix's server and every process of it, and removes the server folder of that name."""
    codex_wine.stop(prefix, name)


def start(prefix, wine="wine", env=None):
    """Readies the prefix for test programs: made by wineboot when it has no system.reg yet (and that
    start awaited: it goes on for seconds after wineboot returns and may end the processes of its server),
    then its server and wine's service processes (codex_wine.serve)."""
    os.makedirs(prefix, exist_ok=True)
    env = dict(os.environ if env is None else env, WINEPREFIX=str(prefix), WINEDEBUG="-all")
    quiet = dict(env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                 timeout=600)
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        made = subprocess.run(["wineboot", "--init"], **quiet)
        subprocess.run(["wineserver", "-w"], **quiet)  # the registry is written when its server ends
        if made.returncode != 0 or not os.path.exists(os.path.join(prefix, "system.reg")):
            raise RuntimeError(f"wineboot could not initialise the wine prefix {prefix} (status {made.returncode})")
    codex_wine.serve(prefix, wine, env)


@contextlib.contextmanager
def own_server(prefix):
    """Makes the prefix folder when missing; on leaving, ends its server and removes the server's folder."""
    os.makedirs(prefix, exist_ok=True)
    name = codex_wine.server_name(prefix)  # taken now: the folder's name comes from the prefix folder itself
    try:
        yield
    finally:
        codex_wine.stop(prefix, name)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit("usage: wine_prefix.py start|stop PREFIX")
    if sys.argv[1] == "start":
        try:
            start(sys.argv[2])
        except (RuntimeError, OSError, subprocess.SubprocessError) as error:
            sys.exit(f"wine_prefix: error: {error}")
    elif os.path.isdir(sys.argv[2]):
        codex_wine.stop(sys.argv[2], codex_wine.server_name(sys.argv[2]))
