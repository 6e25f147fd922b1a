"""The mutation check's faults for Python files (the release check's modules in scripts/codex_check/).

The faults, found with tokenize and ast so that strings and comments are left alone: comparisons
swapped (< <=, > >=, == !=, in / not in, is / is not), `and` and `or` exchanged, a `not` dropped,
True and False exchanged, a condition of an `and`/`or` dropped, integer and float constants moved
by one, a list, tuple or set literal cut short by its last element, a statement of a function
dropped (made `pass`), an early exit (`if …: return / continue / break`) dropped, a string literal used
as a key (a subscript, the first argument of `.get`, `.pop` or `.setdefault`, a dict key) or compared
(`==`, `!=`, `in`, `not in`) changed by one character, a `raise` replaced by a warning printed to
standard error that lets the code go on, and an equality (`==`, `!=`) made a prefix test (`startswith`,
when one side is a string literal) or a membership one (`in`, otherwise). A fault that does not
compile is not made. Each is a Fault of kind "python".
"""

import ast
import io
import tokenize

from mutation.fault import Fault

SWAPS = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}


class Source:
    """A file's text with conversions between (line, UTF-8 column) and offsets in the text."""

    def __init__(self, text):
        self.text = text
        self.lines = text.split("\n")
        self.starts = [0]
        for line in self.lines:
            self.starts.append(self.starts[-1] + len(line) + 1)

    def offset(self, line, byte_column):
        """The text offset of ast's (lineno, col_offset), whose column counts UTF-8 bytes."""
        row = self.lines[line - 1]
        return self.starts[line - 1] + len(row.encode("utf-8")[:byte_column].decode("utf-8", "replace"))

    def char_offset(self, line, column):
        """The text offset of tokenize's (row, col), whose column counts characters."""
        return self.starts[line - 1] + column

    def replaced(self, start, end, new):
        return self.text[:start] + new + self.text[end:]

    def line_of(self, offset):
        return next(i for i in range(len(self.starts) - 1) if self.starts[i + 1] > offset) + 1


def token_faults(source):
    tokens = list(tokenize.generate_tokens(io.StringIO(source.text).readline))
    for k, token in enumerate(tokens):
        start = source.char_offset(*token.start)
        end = source.char_offset(*token.end)
        before = tokens[k - 1].string if k else ""
        after = tokens[k + 1].string if k + 1 < len(tokens) else ""
        if token.type == tokenize.OP and token.string in SWAPS:
            yield start, end, SWAPS[token.string], f"'{token.string}' -> '{SWAPS[token.string]}'"
        elif token.type == tokenize.NAME:
            word = token.string
            if word in ("and", "or"):
                other = "or" if word == "and" else "and"
                yield start, end, other, f"'{word}' -> '{other}'"
            elif word == "not" and after != "in" and before != "is":
                yield start, source.char_offset(*tokens[k + 1].start), "", "dropped 'not'"
            elif word == "not" and after == "in":
                yield start, source.char_offset(*tokens[k + 1].end), "in", "'not in' -> 'in'"
            elif word == "in" and before != "not":
                yield start, end, "not in", "'in' -> 'not in'"
            elif word == "is" and after == "not":
                yield start, source.char_offset(*tokens[k + 1].end), "is", "'is not' -> 'is'"
            elif word == "is":
                yield start, end, "is not", "'is' -> 'is not'"
            elif word in ("True", "False"):
                other = "False" if word == "True" else "True"
                yield start, end, other, f"{word} -> {other}"
        elif token.type == tokenize.NUMBER and not token.string.lower().startswith(("0x", "0o", "0b")):
            text = token.string.replace("_", "")
            try:
                value = int(text)
            except ValueError:
                try:
                    value = float(text)
                except ValueError:
                    continue
            for delta in (1, -1):
                if value + delta < 0:
                    continue
                new = repr(value + delta)
                yield start, end, new, f"constant {token.string} -> {new}"


def segment(source, node):
    return source.offset(node.lineno, node.col_offset), source.offset(node.end_lineno, node.end_col_offset)


def whole_lines(source, node):
    """(start, end) of the lines that the statement fills alone, or None when it shares one."""
    start, end = segment(source, node)
    first, last = source.starts[node.lineno - 1], source.starts[node.end_lineno] - 1
    if source.text[first:start].strip() or source.text[end:last].strip().split("#")[0].strip():
        return None
    return start, end


def tree_faults(source):
    tree = ast.parse(source.text)
    inside = {id(n) for f in ast.walk(tree) if isinstance(f, (ast.FunctionDef, ast.AsyncFunctionDef))
              for n in ast.walk(f) if n is not f}
    for node in ast.walk(tree):
        if isinstance(node, ast.BoolOp):
            op = " and " if isinstance(node.op, ast.And) else " or "
            start, end = segment(source, node)
            for k, dropped in enumerate(node.values):
                kept = [source.text[slice(*segment(source, v))] for j, v in enumerate(node.values) if j != k]
                text = "(" + op.join(kept) + ")" if len(kept) > 1 else kept[0]
                a, b = segment(source, dropped)
                yield start, end, text, f"dropped condition '{source.text[a:b][:60]}'"
        elif (isinstance(node, (ast.List, ast.Tuple, ast.Set)) and len(node.elts) >= 2
              and not isinstance(getattr(node, "ctx", None), ast.Store)):
            a = segment(source, node.elts[-2])[1]
            b = segment(source, node.elts[-1])[1]
            last = source.text[slice(*segment(source, node.elts[-1]))]
            yield a, b, "", f"list cut short: dropped its last element '{last[:40]}'"
        if (id(node) in inside and isinstance(node, (ast.Expr, ast.Assign, ast.AugAssign, ast.AnnAssign))
                and not isinstance(node.value, ast.Constant | None)):
            span = whole_lines(source, node)
            if span:
                yield span[0], span[1], "pass", "dropped statement"
        if (isinstance(node, ast.If) and not node.orelse and len(node.body) == 1
                and isinstance(node.body[0], (ast.Return, ast.Continue, ast.Break))):
            span = whole_lines(source, node)
            if span:
                yield span[0], span[1], "pass", "dropped early exit"


