"""The mutation check: plants simple faults in a copy of the tree, one at a time, and reports every fault that
no test caught.

For each file: make its faults, and for each one write it into the copy, build what the covering tests
need, run them, and put the file back. A fault that does not compile is not counted. Files of the
Windows build alone (a name with `_windows`) are built with mingw-w64 and tested under wine; the rest
with the Linux build. Python files (the release check's modules) get faults of their own and the
release check's tests.

Run as `python3 -m mutation` with scripts/ on PYTHONPATH (scripts/mutation-check.sh does); see --help.
"""

import argparse
import os
import re
import sys
import time
from pathlib import Path

from mutation import python_faults
from mutation.cpp_faults import KINDS, NEW_KINDS, mutants
from mutation.plan import per_kind, sample
from mutation.suites import (LINUX_TESTS, PYTHON_TESTS, ROOT, WINDOWS_TESTS, LinuxSuite, PythonSuite, WindowsSuite,
                             copy_tree, is_windows_only, tests_for)


def main():
    parser = argparse.ArgumentParser(
        prog="scripts/mutation-check.sh",
        description="Plants simple faults one at a time in a copy of src/ and prints every fault that no test "
                    "caught. Without FILE, every source file of src/.")
    parser.add_argument("files", nargs="*", metavar="FILE", help="source files under src/")
    parser.add_argument("--limit", type=int, help="at most this many faults per file, spread over the file")
    parser.add_argument("--per-kind", type=int, metavar="N",
                        help="at most N faults of each kind per file, spread over the file (with --limit, "
                             "this comes first)")
    parser.add_argument("--shard", metavar="K/N",
                        help="plant only the K-th of every N faults of the plan (K from 1), so that N runs "
                             "with work folders of their own share one plan")
    parser.add_argument("--list", action="store_true", help="only list the faults, build nothing")
    parser.add_argument("--survivors", type=Path, metavar="LOG",
                        help="plant again only the faults that survived in an earlier run's output")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--work", type=Path, default=ROOT / "build-mutation", help="work folder")
    parser.add_argument("--timeout", type=int, default=300, help="seconds for one test program")
    parser.add_argument("--deps", type=Path, default=ROOT / "build-windows/deps",
                        help="the cross-built dependencies for Windows-only files")
    parser.add_argument("--kinds", metavar="KIND,...",
                        help="plant only faults of these kinds in C++ files (comma-separated; 'new' names the "
                             "kinds added last: " + ",".join(NEW_KINDS) + "). Kinds: " + ", ".join(KINDS))
    args = parser.parse_args()

    kinds = None
    if args.kinds:
        kinds = []
        for name in filter(None, (k.strip() for k in args.kinds.split(","))):
            if name == "new":
                kinds += NEW_KINDS
            elif name in KINDS:
                kinds.append(name)
            else:
                parser.error(f"unknown kind {name!r}; the kinds are: {', '.join(KINDS)}")

    files = args.files or sorted(str(p.relative_to(ROOT)) for p in (ROOT / "src").rglob("*")
                                 if p.suffix in (".cpp", ".h"))
    files = [str(Path(f).resolve().relative_to(ROOT)) if Path(f).is_absolute() or Path(f).exists() else f
             for f in files]
    def faults_of(rel):
        text = (ROOT / rel).read_text()
        if rel.endswith(".py"):
            return [(*fault, "python") for fault in python_faults.mutants(text)]
        return mutants(text, kinds)

    shard = None
    if args.shard:
        m = re.fullmatch(r"(\d+)/(\d+)", args.shard)
        if not m or not 1 <= int(m.group(1)) <= int(m.group(2)):
            parser.error(f"--shard takes K/N with 1 <= K <= N, not {args.shard!r}")
        shard = (int(m.group(1)), int(m.group(2)))

    plan = [(rel, sample(per_kind(faults_of(rel), args.per_kind), args.limit)) for rel in files]
    if args.survivors:
        earlier = set(re.findall(r"^SURVIVED (\S+?):(\d+): (.*)$", args.survivors.read_text(), re.M))
        plan = [(rel, [f for f in faults_of(rel) if (rel, str(f[0]), f[1]) in earlier])
                for rel in sorted({rel for rel, _, _ in earlier})]

    if shard:
        k, n = shard
        numbered = [(rel, fault) for rel, faults in plan for fault in faults]
        mine = {id(fault) for i, (_, fault) in enumerate(numbered) if i % n == k - 1}
        plan = [(rel, [f for f in faults if id(f) in mine]) for rel, faults in plan]

    if args.list:
        for rel, faults in plan:
            for n, what, _, old, new, kind in faults:
                print(f"{rel}:{n}: [{kind}] {what}\n    - {old.strip()}\n    + {new.strip()}")
        print(f"{sum(len(f) for _, f in plan)} faults in {len(plan)} files")
        return 0

    args.work.mkdir(parents=True, exist_ok=True)
    tree = copy_tree(args.work)
    suites = {}

    def suite_for(rel):
        kind = "python" if rel.endswith(".py") else "windows" if is_windows_only(rel) else "linux"
        if kind not in suites:
            suite = (WindowsSuite(tree, args.work, args.jobs, args.deps.resolve()) if kind == "windows"
                     else PythonSuite(tree, args.work, args.jobs) if kind == "python"
                     else LinuxSuite(tree, args.work, args.jobs))
            print(f"mutation-check: building the unchanged copy ({kind})", flush=True)
            suite.prepare()
            suites[kind] = (suite, suite.available())
        return suites[kind]

    totals, survivors = {}, []
    by_kind = {}  # (file, kind) -> [planted, caught, did not compile]
    started = time.monotonic()
    for rel, faults in plan:
        if not faults:
            continue
        suite, available = suite_for(rel)
        table = PYTHON_TESTS if rel.endswith(".py") else WINDOWS_TESTS if is_windows_only(rel) else LINUX_TESTS
        tests = tests_for(rel, table, available)
        if not tests:
            print(f"{rel}: no test program covers this file", flush=True)
            continue
        room = str(Path(rel).parent)
        planted = caught = unbuilt = 0
        target = tree / rel
        original = target.read_text()
        try:
            for n, what, text, old, new, kind in faults:
                counts = by_kind.setdefault((rel, kind), [0, 0, 0])
                target.write_text(text)
                if not suite.compile(tests):
                    unbuilt += 1
                    counts[2] += 1
                    print(f"UNBUILT {rel}:{n}: [{kind}] {what}", flush=True)
                    continue
                planted += 1
                counts[0] += 1
                if suite.passes(tests, args.timeout):
                    survivors.append((rel, n, what, old, new))
                    print(f"SURVIVED {rel}:{n}: {what}\n    - {old.strip()}\n    + {new.strip()}\n    kind: {kind}",
                          flush=True)
                else:
                    caught += 1
                    counts[1] += 1
                    print(f"CAUGHT {rel}:{n}: [{kind}] {what}", flush=True)
        finally:
            target.write_text(original)
            suite.compile()
        print(f"{rel}: {planted} planted, {caught} caught, {unbuilt} did not compile", flush=True)
        p, c = totals.get(room, (0, 0))
        totals[room] = (p + planted, c + caught)

    print("\nper file and kind: planted, caught, did not compile, survived")
    for (rel, kind), (p, c, u) in sorted(by_kind.items()):
        print(f"  {rel} {kind}: {p} planted, {c} caught, {u} did not compile, {p - c} survived")
    print("\nper room: planted, caught")
    for room, (p, c) in sorted(totals.items()):
        print(f"  {room}: {p} planted, {c} caught, {p - c} survived")
    print(f"{len(survivors)} faults survived; {time.monotonic() - started:.0f} s")
    return 1 if survivors else 0


if __name__ == "__main__":
    sys.exit(main())
