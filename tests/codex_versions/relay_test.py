#!/usr/bin/env python3
"""The release check's Linux relay (scripts/codex_check/codex_relay.py), started as the check starts
it, through a shell wrapper that execs it: it passes every line on unchanged both ways, each at once
(as the program waits for each answer; PYTHONUNBUFFERED unset), hands its arguments to the child
and the child's exit status back, and notes every line with its side and text. Its first note is
"ready" at the time since the wrapper's process began (here the wrapper sleeps 0.3 s first: the
relay's start counts from then, not from its own first line); its last is the child's "exit N"; a
child that cannot start is noted as "start failed"."""
import json
import os
import select
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
RELAY = HERE.parent.parent / "scripts" / "codex_check" / "codex_relay.py"
# The child: its arguments as lines, then every line it reads, then exit 3.
CHILD = ("import sys\nfor a in sys.argv[1:]: print('[' + a + ']', flush=True)\n"
         "for line in sys.stdin: sys.stdout.write(line); sys.stdout.flush()\nsys.exit(3)\n")
ODD = json.dumps({"note": 'a "quoted" \\ back\tslash 张三'}, ensure_ascii=False)


def read_until(stream, have, wanted, seconds=20):
    """have and what the relay passes on next, until it holds wanted (or seconds pass, or it ends)."""
    end = time.monotonic() + seconds
    while len(have) < len(wanted) and (left := end - time.monotonic()) > 0:
        if not select.select([stream], [], [], left)[0]:
            break
        chunk = os.read(stream.fileno(), 65536)
        if not chunk:
            break
        have += chunk
    return have


def run_relay(folder, real, arguments, first, sent):
    """Starts the relay, reads until it passed on `first`, then sends each line of `sent` and reads
    until the relay passed it back (the child echoes), as the program waits for each answer; then
    closes its input. (whether each line was passed on before the next was sent, exit status, all it
    passed on, the notes, [(side, line)] of the notes)."""
    notes = folder / "notes.jsonl"
    wrapper = folder / "codex"
    wrapper.write_text("#!/bin/sh\nsleep 0.3\nexec " + " ".join(
        shlex.quote(str(part)) for part in (sys.executable, "-S", RELAY, real, notes)) + ' "$@"\n')
    wrapper.chmod(0o755)
    # Without PYTHONUNBUFFERED: the relay must pass each line on at once by itself.
    env = {k: v for k, v in os.environ.items() if k != "PYTHONUNBUFFERED"}
    child = subprocess.Popen([str(wrapper), *arguments], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, cwd=folder, env=env)
    wanted = first.encode()
    out = read_until(child.stdout, b"", wanted)
    for line in sent.splitlines(keepends=True):
        if out != wanted:
            break
        child.stdin.write(line.encode())
        child.stdin.flush()
        wanted += line.encode()
        out = read_until(child.stdout, out, wanted)
    passed_in_time = out == wanted
    child.stdin.close()
    out = read_until(child.stdout, out, b"-" * (1 << 20))  # to its end
    try:
        status = child.wait(timeout=20)
    except subprocess.TimeoutExpired:
        child.kill()
        status = child.wait()
    lines = [json.loads(line) for line in notes.read_text(encoding="utf-8").splitlines()] if notes.exists() else []
    return passed_in_time, status, out, lines, [(n["from"], n["line"]) for n in lines]


class LinuxRelay(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="relay-test."))
        self.addCleanup(shutil.rmtree, self.work, True)

    def test_it_passes_every_line_on_at_once_and_notes_each_side_and_the_exit(self):
        sent = '{"id":1,"method":"initialize"}\n' + ODD + "\n"
        in_time, status, out, lines, seen = run_relay(self.work, sys.executable, ["-c", CHILD, "two words", "张"],
                                                      "[two words]\n[张]\n", sent)
        self.assertTrue(in_time, f"the relay had not passed each line on before the next was sent: {out!r}")
        self.assertEqual(status, 3, "the relay's exit status is not the child's")
        self.assertEqual(out.decode("utf-8", "replace"), "[two words]\n[张]\n" + sent, "what the relay passed on")
        self.assertTrue(seen[:1] == [("relay", "ready")] and lines[0]["t"] >= 0.29
                        and all(n["t"] >= lines[0]["t"] for n in lines),
                        f"the relay's first note is {lines[0] if lines else None}, not 'ready' at 0.3 s or later "
                        f"(the wrapper's sleep) and before every other note: {lines}")
        self.assertEqual([line for side, line in seen if side == "program"], sent.splitlines(),
                         "the program's lines as the relay noted them")
        self.assertEqual([line for side, line in seen if side == "codex"], ["[two words]", "[张]", *sent.splitlines()],
                         "the child's lines as the relay noted them")
        self.assertEqual(seen[-1:], [("relay", "exit 3")], "the relay's last note")

    def test_a_child_that_cannot_start_is_noted_as_start_failed(self):
        missing = self.work / "missing"
        missing.mkdir()
        _, status, out, _, seen = run_relay(missing, missing / "no-such-codex", ["app-server"], "", "")
        self.assertTrue(len(seen) == 2 and seen[0] == ("relay", "ready") and seen[1][0] == "relay"
                        and seen[1][1].startswith("start failed: "), f"a relay without its child noted {seen}")
        self.assertTrue(status != 0 and out == b"",
                        f"a relay without its child exited with {status}, passing on {out!r}")


if __name__ == "__main__":
    unittest.main()
