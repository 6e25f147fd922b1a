#!/usr/bin/env python3
"""Runs a cross-built test program under wine for ctest, and starts it again when wine could not.

    wine_test_start.py WINE_COMMAND... -- PROGRAM [ARGUMENT...]

On a loaded machine wine now and then fails to start a program (run_program.h and wine_start.py
meet the same for the programs that the tests start): a test program once ended in 0.04 s with a
failing status and no output at all. A run that ends before the program's main tells nothing about
what the program tests. Every test program (tests/support/test_main.cpp) notes "started" in the
file that TAVRINE_TEST_STARTED_FILE names before anything else, and "finished" when its tests have
run. A run without "started" is made again, up to three runs in all, each earlier one reported with
its status and time, and fails when the last one too never started. A run that ends with status 0
without "finished" fails: it was ended from outside (a process whose wine server is ended exits
with 0), and must not pass for a success. Any other run ends this command with the program's own
status, and a failing one is reported with its status and time. The program's output is not
touched: it goes where ctest reads it, as it comes."""
import os
import signal
import subprocess
import sys
import tempfile
import time

from wine_start import ATTEMPTS  # the runs in all that a start failure may take, as for the drivers' programs


def ended_as(status):
    """The program's status as this command's own; a program ended by a signal ends this command by it."""
    if status < 0:
        signal.signal(-status, signal.SIG_DFL)
        os.kill(os.getpid(), -status)
    return status


def main(argv):
    if "--" not in argv or argv.index("--") == 0 or argv.index("--") == len(argv) - 1:
        sys.exit("usage: wine_test_start.py WINE_COMMAND... -- PROGRAM [ARGUMENT...]")
    split = argv.index("--")
    wine, program = argv[:split], argv[split + 1:]
    with tempfile.TemporaryDirectory(prefix="wine-test-start.") as scratch:
        notes = os.path.join(scratch, "notes")
        # The program opens it as a Windows path: wine's Z: drive is the host's root.
        env = dict(os.environ, TAVRINE_TEST_STARTED_FILE="Z:" + notes)
        for attempt in range(1, ATTEMPTS + 1):
            if os.path.exists(notes):
                os.remove(notes)
            begun = time.monotonic()
            status = subprocess.run([*wine, *program], env=env).returncode
            took = time.monotonic() - begun
            noted = open(notes).read().split() if os.path.exists(notes) else []
            if "started" in noted:
                break
            if attempt < ATTEMPTS:
                print(f"wine_test_start: run {attempt} of {program[0]} ended with status {status} after "
                      f"{took:.2f} s before its main (wine did not start it; what it printed is above); "
                      f"started again", flush=True)
        if "started" not in noted:
            print(f"wine_test_start: {program[0]} never reached its main in {ATTEMPTS} runs "
                  f"(status {status} after {took:.2f} s, the last)", flush=True)
            return status or 1
        if status == 0 and "finished" not in noted:
            print(f"wine_test_start: {program[0]} ended with status 0 after {took:.2f} s before its tests had run "
                  f"(it was ended from outside, as when its wine server is ended)", flush=True)
            return 1
        if status != 0:
            print(f"wine_test_start: {program[0]} ended with status {status} after {took:.2f} s", flush=True)
    return ended_as(status)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
