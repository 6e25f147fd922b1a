"""The faults that change one line of C++: operators, constants, modes, prefix tests, regex anchors, user
texts and dropped if-conditions; and the statement faults (a statement or an early exit dropped, two
statements swapped). Each line kind yields (new line, what)."""

import re

from mutation.cpp_source import STRING, argument_shape, code_spans, in_code, masked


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
            used_later = name and re.search(rf"\b{name}\b", rest_of_block(code_lines, i))
            if not declares_only(code_lines, i) and not used_later:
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
