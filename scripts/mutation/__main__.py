#!/usr/bin/env python3
"""Plants simple faults in a copy of src/, one at a time, and reports every
fault that no test caught.

For each source file: make the faults (see MUTATORS), and for each one write
it into the copy, build incrementally, run the test programs that cover the
file's room, and put the file back. A fault that does not compile is not
counted. Files of the Windows build alone (*_windows.*, the discovery) are
built with mingw-w64 and tested under wine; the rest with the Linux build.
Python files (the release check's modules) get the faults of mutation_python
and its tests.

Run through scripts/mutation-check.sh; see --help.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

from mutation import python_faults as mutation_python

ROOT = Path(__file__).resolve().parent.parent.parent

# The test programs (ctest names) that cover each room of src/. A file's room
# is its folder; files named here more precisely win over their folder.
LINUX_TESTS = {
    "src/cli": ["program_test", "created_files_test", "recorded_codex_test", "reliability"],
    "src/local_storage": ["local_storage_test", "program_test", "created_files_test", "recorded_codex_test",
                          "reliability"],
    "src/package_check": ["package_check_test", "program_test", "reliability_user_texts_test"],
    "src/codex_config": ["tavrine_codex_config", "program_test", "created_files_test", "recorded_codex_test",
                         "reliability"],
    "src/json": ["json_test", "local_storage_test", "package_check_test", "tavrine_codex_config_test",
                 "program_test", "reliability_fuzz_replay_test", "reliability_user_texts_test"],
    "src/common": ["json_test", "platform", "leveldb_snappy_test", "local_storage_test", "package_check_test",
                   "tavrine_codex_config", "program_test", "created_files_test", "recorded_codex_test", "reliability"],
    "src/platform": ["platform", "leveldb_snappy_test", "local_storage_test", "package_check_test",
                     "tavrine_codex_config", "program_test", "created_files_test", "recorded_codex_test",
                     "reliability"],
    "src/windows_discovery": ["program_test"],
}
WINDOWS_TESTS = {
    "src/windows_discovery": ["windows_discovery", "windows_program_discovery_texts"],
    "src/platform": ["platform", "leveldb_snappy_test", "local_storage_test", "windows_discovery",
                     "tavrine_codex_config_test", "program_test", "recorded_codex_test",
                     "reliability_damaged_store_test", "windows_program_discovery_texts", "real_codex_program"],
}


def is_windows_only(rel: str) -> bool:
    name = Path(rel).name
    return "_windows" in name or name == "paths_windows_support.cpp"


def is_posix_only(rel: str) -> bool:
    return "_posix" in Path(rel).name


def tests_for(rel: str, table: dict, available: list) -> list:
    room = str(Path(rel).parent)
    wanted = table.get(rel) or table.get(room) or []
    # A name covers every ctest program that starts with it (windows_program_…).
    return [t for t in available if any(t == w or t.startswith(w + "_") for w in wanted)]


# ---------------------------------------------------------------- the faults

STRING = re.compile(r'R"\((?:.|\n)*?\)"|"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'')


def code_spans(line: str):
    """(start, end) of the parts of a line outside string literals and a trailing comment."""
    spans, pos = [], 0
    comment = line.find("//")
    for m in STRING.finditer(line):
        if comment != -1 and m.start() > comment:
            break
        spans.append((pos, m.start()))
        pos = m.end()
        if comment != -1 and comment < pos:
            comment = line.find("//", pos)
    end = comment if comment != -1 and comment >= pos else len(line)
    spans.append((pos, end))
    return spans


def in_code(line: str, index: int) -> bool:
    return any(a <= index < b for a, b in code_spans(line))


def replace_each(line, pattern, replacement, what):
    for m in re.finditer(pattern, line):
        if in_code(line, m.start()):
            new = line[: m.start()] + m.expand(replacement) + line[m.end():]
            if new != line:
                yield new, what.format(old=m.group(0).strip(), new=m.expand(replacement).strip())


def relational(line):
    swaps = [(r" < ", " <= "), (r" <= ", " < "), (r" > ", " >= "), (r" >= ", " > "),
             (r" == ", " != "), (r" != ", " == ")]
    for pattern, replacement in swaps:
        yield from replace_each(line, pattern, replacement, "'{old}' -> '{new}'")


def logical(line):
    yield from replace_each(line, r" && ", " || ", "'&&' -> '||'")
    yield from replace_each(line, r" \|\| ", " && ", "'||' -> '&&'")
    yield from replace_each(line, r"(?<=[(\s])!(?=[\w(*])", "", "dropped '!'")
    yield from replace_each(line, r"\btrue\b", "false", "true -> false")
    yield from replace_each(line, r"\bfalse\b", "true", "false -> true")


def constants(line):
    if re.match(r"\s*#", line):
        return
    for m in re.finditer(r"(?<![\w.])(0[xX][0-9a-fA-F']+|0[0-7]+|\d[\d']*)([uUlL]*)(?![\w.])", line):
        if not in_code(line, m.start()):
            continue
        text = m.group(1)
        if re.fullmatch(r"0[0-7]+", text):
            continue  # modes have their own fault
        base = 16 if text[:2].lower() == "0x" else 10
        value = int(text.replace("'", ""), base)
        for delta in (1, -1):
            if value + delta < 0:
                continue
            new_value = hex(value + delta) if base == 16 else str(value + delta)
            yield (line[: m.start()] + new_value + m.group(2) + line[m.end():],
                   f"constant {text} -> {new_value}")


MODE_SWAPS = {"0700": "0755", "0600": "0644", "0755": "0700", "0644": "0600"}


def modes(line):
    for m in re.finditer(r"(?<![\w.])(0[0-7]{3})(?![\w.])", line):
        if in_code(line, m.start()) and m.group(1) in MODE_SWAPS:
            new = MODE_SWAPS[m.group(1)]
            yield line[: m.start()] + new + line[m.end():], f"mode {m.group(1)} -> {new}"


def equality_to_prefix(line):
    """`a == b` becomes a.starts_with(b) / a.ends_with(b) / a.find(b) != npos."""
    operand = r"[\w.:\->\[\]()*]+"
    for m in re.finditer(rf"({operand}) == ({operand}|\"(?:\\.|[^\"\\])*\")", line):
        if not in_code(line, m.start()):
            continue
        a, b = m.group(1), m.group(2)
        if any(side.count("(") != side.count(")") or side.count("[") != side.count("]") for side in (a, b)):
            continue
        if any(re.search(r"\.(?:size|length)\(\)$", side) for side in (a, b)):
            continue  # a count, not a text
        # Only texts have a prefix: a number, a character, an enumerator, true or nullptr does not compile.
        if any(argument_shape(side, {}) in ("number", "char", "bool", "pointer") or
               argument_shape(side, {}).startswith("enumerator") for side in (a, b)):
            continue
        if ">(" in a:
            continue  # a cast's value, `static_cast<unsigned char>(s[1]) == 0x80`
        for form, what in ((f"{a}.starts_with({b})", "prefix"), (f"{a}.ends_with({b})", "suffix"),
                           (f"({a}.find({b}) != std::string_view::npos)", "substring")):
            yield line[: m.start()] + form + line[m.end():], f"'{m.group(0)}' -> {what} test"


def regex_anchors(line):
    """A regular expression's `^` or `$` dropped: in literals on a line that makes or uses a regex, or
    that start with `^` (a device name such as L"CONIN$" is no pattern)."""
    for m in STRING.finditer(line):
        if not in_code(line, max(m.start() - 1, 0)) and m.start() > 0:
            continue  # inside a comment
        if "regex" not in line and not m.group(0).lstrip('uLR8"(').startswith("^"):
            continue
        literal = m.group(0)
        body_start = 3 if literal.startswith('R"(') else 1
        body_end = len(literal) - (2 if literal.startswith('R"(') else 1)
        body = literal[body_start:body_end]
        if body.startswith("^"):
            yield (line[: m.start() + body_start] + body[1:] + line[m.start() + body_end:], "dropped '^' anchor")
        if body.endswith("$") and not body.endswith("\\$"):
            yield (line[: m.start() + body_start] + body[:-1] + line[m.start() + body_end:], "dropped '$' anchor")


def user_texts(line):
    """One character of a literal text changed: the first non-ASCII character."""
    for m in STRING.finditer(line):
        if not in_code(line, max(m.start() - 1, 0)) and m.start() > 0:
            continue  # inside a comment
        literal = m.group(0)
        for i, ch in enumerate(literal):
            if ord(ch) > 127:
                replacement = "请" if ch != "请" else "清"
                yield (line[: m.start() + i] + replacement + line[m.start() + i + 1:],
                       f"text character '{ch}' -> '{replacement}'")
                break


def dropped_conditions(line):
    """`if (A && B)` keeps only A or only B."""
    m = re.match(r"(\s*(?:\}\s*else\s+)?if \()(.*)(\)\s*(?:\{|return\b.*|continue;|break;)?\s*)$", line)
    if not m:
        return
    head, condition = m.group(1), m.group(2)
    # An init-statement (`if (auto x = f(); x && ...)`) stays: it declares what the condition tests.
    init = re.match(r"[^;()]*(?:\([^;]*\))?[^;()]*;\s*", condition)
    if init and "=" in init.group(0):
        head, condition = head + init.group(0), condition[init.end():]
    depth, parts, start = 0, [], 0
    for i, ch in enumerate(condition):
        depth += ch == "("
        depth -= ch == ")"
        if depth == 0 and condition[i:i + 4] in (" && ", " || "):
            parts.append(condition[start:i])
            start = i + 4
    parts.append(condition[start:])
    if len(parts) < 2:
        return
    for k in range(len(parts)):
        kept = [p for j, p in enumerate(parts) if j != k]
        op = "&&" if " && " in condition else "||"
        yield head + f" {op} ".join(kept) + m.group(3), f"dropped condition '{parts[k].strip()}'"


STATEMENT = re.compile(r"^\s*+(?!return\b|case\b|default\b|public\b|private\b|protected\b|using\b|namespace\b"
                       r"|inline\b|constexpr\b|static\b|struct\b|class\b|enum\b|template\b|#)[^{}]*;\s*(//.*)?$")


def balanced(line: str) -> bool:
    code = "".join(line[a:b] for a, b in code_spans(line))
    return code.count("(") == code.count(")")


# A statement that declares a variable: `const auto now = ...;`, `std::string line(utf8);`, `int n;`.
DECLARATION = re.compile(r"^\s*(?:(?:const|constexpr|static|mutable|inline)\s+)*"
                         r"(?!(?:throw|delete|goto|return|else|co_return|co_await|co_yield)\b)[A-Za-z_][\w:]*"
                         r"(?:<[^;]*>)?(?:\s*[*&]+\s*|\s+)(?:const\s+)?([A-Za-z_]\w*)\s*[=({;\[]")


def declares_only(code_lines, i) -> bool:
    """Whether line i of the masked lines stands where only declarations stand: at namespace scope or
    directly in the body of a struct, class or union (a member, a function's declaration)."""
    depth = 0
    for j in range(i - 1, -1, -1):
        line = code_lines[j]
        for k in range(len(line) - 1, -1, -1):
            if line[k] == "}":
                depth += 1
            elif line[k] == "{":
                if depth == 0:
                    before = (code_lines[j - 1] + " " if j > 0 else "") + line[:k]
                    return bool(re.search(r"\b(?:struct|class|union|namespace)\b[^;{}()]*$|^\s*(?:namespace\s*)?$",
                                          before))
                depth -= 1
    return True


def rest_of_block(code_lines, i) -> str:
    """The masked lines after line i up to the end of the block that holds it."""
    depth, out = 0, []
    for line in code_lines[i + 1:]:
        for k, c in enumerate(line):
            if c == "{":
                depth += 1
            elif c == "}":
                depth -= 1
                if depth < 0:
                    out.append(line[:k])
                    return "\n".join(out)
        out.append(line)
    return "\n".join(out)


def block_mutants(lines):
    """Dropped statements and two neighbouring statements swapped. A declaration is not dropped where
    the build would refuse it: a variable used further on, a member of a type."""
    code_lines = masked("\n".join(lines)).split("\n")
    for i, line in enumerate(lines):
        if STATEMENT.match(line) and balanced(line) and (i == 0 or lines[i - 1].rstrip().endswith((";", "{", "}"))):
            declared = DECLARATION.match(code_lines[i])
            name = declared.group(1) if declared else None
            # Not a declaration the build would miss: one at namespace scope or of a type's member,
            # or a variable used further on in its block.
            if not declares_only(code_lines, i) and not (name and re.search(rf"\b{name}\b", rest_of_block(code_lines, i))):
                yield i, 1, [], "dropped statement"
            following = lines[i + 1] if i + 1 < len(lines) else ""
            # Not where the next statement uses what this one declares.
            uses = name and i + 1 < len(lines) and re.search(rf"\b{name}\b", code_lines[i + 1])
            if (not uses and STATEMENT.match(following) and balanced(following)
                    and len(line) - len(line.lstrip()) == len(following) - len(following.lstrip())):
                yield i, 2, [following, line], "two statements swapped"
        # An early return or skip dropped: `if (...) return ...;` / `continue;`
        if re.match(r"\s*if \(.*\) (return\b.*|continue|break);\s*$", line) and balanced(line):
            yield i, 1, [], "dropped early exit"


def masked(text: str) -> str:
    """`text` with the insides of string and character literals, comments and preprocessor lines
    blanked out (newlines kept), so that braces, parentheses and commas can be counted."""
    out, i, n = list(text), 0, len(text)

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            end = text.find("\n", i)
            end = n if end == -1 else end
            blank(i, end)
            i = end
            continue
        if c == "\n":
            line_start = True
            i += 1
            continue
        if not c.isspace():
            line_start = False
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end == -1 else end
            blank(i, end)
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end == -1 else end + 2
            blank(i, end)
            i = end
        elif text.startswith('R"(', i):
            end = text.find(')"', i + 3)
            end = n if end == -1 else end + 2
            blank(i + 1, end - 1)
            i = end
        elif c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):  # 1'000 is a number
            k = i + 1
            while k < n and text[k] != c and text[k] != "\n":
                k += 2 if text[k] == "\\" else 1
            blank(i + 1, min(k, n))
            i = k + 1
        else:
            i += 1
    return "".join(out)


