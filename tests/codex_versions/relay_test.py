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
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
from checks import exit_code, expect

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
    closes its input. (exit status, all it passed on, the notes, [(side, line)] of the notes)."""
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
    expect(out == wanted, f"the relay passed on {out!r} by then, not {wanted!r}")
    child.stdin.close()
    out = read_until(child.stdout, out, b"-" * (1 << 20))  # to its end
    try:
        status = child.wait(timeout=20)
    except subprocess.TimeoutExpired:
        child.kill()
        status = child.wait()
    lines = [json.loads(line) for line in notes.read_text(encoding="utf-8").splitlines()] if notes.exists() else []
    return status, out, lines, [(n["from"], n["line"]) for n in lines]


with tempfile.TemporaryDirectory(prefix="relay-test.") as work:
    work = Path(work)
    sent = '{"id":1,"method":"initialize"}\n' + ODD + "\n"
    status, out, lines, seen = run_relay(work, sys.executable, ["-c", CHILD, "two words", "张"],
                                         "[two words]\n[张]\n", sent)
    expect(status == 3, f"the relay exited with {status}, not the child's 3")
    expect(out.decode("utf-8", "replace") == "[two words]\n[张]\n" + sent, f"the relay passed on {out!r}")
    expect(seen[:1] == [("relay", "ready")] and lines[0]["t"] >= 0.29
           and all(n["t"] >= lines[0]["t"] for n in lines),
           f"the relay's first note is {lines[0] if lines else None}, not 'ready' at 0.3 s or later "
           f"(the wrapper's sleep) and before every other note")
    program = [line for side, line in seen if side == "program"]
    codex = [line for side, line in seen if side == "codex"]
    expect(program == sent.splitlines(), f"the relay noted the program's lines as {program}")
    expect(codex == ["[two words]", "[张]", *sent.splitlines()], f"the relay noted the child's lines as {codex}")
    expect(seen[-1:] == [("relay", "exit 3")], f"the relay's last note is {seen[-1] if seen else None}")

    missing = work / "missing"
    missing.mkdir()
    status, out, lines, seen = run_relay(missing, missing / "no-such-codex", ["app-server"], "", "")
    expect(len(seen) == 2 and seen[0] == ("relay", "ready") and seen[1][0] == "relay"
           and seen[1][1].startswith("start failed: "), f"a relay without its child noted {seen}")
    expect(status != 0 and out == b"", f"a relay without its child exited with {status}, passing on {out!r}")
sys.exit(exit_code())
