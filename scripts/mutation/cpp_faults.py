"""The faults of a C++ file, by kind (see --kinds)."""

from mutation.fault import Fault, told_apart
from mutation.cpp_line_faults import (block_mutants, constants, dropped_conditions, equality_to_prefix, logical,
                                      modes, regex_anchors, relational, user_texts)
from mutation.cpp_text_faults import (dropped_chain_conditions, dropped_list_elements, dropped_separators,
                                      empty_fallbacks, loop_cuts, moved_by_one, replaced_arguments, skipped_literals)


LINE_KINDS = {
    "relational": relational, "logical": logical, "constants": constants, "modes": modes,
    "prefix-tests": equality_to_prefix, "anchors": regex_anchors, "texts": user_texts,
    "if-conditions": dropped_conditions,
}
# Faults that span lines: (line, what, new text, old, new) from the whole text.
TEXT_KINDS = {
    "list-elements": dropped_list_elements, "loop-cuts": loop_cuts,
    # The narrower kinds first: a fault that two kinds make counts for the first.
    "literal-lengths": skipped_literals, "separators": dropped_separators, "empty-values": empty_fallbacks,
    "off-by-one": moved_by_one, "arguments": replaced_arguments, "chain-conditions": dropped_chain_conditions,
}
# Dropped statements and early exits, two statements swapped.
BLOCK_KIND = "statements"
KINDS = [*LINE_KINDS, BLOCK_KIND, *TEXT_KINDS]
NEW_KINDS = ["literal-lengths", "separators", "empty-values", "off-by-one", "arguments", "chain-conditions"]


def skip_line(line: str) -> bool:
    s = line.strip()
    return not s or s.startswith(("//", "#include", "#pragma", "static_assert"))


def mutants(text: str, kinds=None):
    """The faults (Fault) of every chosen kind (all without `kinds`): the line kinds, the statements, the
    whole-text kinds."""
    wanted = set(kinds or KINDS)
    lines = text.split("\n")
    found, seen = [], set()
    for i, line in enumerate(lines):
        if skip_line(line):
            continue
        for kind, mutate in LINE_KINDS.items():
            if kind not in wanted:
                continue
            for new, what in mutate(line):
                key = (i, new)
                if key not in seen:
                    seen.add(key)
                    found.append((i + 1, what, lines[:i] + [new] + lines[i + 1:], line, new, kind))
    if BLOCK_KIND in wanted:
        for i, count, replacement, what in block_mutants(lines):
            if any(skip_line(line) for line in lines[i:i + count]):
                continue
            new_lines = lines[:i] + replacement + lines[i + count:]
            found.append((i + 1, what, new_lines, "\n".join(lines[i:i + count]), "\n".join(replacement), BLOCK_KIND))
    for kind, mutate in TEXT_KINDS.items():
        if kind not in wanted:
            continue
        for n, what, new_text, old, new in mutate(text):
            found.append((n, what, new_text.split("\n"), old, new, kind))
    unique, texts = [], {text}
    for n, what, new, old, new_text, kind in found:
        changed = "\n".join(new)
        if changed not in texts:
            texts.add(changed)
            unique.append(Fault(n, what, changed, old, new_text, kind))
    return told_apart(text, unique)
