"""A fault: one change planted in a copy of a file."""

from typing import NamedTuple


class Fault(NamedTuple):
    line: int  # the first line it changes, from 1
    what: str  # what it changes, as its outcome line names it
    text: str  # the whole file with the fault in it
    old: str  # the lines it changes, as they are
    new: str  # those lines with the fault
    kind: str  # its kind (see --kinds); "python" for a Python file's faults


def told_apart(original: str, faults: list) -> list:
    """The faults, with those of one line that would read alike (`&&` -> `||` twice) told apart by the
    column of their first changed character, so that an outcome line and --survivors name one fault."""
    alike = {}
    for fault in faults:
        alike.setdefault((fault.line, fault.what), []).append(fault)
    out = []
    for fault in faults:
        if len(alike[(fault.line, fault.what)]) > 1:
            at = next((k for k, (a, b) in enumerate(zip(original, fault.text)) if a != b),
                      min(len(original), len(fault.text)))
            column = at - (original.rfind("\n", 0, at) + 1) + 1
            fault = fault._replace(what=f"{fault.what} at column {column}")
        out.append(fault)
    return out
