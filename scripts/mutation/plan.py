"""The plan of a run: which faults of which files are planted. A plan is a list of (file, [Fault]), the
files relative to the repository's root."""

import re
from pathlib import Path

from mutation import python_faults
from mutation.cpp_faults import mutants


def source_files(root: Path, given) -> list:
    """The files given (relative to root), or without any every C++ file of src/."""
    if not given:
        return sorted(str(p.relative_to(root)) for p in (root / "src").rglob("*") if p.suffix in (".cpp", ".h"))
    return [str(Path(f).resolve().relative_to(root)) if Path(f).is_absolute() or Path(f).exists() else f
            for f in given]


def faults_of(root: Path, rel: str, kinds=None) -> list:
    """The faults of one file: a Python file's own, or a C++ file's of the chosen kinds."""
    text = (root / rel).read_text()
    if rel.endswith(".py"):
        return python_faults.mutants(text)
    return mutants(text, kinds)


def by_kind(faults):
    """The faults grouped by their kind, in the order they come."""
    groups = {}
    for fault in faults:
        groups.setdefault(fault.kind, []).append(fault)
    return groups


def spread(group, count):
    """`count` of a group's faults, evenly spaced over it."""
    step = len(group) / count if count else 0
    return [group[int(k * step)] for k in range(count)]


def per_kind(faults, n):
    """At most n of `faults` of each kind, spread over the file."""
    if n is None:
        return faults
    chosen = [fault for group in by_kind(faults).values() for fault in spread(group, min(n, len(group)))]
    return sorted(chosen, key=lambda fault: fault.line)


def sample(faults, limit):
    """At most `limit` of `faults`, spread over the file and shared out among the kinds of fault: a kind
    with few faults keeps them all, and the rest of the room goes to the others."""
    if limit is None or len(faults) <= limit:
        return faults
    groups = by_kind(faults)
    # The rarest kinds first: with less room than kinds, each of them still gets one.
    quota, room, left = {}, limit, sorted(groups, key=lambda k: len(groups[k]))
    while left:
        share = max(1, room // len(left)) if room > 0 else 0
        kind = left.pop(0)
        quota[kind] = min(len(groups[kind]), share if left else room)
        room -= quota[kind]
    chosen = [fault for kind, group in groups.items() for fault in spread(group, quota[kind])]
    return sorted(chosen, key=lambda fault: fault.line)


def chosen(files, faults_of, per_kind_count=None, limit=None) -> list:
    """The plan over `files`: at most `per_kind_count` faults of each kind, then at most `limit`, per file."""
    return [(rel, sample(per_kind(faults_of(rel), per_kind_count), limit)) for rel in files]


SURVIVED = re.compile(r"^SURVIVED (\S+?):(\d+): (.*)$", re.M)


def survivors(log: str, faults_of) -> list:
    """The plan of the faults that an earlier run's output names as survivors: the same file, line and
    label."""
    earlier = set(SURVIVED.findall(log))
    return [(rel, [f for f in faults_of(rel) if (rel, str(f.line), f.what) in earlier])
            for rel in sorted({rel for rel, _, _ in earlier})]


def parse_shard(text: str):
    """(K, N) of `K/N` with 1 <= K <= N, or None."""
    m = re.fullmatch(r"(\d+)/(\d+)", text)
    if not m or not 1 <= int(m.group(1)) <= int(m.group(2)):
        return None
    return int(m.group(1)), int(m.group(2))


def shard(plan, k: int, n: int) -> list:
    """The K-th of every N faults of the plan, counted over all its files, K from 1."""
    numbered = [fault for _, faults in plan for fault in faults]
    mine = {id(fault) for i, fault in enumerate(numbered) if i % n == k - 1}
    return [(rel, [f for f in faults if id(f) in mine]) for rel, faults in plan]