def matching(code: str, open_at: int) -> int:
    """The index of the bracket that closes the one at `open_at` in masked code, or -1."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    stack = []
    for k in range(open_at, len(code)):
        c = code[k]
        if c in pairs:
            stack.append(pairs[c])
        elif c in ")]}":
            if not stack or stack.pop() != c:
                return -1
            if not stack:
                return k
    return -1


NOT_A_LIST_WORD = {"else", "do", "try", "const", "noexcept", "override", "mutable", "final"}


def opens_list(code: str, at: int) -> bool:
    """Whether the `{` at `at` opens a braced list (an initializer), not a block or a type's body."""
    before = code[:at].rstrip()
    if not before:
        return False
    if before[-1] in "=(,{":
        return True
    word = re.search(r"(\w+)$", before)
    if word:
        if word.group(1) in NOT_A_LIST_WORD:
            return False
        line = before[before.rfind("\n") + 1:]
        return word.group(1) == "return" or not re.search(r"\b(struct|class|enum|union|namespace)\b", line)
    return before[-1] == ">"


def dropped_list_elements(text: str):
    """One element dropped from a braced list of two or more: an argument of a child's command
    line, an entry of its environment, a candidate location, a designated member."""
    code = masked(text)
    for p, c in enumerate(code):
        if c != "{" or not opens_list(code, p):
            continue
        q = matching(code, p)
        if q < 0:
            continue
        elements, start, depth = [], p + 1, 0
        for k in range(p + 1, q + 1):
            ch = code[k]
            if ch in "([{":
                depth += 1
            elif ch in ")]}" and k < q:
                depth -= 1
            if (ch == "," and depth == 0) or k == q:
                body = code[start:k]
                if body.strip():
                    a = start + len(body) - len(body.lstrip())
                    b = start + len(body.rstrip())
                    elements.append((a, b, k if ch == "," else None))
                start = k + 1
        if len(elements) < 2:
            continue
        if len(elements) == 2 and code[:p].rstrip()[-1:] in "{,":
            continue  # a pair inside a list (a map's entry): dropping half of it does not compile
        for index, (a, b, comma) in enumerate(elements):
            line_start = text.rfind("\n", 0, a) + 1
            after_comma = comma + 1 if comma is not None else None
            line_end = text.find("\n", b)
            whole_lines = (not text[line_start:a].strip() and after_comma is not None
                           and not code[after_comma:line_end].strip())
            if whole_lines:
                new = text[:line_start] + text[line_end + 1:]
            elif comma is not None:
                nxt = after_comma
                while nxt < len(text) and text[nxt] in " \t":
                    nxt += 1
                new = text[:a] + text[nxt:]
            else:  # the last element: its comma is the one before it
                prev = elements[index - 1][1]
                new = text[:prev] + text[b:]
            element = " ".join(text[a:b].split())
            yield text.count("\n", 0, a) + 1, f"dropped list element '{element}'", new, text[a:b], ""