KEY_METHODS = ("get", "pop", "setdefault")


def one_character_changed(value):
    """The text with its last character changed (a letter or digit to the next, anything else to x), or x
    for the empty text."""
    if not value:
        return "x"
    last = value[-1]
    for first, count in (("a", 26), ("A", 26), ("0", 10)):
        if ord(first) <= ord(last) < ord(first) + count:
            return value[:-1] + chr(ord(first) + (ord(last) - ord(first) + 1) % count)
    return value[:-1] + ("y" if last == "x" else "x")


def key_and_compared_strings(tree):
    """The string literals used as a key or compared, each once."""
    inside_fstring = {id(n) for f in ast.walk(tree) if isinstance(f, ast.JoinedStr) for n in ast.walk(f)}
    found = {}

    def note(node):
        if isinstance(node, ast.Constant) and isinstance(node.value, str) and id(node) not in inside_fstring:
            found[id(node)] = node

    for node in ast.walk(tree):
        if isinstance(node, ast.Subscript):
            note(node.slice)
        elif (isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute)
              and node.func.attr in KEY_METHODS and node.args):
            note(node.args[0])
        elif isinstance(node, ast.Dict):
            for key in node.keys:
                if key is not None:
                    note(key)
        elif isinstance(node, ast.Compare) and all(isinstance(op, (ast.Eq, ast.NotEq, ast.In, ast.NotIn))
                                                   for op in node.ops):
            for operand in [node.left, *node.comparators]:
                note(operand)
                if isinstance(operand, (ast.Tuple, ast.List, ast.Set)):  # `x in ("a", "b")`
                    for element in operand.elts:
                        note(element)
    return sorted(found.values(), key=lambda n: (n.lineno, n.col_offset))


def is_text(node):
    return isinstance(node, ast.JoinedStr) or isinstance(node, ast.Constant) and isinstance(node.value, str)


def kind_faults(source):
    """The faults of the kinds that rules on texts and errors need: a key or compared text changed by one
    character, a raise made a warning, an equality made a prefix or membership test."""
    tree = ast.parse(source.text)
    for node in key_and_compared_strings(tree):
        start, end = segment(source, node)
        new = one_character_changed(node.value)
        yield start, end, repr(new), f"text {node.value[:40]!r} -> {new[:40]!r}"
    for node in ast.walk(tree):
        if isinstance(node, ast.Raise):
            start, end = segment(source, node)
            said = ("__import__('sys').exc_info()[1]" if node.exc is None
                    else source.text[slice(*segment(source, node.exc))])
            yield (start, end, f"print({said}, file=__import__('sys').stderr)",
                   "'raise' -> a warning on standard error")
        elif (isinstance(node, ast.Compare) and len(node.ops) == 1
              and isinstance(node.ops[0], (ast.Eq, ast.NotEq))):
            left, right = node.left, node.comparators[0]
            a = source.text[slice(*segment(source, left))]
            b = source.text[slice(*segment(source, right))]
            if is_text(left) and not is_text(right):
                a, b = b, a
            if is_text(left) or is_text(right):
                test, what = f"({a}).startswith({b})", "prefix test"
            elif any(isinstance(side, ast.Constant) for side in (left, right)):
                continue  # a number, None or a truth value: `in` would only raise
            else:
                test, what = f"(({a}) in ({b}))", "membership test"
            negated = isinstance(node.ops[0], ast.NotEq)
            start, end = segment(source, node)
            op = "!=" if negated else "=="
            yield (start, end, f"(not {test})" if negated else test,
                   f"'{op}' -> {'not ' if negated else ''}{what} of '{source.text[start:end][:50]}'")


def compiles(text):
    try:
        compile(text, "<mutant>", "exec")
        return True
    except (SyntaxError, ValueError):
        return False


def mutants(text):
    """The faults (Fault) of a Python file, in the order of their lines."""
    source = Source(text)
    found, texts = [], {text}
    made = []
    for start, end, new, what in [*token_faults(source), *tree_faults(source), *kind_faults(source)]:
        mutated = source.replaced(start, end, new)
        if mutated in texts or not compiles(mutated):
            continue
        texts.add(mutated)
        made.append((start, end, what, mutated))
    # Two faults of one line that would read alike (True -> False for two arguments) are told apart by
    # their column, so that an outcome line and --survivors name one fault.
    alike = {}
    for start, _, what, _ in made:
        alike.setdefault((source.line_of(start), what), []).append(start)
    for start, end, what, mutated in made:
        first = source.line_of(start)
        if len(alike[(first, what)]) > 1:
            what += f" at column {start - source.starts[first - 1] + 1}"
        last = source.line_of(max(start, end - 1))
        old_lines = "\n".join(source.lines[first - 1:last])
        new_lines = mutated.split("\n")[first - 1:max(first, last + mutated.count("\n") - text.count("\n"))]
        found.append(Fault(first, what, mutated, old_lines, "\n".join(new_lines), "python"))
    return sorted(found, key=lambda fault: fault.line)
