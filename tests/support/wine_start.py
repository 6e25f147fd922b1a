"""Starting a Windows program under wine from a Python test driver.

On a loaded machine wine now and then fails to start a program at all: its
launcher prints "ShellExecuteEx failed: Internal error" on standard output and
ends with status 1, and nothing of the program ran. Such a start tells nothing
about what the test checks, so it is made again, up to three times in all; each
earlier attempt is printed. Any other outcome is returned as it came."""
import subprocess
import time

WINE_COULD_NOT_START = "ShellExecuteEx failed"
ATTEMPTS = 3


def run(command, **kwargs):
    """subprocess.run(command, **kwargs), made again while wine could not start the program.
    The result carries `took`, the seconds of its last attempt."""
    for attempt in range(1, ATTEMPTS + 1):
        start = time.monotonic()
        result = subprocess.run(command, **kwargs)
        result.took = time.monotonic() - start
        out = result.stdout
        if isinstance(out, bytes):
            out = out.decode("utf-8", "replace")
        if attempt == ATTEMPTS or result.returncode != 1 or not out or WINE_COULD_NOT_START not in out:
            return result
        print(f"wine could not start {command[1] if len(command) > 1 else command[0]} "
              f"(attempt {attempt}, {result.took:.1f} s): {out!r}; started again")