LOOP = re.compile(r"^(\s*)(for|while) \(")


def loop_cuts(text: str):
    """A loop cut after its first pass: `break;` at the end of its body."""
    lines = text.split("\n")
    code_lines = masked(text).split("\n")
    for i, line in enumerate(code_lines):
        m = LOOP.match(line)
        if not m:
            continue
        close = matching(line, line.index("(", m.end(2)))
        if close < 0:
            continue
        indent, rest = m.group(1), line[close + 1:].strip()
        if rest == "{":
            depth = 0
            for j in range(i, len(code_lines)):
                depth += code_lines[j].count("{") - code_lines[j].count("}")
                if depth <= 0:
                    break
            if depth != 0 or j == i or not code_lines[j].strip().startswith("}"):
                continue
            last = next((code_lines[k].strip() for k in range(j - 1, i, -1) if code_lines[k].strip()), "")
            if re.match(r"(?:return\b|break;|continue;|throw\b)", last) and last.endswith(";"):
                continue  # the body ends in a jump: a break after it is never reached
            body_indent = indent + "  "
            new_lines = lines[:j] + [body_indent + "break;  // cut"] + lines[j:]
            old, new = lines[i], lines[i] + " ... break; }"
        elif rest.endswith(";") and not rest.startswith("{"):
            statement = lines[i][close + 1:].strip()
            new_line = lines[i][:close + 1] + " { " + statement + " break; }"
            new_lines = lines[:i] + [new_line] + lines[i + 1:]
            old, new = lines[i], new_line
        elif not rest and i + 1 < len(lines) and code_lines[i + 1].rstrip().endswith(";"):
            new_lines = lines[:i] + [lines[i] + " {", lines[i + 1], indent + "  break;", indent + "}"] + lines[i + 2:]
            old, new = lines[i] + "\n" + lines[i + 1], lines[i] + " { ... break; }"
        else:
            continue
        yield i + 1, "loop cut after its first pass", "\n".join(new_lines), old, new




