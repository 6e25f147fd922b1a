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

import mutation_python

ROOT = Path(__file__).resolve().parent.parent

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
        if a.count("(") != a.count(")") or b.count("(") != b.count(")"):
            continue
        for form, what in ((f"{a}.starts_with({b})", "prefix"), (f"{a}.ends_with({b})", "suffix"),
                           (f"({a}.find({b}) != std::string_view::npos)", "substring")):
            yield line[: m.start()] + form + line[m.end():], f"'{m.group(0)}' -> {what} test"


def regex_anchors(line):
    for m in STRING.finditer(line):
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
    condition = m.group(2)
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
        yield m.group(1) + f" {op} ".join(kept) + m.group(3), f"dropped condition '{parts[k].strip()}'"


LINE_MUTATORS = [relational, logical, constants, modes, equality_to_prefix, regex_anchors, user_texts,
                 dropped_conditions]

STATEMENT = re.compile(r"^\s*+(?!return\b|case\b|default\b|public\b|private\b|protected\b|using\b|namespace\b"
                       r"|inline\b|constexpr\b|static\b|struct\b|class\b|enum\b|template\b|#)[^{}]*;\s*(//.*)?$")


def balanced(line: str) -> bool:
    code = "".join(line[a:b] for a, b in code_spans(line))
    return code.count("(") == code.count(")")


def block_mutants(lines):
    """Dropped statements and two neighbouring statements swapped."""
    for i, line in enumerate(lines):
        if STATEMENT.match(line) and balanced(line) and (i == 0 or lines[i - 1].rstrip().endswith((";", "{", "}"))):
            yield i, 1, [], "dropped statement"
            following = lines[i + 1] if i + 1 < len(lines) else ""
            if (STATEMENT.match(following) and balanced(following)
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


# Faults that span lines: (line, what, new text, old, new) from the whole text.
TEXT_MUTATORS = [dropped_list_elements, loop_cuts]


def skip_line(line: str) -> bool:
    s = line.strip()
    return not s or s.startswith(("//", "#include", "#pragma", "static_assert"))


def mutants(text: str):
    lines = text.split("\n")
    found, seen = [], set()
    for i, line in enumerate(lines):
        if skip_line(line):
            continue
        for mutate in LINE_MUTATORS:
            for new, what in mutate(line):
                key = (i, new)
                if key not in seen:
                    seen.add(key)
                    found.append((i + 1, what, lines[:i] + [new] + lines[i + 1:], line, new))
    for i, count, replacement, what in block_mutants(lines):
        if any(skip_line(l) for l in lines[i:i + count]):
            continue
        new_lines = lines[:i] + replacement + lines[i + count:]
        found.append((i + 1, what, new_lines, "\n".join(lines[i:i + count]), "\n".join(replacement)))
    for mutate in TEXT_MUTATORS:
        for n, what, new_text, old, new in mutate(text):
            found.append((n, what, new_text.split("\n"), old, new))
    unique, texts = [], set()
    for n, what, new, old, new_text in found:
        text = "\n".join(new)
        if text not in texts:
            texts.add(text)
            unique.append((n, what, text, old, new_text))
    return unique


def sample(items, limit):
    if limit is None or len(items) <= limit:
        return items
    step = len(items) / limit
    return [items[int(k * step)] for k in range(limit)]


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
    parser.add_argument("--list", action="store_true", help="only list the faults, build nothing")
    parser.add_argument("--survivors", type=Path, metavar="LOG",
                        help="plant again only the faults that survived in an earlier run's output")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--work", type=Path, default=ROOT / "build-mutation", help="work folder")
    parser.add_argument("--timeout", type=int, default=300, help="seconds for one test program")
    parser.add_argument("--deps", type=Path, default=ROOT / "build-windows/deps",
                        help="the cross-built dependencies for Windows-only files")
    args = parser.parse_args()

    files = args.files or sorted(str(p.relative_to(ROOT)) for p in (ROOT / "src").rglob("*")
                                 if p.suffix in (".cpp", ".h"))
    files = [str(Path(f).resolve().relative_to(ROOT)) if Path(f).is_absolute() or Path(f).exists() else f
             for f in files]
    def faults_of(rel):
        text = (ROOT / rel).read_text()
        return mutation_python.mutants(text) if rel.endswith(".py") else mutants(text)

    plan = [(rel, sample(faults_of(rel), args.limit)) for rel in files]
    if args.survivors:
        earlier = set(re.findall(r"^SURVIVED (\S+?):(\d+): (.*)$", args.survivors.read_text(), re.M))
        plan = [(rel, [f for f in faults_of(rel) if (rel, str(f[0]), f[1]) in earlier])
                for rel in sorted({rel for rel, _, _ in earlier})]

    if args.list:
        for rel, faults in plan:
            for n, what, _, old, new in faults:
                print(f"{rel}:{n}: {what}\n    - {old.strip()}\n    + {new.strip()}")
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
            for n, what, text, old, new in faults:
                target.write_text(text)
                if not suite.compile(tests):
                    unbuilt += 1
                    continue
                planted += 1
                if suite.passes(tests, args.timeout):
                    survivors.append((rel, n, what, old, new))
                    print(f"SURVIVED {rel}:{n}: {what}\n    - {old.strip()}\n    + {new.strip()}", flush=True)
                else:
                    caught += 1
        finally:
            target.write_text(original)
            suite.compile()
        print(f"{rel}: {planted} planted, {caught} caught, {unbuilt} did not compile", flush=True)
        p, c = totals.get(room, (0, 0))
        totals[room] = (p + planted, c + caught)

    print("\nper room: planted, caught")
    for room, (p, c) in sorted(totals.items()):
        print(f"  {room}: {p} planted, {c} caught, {p - c} survived")
    print(f"{len(survivors)} faults survived; {time.monotonic() - started:.0f} s")
    return 1 if survivors else 0


if __name__ == "__main__":
    sys.exit(main())
