#!/usr/bin/env python3
"""The release check's Windows relay under wine, between this test and the fake app-server: it
passes every line on unchanged both ways and notes each one, in order, as a JSON line with its
side and its exact text (quotes, backslashes, a tab and Chinese text included), then the child's
exit status; the arguments it was given reach the child as they were. A child that cannot start is noted as
"start failed" and the relay exits with 126."""
import argparse
import json
import os
import shutil
import subprocess
import sys

import wine_start
from checks import exit_code, expect
from codex_check import codex_wine

parser = argparse.ArgumentParser()
for option in ("work", "relay", "app-server", "wine"):
    parser.add_argument("--" + option, required=True)
args = parser.parse_args()


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


shutil.rmtree(args.work, ignore_errors=True)
os.makedirs(os.path.join(args.work, "wineprefix"))
server = codex_wine.server_name(os.path.join(args.work, "wineprefix"))
env = dict(os.environ, WINEPREFIX=os.path.join(args.work, "wineprefix"), WINEDEBUG="-all", LANG="C.UTF-8")
quiet = dict(env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
subprocess.run(["wineboot", "--init"], **quiet)
subprocess.run(["wineserver", "-w"], **quiet)  # the new prefix's own start, which may end processes, is over
subprocess.run(["wineserver", "-p", "60"], **quiet)
# Wine's service processes, started by the first program of a server, keep that program's output
# handles: they are started here with none.
subprocess.run([args.wine, "cmd", "/c", "exit"], **quiet)

try:
    odd = 'a "quoted" \\ back\tslash 张三'
    answer = '{"id":{id},"result":{"text":"' + odd.replace("\\", "\\\\").replace('"', '\\"').replace("\t", "\\t") + '"}}'
    for case in ("passes", "arguments", "missing"):
        folder = os.path.join(args.work, case)
        os.makedirs(folder)
        relay = os.path.join(folder, "codex.exe")
        shutil.copyfile(args.relay, relay)
        real = os.path.join(folder, "no-such-codex.exe") if case == "missing" else args.app_server
        notes = os.path.join(folder, "notes.jsonl")
        with open(os.path.join(folder, "codex-relay.txt"), "w", encoding="utf-8") as settings:
            settings.write(windows_path(real) + "\n" + windows_path(notes) + "\n")
        with open(os.path.join(folder, "script.txt"), "w", encoding="utf-8") as script:
            script.write('{"method":"hello"}\n---\n' + answer + "\n---\n{\"id\":{id},\"result\":{}}\n")
        sent = '{"id":1,"method":"initialize"}\n' + json.dumps({"note": odd}, ensure_ascii=False) + '\n{"id":2,"method":"x"}\n'
        arguments = ["echo", "3", "two words", "张"] if case == "arguments" else ["app-server"]
        run = wine_start.run([args.wine, relay, *arguments], input=sent.encode(),
                             capture_output=True, cwd=folder, env=env, timeout=120)
        lines = []
        if os.path.exists(notes):
            lines = [json.loads(line) for line in open(notes, encoding="utf-8").read().splitlines()]
        seen = [(n["from"], n["line"]) for n in lines]
        if case == "missing":
            expect(run.returncode == 126, f"a relay without its child exited with {run.returncode}")
            expect(len(seen) == 2 and seen[0] == ("relay", "ready") and seen[1][0] == "relay"
                   and seen[1][1].startswith("start failed: error "), f"a relay without its child noted {seen}")
            continue
        if case == "arguments":
            expect(run.returncode == 3 and run.stdout == "[two words]\n[张]\n".encode(),
                   f"the relay's arguments reached the child as {run.stdout!r} (exit {run.returncode})")
            expect(seen[-3:] == [("codex", "[two words]"), ("codex", "[张]"), ("relay", "exit 3")],
                   f"the relay noted {seen}")
            continue
        odd_answer = '{"id":1,"result":{"text":"a \\"quoted\\" \\\\ back\\tslash 张三"}}'
        expect(run.stdout.decode("utf-8", "replace") == '{"method":"hello"}\n' + odd_answer + '\n{"id":2,"result":{}}\n',
               f"the relay passed on {run.stdout!r}")
        received = open(os.path.join(folder, "received.log"), encoding="utf-8").read()
        expect(received == sent, f"the child received {received!r}")
        expect(run.returncode == 0, f"the relay exited with {run.returncode}: {run.stderr!r}")
        program = [line for side, line in seen if side == "program"]
        codex = [line for side, line in seen if side == "codex"]
        expect(program == sent.splitlines(), f"the relay noted the program's lines as {program}")
        expect(codex == ['{"method":"hello"}', odd_answer, '{"id":2,"result":{}}'],
               f"the relay noted Codex's lines as {codex}")
        expect(seen[-1] == ("relay", "exit 0"), f"the relay's last note is {seen[-1] if seen else None}")
        expect(seen[:1] == [("relay", "ready")] and lines[0]["t"] > 0,
               f"the relay's first note is {lines[0] if lines else None}, not its ready note with its start time")
        times = [n["t"] for n in lines]
        expect(times == sorted(times), f"the notes' times go back: {times}")
finally:
    codex_wine.stop(os.path.join(args.work, "wineprefix"), server)  # and the server's folder below $TMPDIR
sys.exit(exit_code())