# ------------------------------------------------------- faults of the whole text
#
# These work on the masked text (literals, comments and preprocessor lines
# blanked), so every change they make lies outside strings and comments. Each
# yields (line, what, new text, old, new) like the other text mutators.

KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "catch", "alignof", "decltype", "noexcept",
            "static_assert", "alignas", "requires", "co_return", "co_await", "throw", "new", "delete", "typeid",
            "static_cast", "reinterpret_cast", "const_cast", "dynamic_cast", "defined", "operator"}


def line_of(text: str, at: int) -> int:
    return text.count("\n", 0, at) + 1


def lines_around(text: str, a: int, b: int) -> str:
    """The whole lines of text[a:b]."""
    start = text.rfind("\n", 0, a) + 1
    end = text.find("\n", b)
    return text[start: len(text) if end == -1 else end]


def replaced(text: str, a: int, b: int, new: str):
    """`text` with text[a:b] replaced by `new`, and the old and new whole lines."""
    out = text[:a] + new + text[b:]
    start = text.rfind("\n", 0, a) + 1
    return out, lines_around(text, a, b), lines_around(out, start, a + len(new))


def split_top(code: str, a: int, b: int, separator: str = ","):
    """(start, end) of the parts of code[a:b] between separators at depth 0, white space trimmed."""
    parts, start, depth, k = [], a, 0, a
    while k < b:
        c = code[k]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif depth == 0 and code.startswith(separator, k):
            parts.append((start, k))
            start = k + len(separator)
            k = start
            continue
        k += 1
    parts.append((start, b))
    out = []
    for s, e in parts:
        body = code[s:e]
        out.append((s + len(body) - len(body.lstrip()), s + len(body.rstrip())))
    return out


def calls(code: str):
    """(name, open, close, [(start, end) of each argument]) of each call in masked code."""
    for m in re.finditer(r"([A-Za-z_]\w*)\s*(?:<[^<>;{}()]*>)?\(", code):
        if m.group(1) in KEYWORDS:
            continue
        before = code[:m.start()].rstrip()
        if re.search(r"(\bstruct|\bclass|\benum|#)\s*$", before):
            continue
        open_at = m.end() - 1
        close = matching(code, open_at)
        if close < 0:
            continue
        if not code[open_at + 1:close].strip():
            continue
        yield m.group(1), open_at, close, split_top(code, open_at + 1, close)


DECLARATION_ARGUMENT = re.compile(r"^(?:const\s+)?[\w:]+(?:<.*>)?(?:\s*[&*]+\s*|\s+)(?:[&*]\s*)?\w+(?:\s*=.*)?$",
                                  re.S)


def is_declaration(code: str, arguments) -> bool:
    """Whether the parenthesised list declares parameters (a function's own header)."""
    return any(DECLARATION_ARGUMENT.match(code[a:b]) and not re.match(r"^(?:return|case|else)\b", code[a:b])
               and " " in code[a:b].split("=")[0].strip() for a, b in arguments)


DECLARED = re.compile(r"(?:(?<=[;{}(,])|(?<=^))\s*((?:const\s+|constexpr\s+|static\s+)*)"
                      r"((?:[A-Za-z_][\w:]*)(?:<[^;{}()=]*>)?)\s*(?:const\s*)?([&*]?)\s*(?<=[\s&*])([A-Za-z_]\w*)\s*"
                      r"(?=[=;{:)(,\[])", re.M)
NOT_A_TYPE = {"return", "else", "case", "goto", "delete", "new", "throw", "using", "namespace", "typedef", "auto",
              "co_return", "operator", "public", "private", "protected"}


def function_start(code: str, at: int) -> int:
    """Where the top-level declaration that holds `at` starts: its first line at the left margin."""
    k = at
    while True:
        k = code.rfind("\n", 0, k)
        if k < 0:
            return 0
        nxt = code[k + 1:k + 2]
        if nxt and not nxt.isspace() and nxt not in "}":
            line = code[k + 1:code.find("\n", k + 1)]
            if not line.startswith(("namespace", "}")):
                return k + 1


def variables_before(code: str, at: int):
    """{name: type} of the variables and parameters declared in the function before `at`."""
    start = function_start(code, at)
    statement = max(code.rfind(";", 0, at), code.rfind("{", 0, at), code.rfind("}", 0, at))
    found = {}
    header = code.find("(", start)
    for m in DECLARED.finditer(code, start, max(start, statement)):
        kind, name = m.group(2), m.group(4)
        if kind in NOT_A_TYPE or name in KEYWORDS or kind in KEYWORDS or re.fullmatch(r"\d.*", kind):
            continue
        if m.end() == header:
            continue  # the function's own name
        if m.group(3) == "*":
            kind = ("const " if "const" in m.group(1) else "") + kind + "*"
        found[name] = kind
    return found


STRING_TYPES = {"std::string", "std::string_view", "std::wstring", "std::wstring_view", "string", "string_view"}
NUMBER_TYPES = {"std::size_t", "size_t", "int", "long", "unsigned", "std::uint32_t", "std::uint64_t", "std::int64_t",
                "DWORD", "char"}


SIMPLE_ARGUMENT = re.compile(r"[*&]?[A-Za-z_]\w*(?:(?:\.|->)[A-Za-z_]\w*)*")


