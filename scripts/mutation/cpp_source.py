"""Reading C++ source text: the parts of a line outside literals and comments, the text with them blanked
out, matching brackets, the calls and their arguments, and the variables declared before a point."""

import re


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


# A quote inside a number (1'000, 0xFF'FF) separates digits; after a prefix (L'=', u8'x') it opens a literal.
DIGIT_SEPARATOR = re.compile(r"(?<![\w'])\d[\w']*$")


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
        elif c in "\"'" and not (c == "'" and DIGIT_SEPARATOR.search(text, max(0, i - 64), i)):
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
