"""The plan of the mutation check: which faults of which files a run plants (--survivors, --shard, --limit,
--per-kind)."""

import tempfile
import unittest
from pathlib import Path

from mutation.__main__ import arguments, make_plan


class Plans(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp())
        (self.root / "src/room").mkdir(parents=True)
        (self.root / "src/room/a.cpp").write_text("bool ok = !done && (x || y) && true;\n")
        (self.root / "src/room/b.cpp").write_text("int f() {\n  return a < b;\n}\n")

    def plan(self, *argv):
        planned = make_plan(arguments(list(argv)), self.root)
        return [(rel, [(f.line, f.what) for f in faults]) for rel, faults in planned]

    def log(self, text):
        path = self.root / "run.log"
        path.write_text(text)
        return str(path)

    def test_survivors_plants_just_the_faults_listed(self):
        log = self.log("CAUGHT src/room/a.cpp:1: [logical] dropped '!'\n"
                       "SURVIVED src/room/a.cpp:1: '&&' -> '||' at column 29\n"
                       "    - bool ok = !done && (x || y) && true;\n"
                       "    + bool ok = !done && (x || y) || true;\n"
                       "    kind: logical\n"
                       "SURVIVED src/room/b.cpp:2: '<' -> '<='\n"
                       "SURVIVED src/room/b.cpp:3: '<' -> '<='\n")  # no such fault on that line
        self.assertEqual(self.plan("--survivors", log), [
            ("src/room/a.cpp", [(1, "'&&' -> '||' at column 29")]),
            ("src/room/b.cpp", [(2, "'<' -> '<='")]),
        ])

    def test_two_faults_of_one_line_that_read_alike_are_told_apart(self):
        self.assertEqual(self.plan("--kinds", "logical", "src/room/a.cpp"), [("src/room/a.cpp", [
            (1, "'&&' -> '||' at column 17"), (1, "'&&' -> '||' at column 29"), (1, "'||' -> '&&'"),
            (1, "dropped '!'"), (1, "true -> false")])])

    def test_shards_share_the_plan_out_among_them(self):
        whole = [(rel, fault) for rel, faults in self.plan("--kinds", "logical,relational") for fault in faults]
        shards = [[(rel, fault) for rel, faults in self.plan("--kinds", "logical,relational", "--shard", f"{k}/3")
                   for fault in faults] for k in (1, 2, 3)]
        self.assertEqual(len(whole), 6)
        self.assertEqual(shards, [[whole[0], whole[3]], [whole[1], whole[4]], [whole[2], whole[5]]])

    def test_a_shard_outside_one_to_n_is_refused(self):
        for shard in ("0/3", "4/3", "1-3"):
            with self.subTest(shard=shard), self.assertRaises(SystemExit):
                arguments(["--shard", shard])

    def test_limit_shares_its_room_among_the_kinds_and_per_kind_comes_first(self):
        def kinds(*argv):
            return [fault[1].split(" ")[0] for fault in self.plan("--kinds", "relational,logical", *argv)[0][1]]
        (self.root / "src/room/c.cpp").write_text("f(a < b, c < d, e < f, true);\n")
        # The one logical fault is rarest: it keeps its place within the limit.
        self.assertEqual(kinds("--limit", "2", "src/room/c.cpp"), ["'<'", "true"])
        self.assertEqual(kinds("--per-kind", "2", "src/room/c.cpp"), ["'<'", "'<'", "true"])
        self.assertEqual(kinds("--per-kind", "2", "--limit", "2", "src/room/c.cpp"), ["'<'", "true"])
        self.assertEqual(len(kinds("src/room/c.cpp")), 4)


if __name__ == "__main__":
    unittest.main()
