#!/usr/bin/env python3
"""The starter of the test programs under wine (tests/support/wine_test_start.py): a run that ended
before the program's main is made again, up to three runs, and fails when none started; a run that
reached main is never made again, and its status, or the signal that ended it, is the starter's,
except that status 0 before the tests had run is a failure. Stand-in wine commands play the runs:
each counts its runs in a file and writes the notes that its script says."""
import os
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

STARTER = Path(__file__).resolve().parent.parent / "support" / "wine_test_start.py"

# The stand-in for wine: run N plays the Nth word of $PLAY ("fail:S" ends with status S before main,
# "main:S" notes that it started and finished and ends with S, "cut:S" notes only that it started and
# ends with S, "signal:NAME" notes that it started and is killed by it).
STAND_IN = r'''
count=$(( $(cat "$RUNS" 2>/dev/null || echo 0) + 1 )); echo "$count" > "$RUNS"
play=$(echo "$PLAY" | cut -d' ' -f"$count"); what=${play%%:*}; value=${play#*:}
echo "stand-in run $count: $play"
case "$what" in
  fail) exit "$value" ;;
  main) printf 'started\nfinished\n' >> "${TAVRINE_TEST_STARTED_FILE#Z:}"; exit "$value" ;;
  cut) echo started >> "${TAVRINE_TEST_STARTED_FILE#Z:}"; exit "$value" ;;
  signal) echo started >> "${TAVRINE_TEST_STARTED_FILE#Z:}"; kill -s "$value" $$ ;;
esac
'''


class WineTestStart(unittest.TestCase):
    def start(self, play):
        with tempfile.TemporaryDirectory() as work:
            runs = Path(work) / "runs"
            env = dict(os.environ, PLAY=play, RUNS=str(runs))
            env.pop("TAVRINE_TEST_STARTED_FILE", None)
            done = subprocess.run([sys.executable, str(STARTER), "sh", "-c", STAND_IN, "sh", "--", "program.exe"],
                                  env=env, capture_output=True, text=True, timeout=60)
            return done, int(runs.read_text()) if runs.exists() else 0

    def test_runs_and_statuses(self):
        cases = [
            # play, runs made, status, starts again noted
            ("main:0", 1, 0, 0),
            ("main:1", 1, 1, 0),
            ("main:3 main:0", 1, 3, 0),          # a failure after main is the program's own
            ("fail:1 main:0", 2, 0, 1),
            ("fail:1 fail:1 main:0", 3, 0, 2),
            ("fail:1 fail:1 fail:1 main:0", 3, 1, 2),
            ("fail:4 fail:4 fail:5", 3, 5, 2),    # the last run's status
            ("fail:1 main:2", 2, 2, 1),
            ("fail:0 main:1", 2, 1, 1),          # status 0 before main is no success either
            ("fail:0 fail:0 fail:0", 3, 1, 2),
            ("cut:0 main:0", 1, 1, 0),           # ended from outside with 0: a failure, not made again
            ("cut:2", 1, 2, 0),
        ]
        for play, runs, status, again in cases:
            with self.subTest(play=play):
                done, made = self.start(play)
                self.assertEqual((made, done.returncode), (runs, status), done.stdout + done.stderr)
                self.assertEqual(done.stdout.count("started again"), again, done.stdout)
                self.assertEqual(done.stdout.count("stand-in run"), runs, done.stdout)

    def test_says_what_it_saw(self):
        done, _ = self.start("fail:1 main:0")
        self.assertIn("wine_test_start: run 1 of program.exe ended with status 1 after ", done.stdout)
        self.assertIn(" s before its main (wine did not start it; what it printed is above); started again",
                      done.stdout)
        done, _ = self.start("main:2")
        self.assertIn("wine_test_start: program.exe ended with status 2 after ", done.stdout)
        done, _ = self.start("cut:0")
        self.assertIn("wine_test_start: program.exe ended with status 0 after ", done.stdout)
        self.assertIn(" s before its tests had run (it was ended from outside, as when its wine server is ended)",
                      done.stdout)
        done, _ = self.start("fail:6 fail:6 fail:6")
        self.assertIn("wine_test_start: program.exe never reached its main in 3 runs (status 6 after ",
                      done.stdout)

    def test_a_signal_after_main_ends_the_starter_too(self):
        done, made = self.start("signal:SEGV main:0")
        self.assertEqual((made, done.returncode), (1, -signal.SIGSEGV), done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
