"""A fault: one change planted in a copy of a file."""

from typing import NamedTuple


class Fault(NamedTuple):
    line: int  # the first line it changes, from 1
    what: str  # what it changes, as its outcome line names it
    text: str  # the whole file with the fault in it
    old: str  # the lines it changes, as they are
    new: str  # those lines with the fault
    kind: str  # its kind (see --kinds); "python" for a Python file's faults