def argument_shape(argument: str, variables) -> str:
    """A coarse type of an argument: a literal's kind, a variable's kind, or "" when not known."""
    if re.fullmatch(r"(?:u8|L|u|U)?\"(?:\\.|[^\"\\])*\"", argument):
        return "string"
    if re.fullmatch(r"(?:L|u|U)?'(?:\\.|[^'\\])+'", argument):
        return "char"
    if argument in ("true", "false"):
        return "bool"
    if argument == "nullptr":
        return "pointer"
    if re.fullmatch(r"-?[\d'.]+[uUlLfF]*|0[xX][\da-fA-F']+[uUlL]*", argument):
        return "number"
    if re.fullmatch(r"(?:\w+::)+[A-Z]\w*", argument) and not re.fullmatch(r"(?:\w+::)+k[A-Z]\w*", argument):
        return "enumerator " + argument.rsplit("::", 1)[0]
    if re.fullmatch(r"[A-Z][A-Z0-9_]+", argument):
        return "macro constant"
    kind = variables.get(argument, "") if re.fullmatch(r"[A-Za-z_]\w*", argument) else ""
    if kind in STRING_TYPES:
        return "string"
    if kind in NUMBER_TYPES:
        return "number"
    if kind == "bool":
        return "bool"
    return "variable " + kind if kind else ""


def may_replace(old: str, new: str, variables) -> bool:
    """Whether `new` may stand for `old`: the same coarse type; where a type is not known, only a name or a
    member (`a.b`, `p->q`) for a name, a member, a string or a number."""
    if (old[:1] == "&") != (new[:1] == "&"):
        return False  # an address for a plain value
    a, b = argument_shape(old, variables), argument_shape(new, variables)
    if a and b:
        return a == b
    for known, other in ((a, new), (b, old)):
        if known and (known not in ("string", "number") and not known.startswith("variable")):
            return False
    return bool(SIMPLE_ARGUMENT.fullmatch(old if not a else new) and (a or SIMPLE_ARGUMENT.fullmatch(new)))


def replaced_arguments(text: str):
    """An argument of a call replaced by another argument of the call, or by a variable of its type in
    scope: one path passed where another was meant."""
    code = masked(text)
    for name, open_at, close, arguments in calls(code):
        if is_declaration(code, arguments):
            continue
        variables = variables_before(code, open_at)
        start = function_start(code, open_at)
        body = code[start:matching(code, code.find("{", start)) + 1 if code.find("{", start) >= 0 else len(code)]
        for i, (a, b) in enumerate(arguments):
            old = text[a:b]
            if old in variables and len(re.findall(rf"\b{re.escape(old)}\b", body)) <= 2:
                continue  # its one use: replaced, it would be unused, which the build refuses
            choices = [(text[c:d], "another argument") for j, (c, d) in enumerate(arguments)
                       if j != i and text[c:d] != old and "\n" not in text[c:d]
                       and may_replace(old, text[c:d], variables)]
            if re.fullmatch(r"[A-Za-z_]\w*", old):
                kind = variables.get(old)
                if kind:
                    choices += [(v, "a variable of its type") for v, t in variables.items() if t == kind and v != old]
            seen = set()
            for new, source in choices:
                if new in seen:
                    continue
                seen.add(new)
                out, before, after = replaced(text, a, b, new)
                yield (line_of(text, a), f"argument {i + 1} of {name}() '{' '.join(old.split())}' -> "
                       f"'{' '.join(new.split())}' ({source})", out, before, after)


def operand_bounds(code: str, at: int):
    """The span of the logical expression around the operator at `at`: up to an unmatched bracket, or a
    `;`, `,`, `?`, `:`, `=` or `return` at its own depth."""
    def stop_here(k):
        c = code[k]
        if c in ";,?{}":
            return True
        if c == ":" and code[k - 1:k + 1] != "::" and code[k:k + 2] != "::":
            return True
        if c == "=" and code[k - 1] not in "=!<>" and code[k + 1:k + 2] != "=":
            return True
        return False

    def edge(k, step):
        """Walks from k in the direction of step to the first unmatched bracket or stop at depth 0."""
        opening, closing = ("([", ")]") if step > 0 else (")]", "([")
        depth = 0
        while 0 <= k < len(code):
            c = code[k]
            if c in opening:
                depth += 1
            elif c in closing:
                if depth == 0:
                    break
                depth -= 1
            elif depth == 0 and stop_here(k):
                break
            k += step
        return k

    start = edge(at - 1, -1) + 1
    end = edge(at, 1)
    body = code[start:end]
    start += len(body) - len(body.lstrip())
    m = re.match(r"(return|co_return)\b\s*", code[start:end])
    if m:
        start += m.end()
    end = start + len(code[start:end].rstrip())
    return start, end


def dropped_chain_conditions(text: str):
    """One condition of an `&&`/`||` chain dropped, wherever the chain stands (a return, an assignment, a
    loop's test, a condition over several lines)."""
    code = masked(text)
    spans = set()
    for m in re.finditer(r"(?<= )(?:&&|\|\|)(?= )", code):  # `T&& x` is a reference, not a condition
        spans.add(operand_bounds(code, m.start()))
    for start, end in sorted(spans):
        terms = split_top(code, start, end, " || ")
        groups = [terms] if len(terms) > 1 else []
        groups += [split_top(code, a, b, " && ") for a, b in terms]
        for group in groups:
            if len(group) < 2:
                continue
            op = "||" if group is terms and len(terms) > 1 else "&&"
            for k, (a, b) in enumerate(group):
                if k + 1 < len(group):
                    cut_from, cut_to = a, group[k + 1][0]
                else:
                    cut_from, cut_to = group[k - 1][1], b
                if re.search(r"\b(?:auto|const)\b.*=", code[a:b]):
                    continue  # the declaration of an if's init-statement
                out, before, after = replaced(text, cut_from, cut_to, "")
                yield (line_of(text, a), f"dropped '{op}' condition '{' '.join(text[a:b].split())}'",
                       out, before, after)


