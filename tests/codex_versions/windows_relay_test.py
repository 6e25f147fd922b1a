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
import sys
import unittest

import wine_prefix
import wine_start
from codex_check import codex_wine


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


ODD = 'a "quoted" \\ back\tslash 张三'
ANSWER = '{"id":{id},"result":{"text":"' + ODD.replace("\\", "\\\\").replace('"', '\\"').replace("\t", "\\t") + '"}}'
SENT = '{"id":1,"method":"initialize"}\n' + json.dumps({"note": ODD}, ensure_ascii=False) + '\n{"id":2,"method":"x"}\n'


class WindowsRelay(unittest.TestCase):
    """Runs under wine, in a prefix of its own (made once for the class)."""
    args = None

    @classmethod
    def setUpClass(cls):
        args = cls.args
        shutil.rmtree(args.work, ignore_errors=True)
        cls.prefix = os.path.join(args.work, "wineprefix")
        os.makedirs(cls.prefix)
        cls.server = codex_wine.server_name(cls.prefix)
        cls.env = dict(os.environ, WINEPREFIX=cls.prefix, WINEDEBUG="-all", LANG="C.UTF-8")
        wine_prefix.start(cls.prefix, args.wine, cls.env)

    @classmethod
    def tearDownClass(cls):
        codex_wine.stop(cls.prefix, cls.server)  # and the server's folder below $TMPDIR

    def run_relay(self, case, real, arguments):
        """(the run, the notes, [(side, line)] of the notes) of the relay in a folder of its own."""
        folder = os.path.join(self.args.work, case)
        os.makedirs(folder)
        relay = os.path.join(folder, "codex.exe")
        shutil.copyfile(self.args.relay, relay)
        notes = os.path.join(folder, "notes.jsonl")
        with open(os.path.join(folder, "codex-relay.txt"), "w", encoding="utf-8") as settings:
            settings.write(windows_path(real(folder)) + "\n" + windows_path(notes) + "\n")
        with open(os.path.join(folder, "script.txt"), "w", encoding="utf-8") as script:
            script.write('{"method":"hello"}\n---\n' + ANSWER + "\n---\n{\"id\":{id},\"result\":{}}\n")
        run = wine_start.run([self.args.wine, relay, *arguments], input=SENT.encode(),
                             capture_output=True, cwd=folder, env=self.env, timeout=120)
        lines = []
        if os.path.exists(notes):
            lines = [json.loads(line) for line in open(notes, encoding="utf-8").read().splitlines()]
        self.folder = folder
        return run, lines, [(n["from"], n["line"]) for n in lines]

    def test_it_passes_every_line_on_unchanged_and_notes_each_in_order(self):
        run, lines, seen = self.run_relay("passes", lambda _: self.args.app_server, ["app-server"])
        odd_answer = '{"id":1,"result":{"text":"a \\"quoted\\" \\\\ back\\tslash 张三"}}'
        self.assertEqual(run.stdout.decode("utf-8", "replace"),
                         '{"method":"hello"}\n' + odd_answer + '\n{"id":2,"result":{}}\n', "what the relay passed on")
        with open(os.path.join(self.folder, "received.log"), encoding="utf-8") as received:
            self.assertEqual(received.read(), SENT, "what the child received")
        self.assertEqual(run.returncode, 0, f"the relay's exit status ({run.stderr!r})")
        self.assertEqual([line for side, line in seen if side == "program"], SENT.splitlines(),
                         "the program's lines as the relay noted them")
        self.assertEqual([line for side, line in seen if side == "codex"],
                         ['{"method":"hello"}', odd_answer, '{"id":2,"result":{}}'],
                         "Codex's lines as the relay noted them")
        self.assertEqual(seen[-1:], [("relay", "exit 0")], "the relay's last note")
        self.assertTrue(seen[:1] == [("relay", "ready")] and lines[0]["t"] > 0,
                        f"the relay's first note is {lines[0] if lines else None}, not its ready note with its start "
                        "time")
        times = [n["t"] for n in lines]
        self.assertEqual(times, sorted(times), "the notes' times go back")

    def test_its_arguments_reach_the_child_as_they_were(self):
        run, _, seen = self.run_relay("arguments", lambda _: self.args.app_server, ["echo", "3", "two words", "张"])
        self.assertEqual((run.returncode, run.stdout), (3, "[two words]\n[张]\n".encode()),
                         "the child's exit status and what it printed of its arguments")
        self.assertEqual(seen[-3:], [("codex", "[two words]"), ("codex", "[张]"), ("relay", "exit 3")],
                         f"the relay noted {seen}")

    def test_a_child_that_cannot_start_is_noted_and_exits_with_126(self):
        run, _, seen = self.run_relay("missing", lambda folder: os.path.join(folder, "no-such-codex.exe"),
                                      ["app-server"])
        self.assertEqual(run.returncode, 126, "a relay without its child")
        self.assertTrue(len(seen) == 2 and seen[0] == ("relay", "ready") and seen[1][0] == "relay"
                        and seen[1][1].startswith("start failed: error "), f"a relay without its child noted {seen}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("work", "relay", "app-server", "wine"):
        parser.add_argument("--" + option, required=True)
    WindowsRelay.args, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
