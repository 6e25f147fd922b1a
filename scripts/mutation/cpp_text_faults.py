"""The faults of C++ that work on the whole text: a braced list's element dropped, a loop cut after its first
pass, an argument replaced, a condition of a chain dropped, a literal measured instead of compared, a
separator dropped, an empty value taken for a present one, a size or index moved by one.

They work on the masked text (literals, comments and preprocessor lines blanked), so every change they
make lies outside strings and comments. Each yields (line, what, new text, old, new)."""

import re

from mutation.cpp_source import (SIMPLE_ARGUMENT, argument_shape, calls, function_start, is_declaration, line_of,
                                 masked, matching, replaced, split_top, variables_before)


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
# A loop without a condition: `for (;;)`, `for (init;; step)`, `while (true)`.
FOREVER = re.compile(r"for \([^;]*;\s*;|while \((?:true|1)\)")
JUMP = re.compile(r"(?:return\b.*|break|continue|throw\b.*);$")


def enclosing_header(code: str, at: int) -> str:
    """The text before the `{` of the block that holds `at`, back to the statement before it."""
    depth = 0
    for k in range(at - 1, -1, -1):
        if code[k] == "}":
            depth += 1
        elif code[k] == "{":
            if depth == 0:
                start = max(code.rfind(c, 0, k) for c in ";{}") + 1
                return " ".join(code[start:k].split())
            depth -= 1
    return ""


def falls_off_a_value(code: str, header_at: int, end: int) -> bool:
    """Whether a break out of the loop without a condition at `header_at` (ending at `end`) would reach the
    end of a function that returns a value: the loop ends its block, and the block is not a `void`
    function's."""
    if not FOREVER.match(code, header_at) or code[end:].lstrip()[:1] != "}":
        return False
    return not re.search(r"\bvoid\s+[\w:~]+\s*\([^()]*\)[^()]*$", enclosing_header(code, header_at))


def loop_cuts(text: str):
    """A loop cut after its first pass: `break;` at the end of its body, in the loop's own block. Not where
    the break is never reached (the body ends in a jump) or the build refuses it (see falls_off_a_value)."""
    lines = text.split("\n")
    code = masked(text)
    code_lines = code.split("\n")
    starts = [0]
    for line in lines:
        starts.append(starts[-1] + len(line) + 1)
    for i, line in enumerate(code_lines):
        m = LOOP.match(line)
        if not m:
            continue
        close = matching(line, line.index("(", m.end(2)))
        if close < 0:
            continue
        indent, rest, header_at = m.group(1), line[close + 1:].strip(), starts[i] + m.start(2)
        if rest == "{":
            open_at = starts[i] + line.index("{", close)
            end = matching(code, open_at)
            if end < 0:
                continue
            body = [part.strip() for part in code[open_at + 1:end].split("\n") if part.strip()]
            if (body and JUMP.match(body[-1])) or falls_off_a_value(code, header_at, end + 1):
                continue
            j = code.count("\n", 0, end)
            if code_lines[j][:end - starts[j]].strip():
                # The loop's brace shares its line with code (an inner block's brace): the break goes just
                # before it.
                column = end - starts[j]
                new_lines = lines[:j] + [lines[j][:column] + "break; " + lines[j][column:]] + lines[j + 1:]
            else:
                new_lines = lines[:j] + [indent + "  break;  // cut"] + lines[j:]
            old, new = lines[i], lines[i] + " ... break; }"
        elif rest.endswith(";") and not rest.startswith("{"):
            # The statement ends where its code does: a trailing comment stays after the new block.
            stop = close + 1 + len(line[close + 1:].rstrip())
            if falls_off_a_value(code, header_at, starts[i] + stop):
                continue
            statement = lines[i][close + 1:stop].strip()
            new_line = lines[i][:close + 1] + " { " + statement + " break; }" + lines[i][stop:]
            new_lines = lines[:i] + [new_line] + lines[i + 1:]
            old, new = lines[i], new_line
        elif not rest and i + 1 < len(lines) and code_lines[i + 1].rstrip().endswith(";"):
            if falls_off_a_value(code, header_at, starts[i + 1] + len(code_lines[i + 1].rstrip())):
                continue
            new_lines = lines[:i] + [lines[i] + " {", lines[i + 1], indent + "  break;", indent + "}"] + lines[i + 2:]
            old, new = lines[i] + "\n" + lines[i + 1], lines[i] + " { ... break; }"
        else:
            continue
        yield i + 1, "loop cut after its first pass", "\n".join(new_lines), old, new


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
    appended = (rf"(\w+(?:\.\w+|->\w+)*)\s*"
                rf"(\+=\s*({SEPARATOR_LITERAL})|\.(?:push_back|append)\(({SEPARATOR_LITERAL})\))\s*;")
    for m in re.finditer(appended, text):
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
        depth, k = 0, first
        colon = None
        while k < len(code):
            c = code[k]
            if c in "([{":
                depth += 1
            elif c in ")]}":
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
        what = f"the fallback for {m.group(2)} taken without its empty check"
        yield line_of(text, m.start()), what, out, before, after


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
                what = f"argument '{' '.join(text[a:b].split())}' of {name}() {delta.strip()}"
                yield line_of(text, a), what, out, before, after