def literal_length(literal: str):
    """The number of code units of a plain string or character literal's value, or None."""
    m = re.fullmatch(r"(u8|L|u|U)?(\"|')((?:\\.|[^\\])*)\2", literal, re.S)
    if not m:
        return None
    body, wide, n, k = m.group(3), m.group(1) in ("L", "u", "U"), 0, 0
    while k < len(body):
        if body[k] == "\\":
            k += 1
            if k < len(body) and body[k] == "x":
                k += 1
                while k < len(body) and body[k] in "0123456789abcdefABCDEF":
                    k += 1
            elif k < len(body) and body[k] in "01234567":
                j = k
                while k < len(body) and k < j + 3 and body[k] in "01234567":
                    k += 1
            else:
                k += 1
            n += 1
        else:
            ch = body[k]
            n += (2 if ord(ch) > 0xFFFF else 1) if wide else len(ch.encode("utf-8"))
            k += 1
    return n


def receiver_start(code: str, dot: int) -> int:
    """Where the object expression that ends just before `dot` (a `.` or `->`) starts."""
    k = dot
    while k > 0:
        c = code[k - 1]
        if c in ")]":
            opener = {")": "(", "]": "["}[c]
            depth, j = 0, k - 1
            while j >= 0:
                if code[j] == c:
                    depth += 1
                elif code[j] == opener:
                    depth -= 1
                    if depth == 0:
                        break
                j -= 1
            if j < 0:
                return k
            k = j
        elif c.isalnum() or c == "_":
            k -= 1
        elif c == "." or (c == ">" and code[k - 2:k] == "->"):
            k -= 1 if c == "." else 2
        elif c == ":" and code[k - 2:k] == "::":
            k -= 2
        elif c == "*" and (k < 2 or not (code[k - 2].isalnum() or code[k - 2] in "_)]")):
            k -= 1
        else:
            break
    return k


def skipped_literals(text: str):
    """The letters of a literal skipped by its length instead of compared: a prefix or suffix test that
    only measures, an equality with a literal that only compares lengths."""
    code = masked(text)
    for m in re.finditer(r"(\.|->)(starts_with|ends_with)\(", code):
        open_at = m.end() - 1
        close = matching(code, open_at)
        start = receiver_start(code, m.start())
        if close < 0 or start == m.start():
            continue
        argument = text[open_at + 1:close].strip()
        length = literal_length(argument)
        if length is not None:
            size = str(length)
        elif re.fullmatch(r"[\w:.]+", argument):
            size = f"{argument}.size()"
        else:
            continue
        receiver = text[start:m.start()]
        new = f"({receiver}{m.group(1)}size() >= {size})" if size != "1" or length is None else \
            f"!{receiver}{m.group(1)}empty()"
        out, before, after = replaced(text, start, close + 1, new)
        yield (line_of(text, start), f"{m.group(2)}({argument}) -> a length test", out, before, after)
    # `a.substr(p, w.size()) == w`: the part's size compared, not its letters.
    for m in re.finditer(r"(\.|->)substr\(([^()]*,\s*([\w:.]+)\.size\(\))\)\s*(==|!=)\s*([\w:.]+)\b(?!\s*[.(\[])",
                         code):
        if m.group(3) != m.group(5):
            continue
        new = f"{m.group(1)}substr({text[m.start(2):m.end(2)]}).size() {m.group(4)} {m.group(5)}.size()"
        out, before, after = replaced(text, m.start(), m.end(), new)
        yield line_of(text, m.start()), "a part's letters compared by their count", out, before, after
    # `x == "lit"` / `x == kName`: only the lengths compared.
    operand = r"[\w.:\->\[\]()*]+"
    for m in re.finditer(rf"({operand}) (==|!=) ", code):
        left = m.group(1)
        if left.count("(") != left.count(")") or left.count("[") != left.count("]") or left[0] in "*(":
            continue
        rest = m.end()
        literal = re.match(r"(?:u8|L|u|U)?\"(?:\\.|[^\"\\])*\"", text[rest:])
        if literal:
            length = literal_length(literal.group(0))
            if length is None:
                continue
            right_end, size = rest + literal.end(), str(length)
        else:
            name = re.match(r"k[A-Z]\w*(?![\w(\[.])", code[rest:])
            if not name:
                continue
            right_end, size = rest + name.end(), f"{name.group(0)}.size()"
        new = f"{left}.size() {m.group(2)} {size}"
        out, before, after = replaced(text, m.start(), right_end, new)
        yield line_of(text, m.start()), f"'{text[m.start():right_end]}' -> only the length compared", out, before, after


# A literal of one to three separator characters: `"/"`, `": "`, `';'`, `L'\\'`, `L' '`.
SEPARATOR_LITERAL = r"(?:L|u8)?(?:\"(?:[,;:/|=&. -]|\\\\){1,3}\"|'(?:[,;:/|=&. -]|\\\\)')"


def dropped_separators(text: str):
    """A separator dropped from a string joined from parts: `a + "/" + b` -> `a + b`, and the
    separator appended between parts (`out += ';'`, `push_back('\\\\')`) left out."""
    code = masked(text)
    for m in re.finditer(rf"\+\s*({SEPARATOR_LITERAL})\s*(?=\+)", text):
        if code[m.start()] != "+" or code[m.end()] != "+":
            continue
        out, before, after = replaced(text, m.start(), m.end(), "")
        yield line_of(text, m.start()), f"separator {m.group(1)} dropped from a joined string", out, before, after
    for m in re.finditer(rf"(\w+(?:\.\w+|->\w+)*)\s*(\+=\s*({SEPARATOR_LITERAL})|\.(?:push_back|append)\(({SEPARATOR_LITERAL})\))\s*;",
                         text):
        if code[m.start()] == " " or code[m.start(2)] == " ":
            continue
        separator = m.group(3) or m.group(4)
        # The appending statement becomes an empty block, so an `if` before it keeps its shape.
        out, before, after = replaced(text, m.start(), m.end(), "{}")
        yield line_of(text, m.start()), f"separator {separator} not appended", out, before, after


