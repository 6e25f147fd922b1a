"""The mutation check's faults for Python files (the release check's modules in scripts/codex_check/), and the
suite that tests them.

The faults, found with tokenize and ast so that strings and comments are left alone: comparisons
swapped (< <=, > >=, == !=, in / not in, is / is not), `and` and `or` exchanged, a `not` dropped,
True and False exchanged, a condition of an `and`/`or` dropped, integer and float constants moved
by one, a list, tuple or set literal cut short by its last element, a statement of a function
dropped (made `pass`), and an early exit (`if …: return / continue / break`) dropped. A fault that does not
compile is not made. Each fault is (line, what, the new text, the old line(s), the new line(s)), as
mutation_check's own.

The covering tests are the ctest programs whose names begin with codex_versions_ (the release
check's tests, its end-to-end run included): TESTS, for mutation_check's tests_for.
"""

import ast
import io
import subprocess
import sys
import tokenize

TESTS = {"scripts/codex_check": ["codex_versions"]}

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


def compiles(text):
    try:
        compile(text, "<mutant>", "exec")
        return True
    except (SyntaxError, ValueError):
        return False


def mutants(text):
    """The faults of a Python file, in the order of their lines."""
    source = Source(text)
    found, texts = [], {text}
    for start, end, new, what in [*token_faults(source), *tree_faults(source)]:
        mutated = source.replaced(start, end, new)
        if mutated in texts or not compiles(mutated):
            continue
        texts.add(mutated)
        first, last = source.line_of(start), source.line_of(max(start, end - 1))
        old_lines = "\n".join(source.lines[first - 1:last])
        new_lines = mutated.split("\n")[first - 1:max(first, last + mutated.count("\n") - text.count("\n"))]
        found.append((first, what, mutated, old_lines, "\n".join(new_lines)))
    return sorted(found, key=lambda fault: fault[0])


def suite_class(linux_suite):
    """The suite of Python files: the copy's Linux build with what the release check runs (the
    program, tools/, the fake app-server), its codex_versions_ tests. A Python file needs no build."""

    class PythonSuite(linux_suite):
        NEEDS = ["tavrine-setup", "make_sample_store", "inspect_store", "tavrine_fake_app_server"]

        def prepare(self):
            for command in (["cmake", "-S", self.tree, "-B", self.build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                            self.build_command(self.NEEDS)):
                done = subprocess.run([str(part) for part in command], stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True, errors="replace")
                if done.returncode != 0:
                    sys.exit("mutation-check: the copy's build for the Python files failed:\n" + done.stdout[-4000:])

        def compile(self, tests=None):
            return True

        def test_command(self, ctest_options):
            if "-R" not in ctest_options:
                ctest_options = [*ctest_options, "-R", "^codex_versions_"]
            return super().test_command(ctest_options)

    return PythonSuite
