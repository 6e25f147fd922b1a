"""The report of a run: each fault's outcome as it is known, and the counts per file and kind and per room
at the end."""

import sys
from pathlib import Path


class Tally:
    """The outcomes of the planted faults, printed to `out` as they come."""

    def __init__(self, out=None):
        self.out = out or sys.stdout
        self.counts = {}  # (file, kind) -> [planted, caught, did not compile]
        self.survivors = []  # (file, Fault)

    def say(self, text: str):
        print(text, file=self.out, flush=True)

    def _counts(self, rel, fault):
        return self.counts.setdefault((rel, fault.kind), [0, 0, 0])

    def unbuilt(self, rel, fault):
        self._counts(rel, fault)[2] += 1
        self.say(f"UNBUILT {rel}:{fault.line}: [{fault.kind}] {fault.what}")

    def caught(self, rel, fault, failure):
        """A caught fault, with the first program that failed and how: a catch by a flake shows."""
        counts = self._counts(rel, fault)
        counts[0] += 1
        counts[1] += 1
        self.say(f"CAUGHT {rel}:{fault.line}: [{fault.kind}] {fault.what}; by {failure.test}: {failure.line}")

    def survived(self, rel, fault):
        self._counts(rel, fault)[0] += 1
        self.survivors.append((rel, fault))
        self.say(f"SURVIVED {rel}:{fault.line}: {fault.what}\n    - {fault.old.strip()}\n    + {fault.new.strip()}\n"
                 f"    kind: {fault.kind}")

    def file_done(self, rel):
        planted, caught, unbuilt = (sum(c[k] for (r, _), c in self.counts.items() if r == rel) for k in range(3))
        self.say(f"{rel}: {planted} planted, {caught} caught, {unbuilt} did not compile")

    def summary(self, seconds: float):
        self.say("\nper file and kind: planted, caught, did not compile, survived")
        for (rel, kind), (p, c, u) in sorted(self.counts.items()):
            self.say(f"  {rel} {kind}: {p} planted, {c} caught, {u} did not compile, {p - c} survived")
        rooms = {}
        for (rel, _), (p, c, _) in self.counts.items():
            room = rooms.setdefault(str(Path(rel).parent), [0, 0])
            room[0] += p
            room[1] += c
        self.say("\nper room: planted, caught")
        for room, (p, c) in sorted(rooms.items()):
            self.say(f"  {room}: {p} planted, {c} caught, {p - c} survived")
        self.say(f"{len(self.survivors)} faults survived; {seconds:.0f} s")


def list_plan(plan, out=None):
    """Prints the faults of the plan with their kinds, without building anything."""
    out = out or sys.stdout
    for rel, faults in plan:
        for fault in faults:
            print(f"{rel}:{fault.line}: [{fault.kind}] {fault.what}\n"
                  f"    - {fault.old.strip()}\n    + {fault.new.strip()}", file=out)
    print(f"{sum(len(f) for _, f in plan)} faults in {len(plan)} files", file=out)