def empty_fallbacks(text: str):
    """An empty value taken for a present one: `x && !x->empty()` -> `x`, `!x || x->empty()` -> `!x`,
    `s.empty() ? fallback : s` -> `s`, and a fallback taken without its empty check."""
    code = masked(text)
    for m in re.finditer(r"\b(\w+)\s*&&\s*!\s*\1\s*(?:->|\.)\s*empty\(\)", code):
        out, before, after = replaced(text, m.start(), m.end(), m.group(1))
        yield line_of(text, m.start()), f"an empty {m.group(1)} counts as present", out, before, after
    for m in re.finditer(r"!\s*(\w+)\s*\|\|\s*\1\s*(?:->|\.)\s*empty\(\)", code):
        out, before, after = replaced(text, m.start(), m.end(), "!" + m.group(1))
        yield line_of(text, m.start()), f"an empty {m.group(1)} counts as present", out, before, after
    for m in re.finditer(r"(!?)([\w.\->]+)(?:->|\.)empty\(\)\s*\?", code):
        if code[m.start() - 1:m.start()] in ".>":
            continue
        first = m.end()
        parts, depth, k = [], 0, first
        colon = None
        while k < len(code):
            c = code[k]
            if c in "([{":
                depth += 1
            elif c in ")]}" :
                if depth == 0:
                    break
                depth -= 1
            elif depth == 0 and c == ":" and code[k - 1:k + 1] != "::" and code[k:k + 2] != "::":
                colon = k
            elif depth == 0 and c in ";,":
                break
            k += 1
        if colon is None:
            continue
        if_empty = text[first:colon].strip()
        if_not = text[colon + 1:k].strip()
        kept = if_not if not m.group(1) else if_empty
        out, before, after = replaced(text, m.start(), k, " " + kept if text[m.start() - 1] not in " (" else kept)
        yield line_of(text, m.start()), f"the fallback of an empty {m.group(2)} dropped", out, before, after
    # `if (x.empty()) x = fallback;`: the fallback taken whether x is empty or not.
    for m in re.finditer(r"\bif \((!?)([\w.\->]+)\.empty\(\)\) (\2 = [^;]*;)", code):
        if m.group(1):
            continue
        out, before, after = replaced(text, m.start(), m.end(), text[m.start(3):m.end(3)])
        yield line_of(text, m.start()), f"the fallback for {m.group(2)} taken without its empty check", out, before, after


def moved_by_one(text: str):
    """A computed size or index moved by one: `.size()` -> `.size() - 1` / `+ 1`, `[i]` -> `[i + 1]` /
    `[i - 1]`, a computed length or position of a part (`substr(p, end - p)`) one off."""
    code = masked(text)
    for m in re.finditer(r"(?:\.|->)(size|length)\(\)", code):
        for delta in (" - 1", " + 1"):
            if code[m.end():m.end() + 4] == delta:
                continue
            out, before, after = replaced(text, m.end(), m.end(), delta)
            yield line_of(text, m.start()), f"{m.group(1)}(){delta}", out, before, after
    for m in re.finditer(r"(?<=[\w)\]])\[", code):
        close = matching(code, m.start())
        inner = code[m.start() + 1:close].strip() if close > 0 else ""
        if close < 0 or not inner or re.fullmatch(r"[\d']+[uUlL]*", inner) or inner.startswith(("[", "&", "=")):
            continue
        if re.search(r"\bstd::(?:w?string|string_view)\(|\"", text[m.start():close]):
            continue  # a map's key, not an index
        if re.search(r"\b(?:operator|delete)\s*$", code[:m.start()]):
            continue
        before_word = re.search(r"(\w+)\s*$", code[:m.start()])
        if before_word and before_word.group(1) in ("auto", "return"):
            continue  # structured bindings, a lambda returned
        index = " ".join(text[m.start() + 1:close].split())  # as written: the masked text blanks a '\n'
        for delta in (" + 1", " - 1"):
            out, before, after = replaced(text, close, close, delta)
            yield line_of(text, m.start()), f"index [{index}] -> [{index}{delta}]", out, before, after
    for name, open_at, close, arguments in calls(code):
        if name not in ("substr", "remove_prefix", "remove_suffix", "resize", "erase", "append", "assign", "find",
                        "rfind", "find_first_of", "find_first_not_of", "find_last_not_of", "copy", "subspan"):
            continue
        for a, b in arguments:
            argument = code[a:b]
            if not re.search(r"\w", argument) or re.fullmatch(r"[\d']+[uUlL]*", argument.strip()) or '"' in text[a:b] \
                    or "'" in text[a:b] or re.search(r"[+-]\s*1$", argument):
                continue
            if name in ("append", "assign", "find", "rfind", "find_first_of", "find_first_not_of",
                        "find_last_not_of") and (a, b) == arguments[0]:
                continue  # what is appended or looked for, not a size
            for delta in (" + 1", " - 1"):
                new = text[a:b] + delta if re.fullmatch(r"[\w.:\->()*]+", argument) else f"({text[a:b]}){delta}"
                out, before, after = replaced(text, a, b, new)
                yield line_of(text, a), f"argument '{' '.join(text[a:b].split())}' of {name}() {delta.strip()}", out, before, after


# The kinds of fault by name (see --kinds). Line kinds change one line; text kinds work on the whole text.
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
    """(line, what, new text, old, new, kind) of every fault of the chosen kinds (all without `kinds`)."""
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
            if any(skip_line(l) for l in lines[i:i + count]):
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
            unique.append((n, what, changed, old, new_text, kind))
    return unique


def by_kind(items):
    """The faults grouped by their kind, in the order they come."""
    groups = {}
    for item in items:
        groups.setdefault(item[-1], []).append(item)
    return groups


def spread(group, count):
    """`count` of a group's faults, evenly spaced over it."""
    step = len(group) / count if count else 0
    return [group[int(k * step)] for k in range(count)]


def per_kind(items, n):
    """At most n of `items` of each kind, spread over the file."""
    if n is None:
        return items
    chosen = [fault for group in by_kind(items).values() for fault in spread(group, min(n, len(group)))]
    return sorted(chosen, key=lambda item: item[0])


