#!/usr/bin/env python3
"""The release check's Linux relay (scripts/codex_check/codex_relay.py), started as the check starts
it, through a shell wrapper that execs it: it passes every line on unchanged both ways, hands its
arguments to the child and the child's exit status back, and notes every line with its side and
text. Its first note is "ready" at the time since the wrapper's process began (here the wrapper
sleeps 0.3 s first: the relay's start counts from then, not from its own first line); its last is
the child's "exit N"; a child that cannot start is noted as "start failed"."""
import json
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "support"))
from checks import exit_code, expect  # noqa: E402

RELAY = HERE.parent.parent / "scripts" / "codex_check" / "codex_relay.py"
# The child: its arguments as lines, then every line it reads, then exit 3.
CHILD = ("import sys\nfor a in sys.argv[1:]: print('[' + a + ']', flush=True)\n"
         "for line in sys.stdin: sys.stdout.write(line); sys.stdout.flush()\nsys.exit(3)\n")
ODD = json.dumps({"note": 'a "quoted" \\ back\tslash 张三'}, ensure_ascii=False)


def run_relay(folder, real, arguments, sent):
    notes = folder / "notes.jsonl"
    wrapper = folder / "codex"
    wrapper.write_text("#!/bin/sh\nsleep 0.3\nexec " + " ".join(
        shlex.quote(str(part)) for part in (sys.executable, "-S", RELAY, real, notes)) + ' "$@"\n')
    wrapper.chmod(0o755)
    run = subprocess.run([str(wrapper), *arguments], input=sent.encode(), capture_output=True, timeout=60, cwd=folder)
    lines = [json.loads(line) for line in notes.read_text(encoding="utf-8").splitlines()] if notes.exists() else []
    return run, lines, [(n["from"], n["line"]) for n in lines]


with tempfile.TemporaryDirectory(prefix="relay-test.") as work:
    work = Path(work)
    sent = '{"id":1,"method":"initialize"}\n' + ODD + "\n"
    run, lines, seen = run_relay(work, sys.executable, ["-c", CHILD, "two words", "张"], sent)
    expect(run.returncode == 3, f"the relay exited with {run.returncode}, not the child's 3: {run.stderr!r}")
    expect(run.stdout.decode("utf-8", "replace") == "[two words]\n[张]\n" + sent,
           f"the relay passed on {run.stdout!r}")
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
    run, lines, seen = run_relay(missing, missing / "no-such-codex", ["app-server"], sent)
    expect(len(seen) == 2 and seen[0] == ("relay", "ready") and seen[1][0] == "relay"
           and seen[1][1].startswith("start failed: "), f"a relay without its child noted {seen}")
    expect(run.returncode != 0, "a relay without its child exited with 0")
sys.exit(exit_code())
