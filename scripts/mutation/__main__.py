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
import sys
import time
from pathlib import Path

from mutation import plan as plans
from mutation.cpp_faults import KINDS, NEW_KINDS
from mutation.planting import plant, project_suites
from mutation.report import Tally, list_plan
from mutation.suites import ROOT, copy_tree


def arguments(argv=None):
    """The parsed command line, with --kinds as a list of kinds (or None) and --shard as (K, N) (or None)."""
    parser = argparse.ArgumentParser(
        prog="scripts/mutation-check.sh",
        description="Plants simple faults one at a time in a copy of the tree (build-mutation/), builds what "
                    "the covering tests need, runs them, and prints every fault that no test caught. Without "
                    "FILE, every C++ file of src/.")
    parser.add_argument("files", nargs="*", metavar="FILE",
                        help="source files under src/, or the release check's Python modules")
    parser.add_argument("--limit", type=int,
                        help="at most this many faults per file, spread over the file and shared out among its "
                             "kinds, the rarest first")
    parser.add_argument("--per-kind", type=int, metavar="N",
                        help="at most N faults of each kind per file, spread over the file (with --limit, "
                             "this comes first)")
    parser.add_argument("--shard", metavar="K/N",
                        help="plant only the K-th of every N faults of the plan (K from 1), so that N runs "
                             "with work folders of their own share one plan")
    parser.add_argument("--list", action="store_true", help="only list the faults with their kinds, build nothing")
    parser.add_argument("--survivors", type=Path, metavar="LOG",
                        help="plant again only the faults that survived in an earlier run's output")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="build and test jobs")
    parser.add_argument("--work", type=Path, default=ROOT / "build-mutation", help="work folder")
    parser.add_argument("--timeout", type=int, default=300,
                        help="seconds for one test program; one that runs out of time catches its fault")
    parser.add_argument("--deps", type=Path, default=ROOT / "build-windows/deps",
                        help="the cross-built dependencies for Windows-only files (scripts/build-windows.sh "
                             "makes them)")
    parser.add_argument("--kinds", metavar="KIND,...",
                        help="plant only faults of these kinds in C++ files (comma-separated; 'new' names the "
                             "kinds added last: " + ",".join(NEW_KINDS) + "). Kinds: " + ", ".join(KINDS))
    args = parser.parse_args(argv)
    if args.kinds:
        kinds = []
        for name in filter(None, (k.strip() for k in args.kinds.split(","))):
            if name == "new":
                kinds += NEW_KINDS
            elif name in KINDS:
                kinds.append(name)
            else:
                parser.error(f"unknown kind {name!r}; the kinds are: {', '.join(KINDS)}")
        args.kinds = kinds
    if args.shard:
        shard = plans.parse_shard(args.shard)
        if not shard:
            parser.error(f"--shard takes K/N with 1 <= K <= N, not {args.shard!r}")
        args.shard = shard
    return args


def make_plan(args, root=ROOT) -> list:
    """The faults to plant, per file, as the options choose them."""
    def faults_of(rel):
        return plans.faults_of(root, rel, args.kinds)

    if args.survivors:
        plan = plans.survivors(args.survivors.read_text(), faults_of)
    else:
        plan = plans.chosen(plans.source_files(root, args.files), faults_of, args.per_kind, args.limit)
    return plans.shard(plan, *args.shard) if args.shard else plan


def main(argv=None):
    args = arguments(argv)
    plan = make_plan(args)
    if args.list:
        list_plan(plan)
        return 0
    args.work.mkdir(parents=True, exist_ok=True)
    tree = copy_tree(args.work)
    tally = Tally()
    started = time.monotonic()
    plant(plan, tree, project_suites(tree, args.work, args.jobs, args.deps.resolve(), tally.say), args.timeout,
          tally)
    tally.summary(time.monotonic() - started)
    return 1 if tally.survivors else 0


if __name__ == "__main__":
    sys.exit(main())