def sample(items, limit):
    """At most `limit` of `items`, spread over the file and shared out among the kinds of fault: a kind
    with few faults keeps them all, and the rest of the room goes to the others."""
    if limit is None or len(items) <= limit:
        return items
    groups = by_kind(items)
    # The rarest kinds first: with less room than kinds, each of them still gets one.
    quota, room, left = {}, limit, sorted(groups, key=lambda k: len(groups[k]))
    while left:
        share = max(1, room // len(left)) if room > 0 else 0
        kind = left.pop(0)
        quota[kind] = min(len(groups[kind]), share if left else room)
        room -= quota[kind]
    chosen = [fault for kind, group in groups.items() for fault in spread(group, quota[kind])]
    return sorted(chosen, key=lambda item: item[0])


# ----------------------------------------------------------- builds and runs

def end_session(session: int):
    """Kills every process of a session: a test that ran out of time leaves no program of a fault running (a
    fault may make one loop for good), even those in process groups of their own."""
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == session:  # the session id, after state, parent and group
            try:
                os.kill(int(entry.name), signal.SIGKILL)
            except OSError:
                pass


def run(cmd, cwd=None, timeout=None, env=None):
    with subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          errors="replace", start_new_session=True) as process:
        try:
            out, _ = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            end_session(process.pid)
            process.wait()  # not the output: a program outside the session may still hold it
            raise
    return subprocess.CompletedProcess(cmd, process.returncode, out)


def copy_tree(work: Path) -> Path:
    tree = work / "tree"
    if tree.exists():
        shutil.rmtree(tree)
    listed = run(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=ROOT).stdout.split("\0")
    for rel in filter(None, listed):
        source = ROOT / rel
        if source.is_file() and not source.is_symlink():
            target = tree / rel
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, target)
    # The npm peers are large: the copy shares the repository's.
    peers = ROOT / "tests/peers/node_modules"
    if peers.exists():
        (tree / "tests/peers/node_modules").symlink_to(peers)
    return tree


def fastest_first(ctest_output: str) -> list:
    """The programs that passed in a ctest run, the fastest first."""
    times = {name: float(t) for name, t in re.findall(r"Test\s+#\d+: (\S+) \.+\s+Passed\s+([\d.]+) sec",
                                                      ctest_output)}
    return sorted(times, key=times.get)


class LinuxSuite:
    # Built beside the test programs: what they start.
    HELPERS = ["tavrine-setup", "tavrine_fake_app_server", "tavrine_unruly_app_server", "statsig_names",
               "platform_console_helper", "tavrine_console_code_pages", "tavrine_fake_powershell"]
    GRACE = 60  # seconds beyond the test's own timeout

    def __init__(self, tree: Path, work: Path, jobs: int):
        self.tree, self.build, self.jobs = tree, work / "linux", jobs
        self.targets = None

    def prepare(self):
        r = run(["cmake", "-S", self.tree, "-B", self.build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"])
        if r.returncode != 0:
            sys.exit("mutation-check: the Linux build does not configure:\n" + r.stdout)
        if not self.compile():
            sys.exit("mutation-check: the unchanged copy does not build")

    def targets_for(self, tests) -> list:
        """The build targets of `tests` and their helpers; none (everything) without `tests`."""
        if not tests:
            return []
        if self.targets is None:
            listed = run(["cmake", "--build", self.build, "--target", "help"]).stdout
            self.targets = set(re.findall(r"^\.\.\. (\S+)", listed, re.M))
        return [t for t in list(tests) + self.HELPERS if t in self.targets]

    def build_command(self, targets):
        return ["cmake", "--build", self.build, "-j", str(self.jobs)] + (["--target", *targets] if targets else [])

    def test_command(self, ctest_options):
        return ["ctest", "--test-dir", self.build, *ctest_options]

    def compile(self, tests=None) -> bool:
        """Builds what `tests` need (everything without `tests`)."""
        return run(self.build_command(self.targets_for(tests))).returncode == 0

    def available(self):
        """The ctest programs, fastest first, as the unchanged copy runs them."""
        r = run(self.test_command(["-j", str(self.jobs)]))
        if r.returncode != 0:
            sys.exit("mutation-check: the unchanged copy fails its own tests:\n" + r.stdout[-4000:])
        passed = fastest_first(r.stdout)
        if not passed:
            sys.exit("mutation-check: the unchanged copy ran no test:\n" + r.stdout[-4000:])
        return passed

    def passes(self, tests, timeout) -> bool:
        """Runs the programs one by one, fastest first, and stops at the first that fails."""
        for test in tests:
            try:
                r = run(self.test_command(["-R", f"^{re.escape(test)}$", "--timeout", str(timeout)]),
                        timeout=timeout + self.GRACE)
            except subprocess.TimeoutExpired:
                return False
            if r.returncode != 0:
                return False
        return True


class WindowsSuite(LinuxSuite):
    """The Windows build of the copy, its tests run under wine by scripts/build-windows.sh."""

    HELPERS = LinuxSuite.HELPERS + ["tavrine_release_fixture", "tavrine_installation_fixture",
                                    "tavrine_test_bcryptprimitives"]
    GRACE = 300  # the script configures and builds before it tests

    def __init__(self, tree: Path, work: Path, jobs: int, deps: Path):
        super().__init__(tree, work, jobs)
        self.build, self.deps = work / "windows", deps

    def script(self, *extra):
        return [self.tree / "scripts/build-windows.sh", "--build-dir", self.build, "--deps", self.deps,
                "--jobs", str(self.jobs), *extra]

    def prepare(self):
        if not self.compile():
            sys.exit("mutation-check: the unchanged copy does not build for Windows")

    def build_command(self, targets):
        return self.script(*[option for t in targets for option in ("--target", t)])

    def test_command(self, ctest_options):
        # The whole Windows suite takes long: only the programs that cover Windows-only files.
        if "-R" not in ctest_options:
            wanted = {w for names in WINDOWS_TESTS.values() for w in names}
            # One group only: CMake's regular expressions take at most nine.
            ctest_options = [*ctest_options, "-R",
                             "^(" + "|".join(f"{re.escape(w)}|{re.escape(w)}_.*" for w in sorted(wanted)) + ")$"]
        return self.script("--test", "--", *ctest_options)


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
            return [(*fault, "python") for fault in mutation_python.mutants(text)]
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
                     else mutation_python.suite_class(LinuxSuite)(tree, args.work, args.jobs) if kind == "python"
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
        table = mutation_python.TESTS if rel.endswith(".py") else WINDOWS_TESTS if is_windows_only(rel) else LINUX_TESTS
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
