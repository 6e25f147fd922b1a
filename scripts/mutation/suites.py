"""The suites that build the copy and run its tests: the Linux build, the Windows build under wine, and the
Python files on the Linux build."""

import os
import re
import shutil
import signal
import subprocess
import sys
from pathlib import Path
from typing import NamedTuple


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
# The release check's tests (its end-to-end run included) cover its modules.
PYTHON_TESTS = {"scripts/codex_check": ["codex_versions"]}
WINDOWS_TESTS = {
    "src/windows_discovery": ["windows_discovery", "windows_program_discovery_texts"],
    "src/platform": ["platform", "leveldb_snappy_test", "local_storage_test", "windows_discovery",
                     "tavrine_codex_config_test", "program_test", "recorded_codex_test",
                     "reliability_damaged_store_test", "windows_program_discovery_texts", "real_codex_program"],
}


def is_windows_only(rel: str) -> bool:
    """A file of the Windows build alone: its name has `_windows` (path_windows.cpp, paths_windows_support.cpp)."""
    return "_windows" in Path(rel).name


def tests_for(rel: str, table: dict, available: list) -> list:
    room = str(Path(rel).parent)
    wanted = table.get(rel) or table.get(room) or []
    # A name covers every ctest program that starts with it (windows_program_…).
    return [t for t in available if any(t == w or t.startswith(w + "_") for w in wanted)]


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


class Failure(NamedTuple):
    test: str  # the ctest program that failed
    line: str  # the first line of its failure: where a check failed, the error, or how it ended


# A program's line in ctest's output: `1/3 Test #2: json_test ......***Failed    0.12 sec`.
STATUS = re.compile(r"^.*?Test\s+#\d+: (\S+) \.+\s*(.*?)\s+([\d.]+) sec$", re.M)
# The lines that tell a failure: GoogleTest's, unittest's, the drivers' own, an exception, a sanitizer's.
FAILURE_LINE = re.compile(r"^(?:.*: Failure$|\[  FAILED  \] .*|(?:FAIL|ERROR|FAILED): .*|[\w.]*(?:Error|Exception)\b.*"
                          r"|==\d+==ERROR.*)$", re.M)


def passed_times(ctest_output: str) -> dict:
    """{program: seconds} of the programs that passed in a ctest run."""
    return {m.group(1): float(m.group(3)) for m in STATUS.finditer(ctest_output) if m.group(2) == "Passed"}


def last_line(output: str) -> str:
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    return lines[-1] if lines else "no output"


def failures_in(ctest_output: str) -> list:
    """The Failure of each program that failed in a ctest run (--output-on-failure): the first line of its
    output that tells a failure, or else ctest's word for how it ended (***Timeout, ***Exception: ...)."""
    found = []
    statuses = list(STATUS.finditer(ctest_output))
    for k, m in enumerate(statuses):
        if m.group(2) == "Passed":
            continue
        end = statuses[k + 1].start() if k + 1 < len(statuses) else len(ctest_output)
        section = ctest_output[m.end():end]
        line = FAILURE_LINE.search(section)
        found.append(Failure(m.group(1), line.group(0).strip() if line else m.group(2).strip("* ")))
    return found


class LinuxSuite:
    COVERING = LINUX_TESTS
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

    def covering(self, rel: str, available: list) -> list:
        """The programs among `available` that cover the file `rel`."""
        return tests_for(rel, self.COVERING, available)

    def build_command(self, targets):
        return ["cmake", "--build", self.build, "-j", str(self.jobs)] + (["--target", *targets] if targets else [])

    def test_command(self, ctest_options):
        return ["ctest", "--test-dir", self.build, *ctest_options]

    def compile(self, tests=None) -> bool:
        """Builds what `tests` need (everything without `tests`)."""
        return run(self.build_command(self.targets_for(tests))).returncode == 0

    def available(self):
        """The ctest programs, fastest first, as the unchanged copy runs them. A program that fails is run
        again once (it may be a flake under load); one that fails twice ends the check."""
        r = run(self.test_command(["-j", str(self.jobs), "--output-on-failure"]))
        times = passed_times(r.stdout)
        if r.returncode != 0:
            failures = failures_in(r.stdout) or [Failure("the tests", last_line(r.stdout))]
            names = ", ".join(f.test for f in failures)
            print(f"mutation-check: the unchanged copy failed {names} ({failures[0].line}); trying "
                  f"{'it' if len(failures) == 1 else 'them'} again once", flush=True)
            again = run(self.test_command(["--rerun-failed", "--output-on-failure"]))
            if again.returncode != 0:
                failures = failures_in(again.stdout) or [Failure(names, last_line(again.stdout))]
                sys.exit(f"mutation-check: the unchanged copy fails {', '.join(f.test for f in failures)} twice: "
                         f"{failures[0].line}\n" + again.stdout[-4000:])
            times.update(passed_times(again.stdout))
        if not times:
            sys.exit("mutation-check: the unchanged copy ran no test:\n" + r.stdout[-4000:])
        return sorted(times, key=times.get)

    def failure(self, tests, timeout):
        """Runs the programs one by one, fastest first, and stops at the first that fails: its Failure, or
        None when all pass."""
        for test in tests:
            try:
                r = run(self.test_command(["-R", f"^{re.escape(test)}$", "--timeout", str(timeout),
                                           "--output-on-failure"]), timeout=timeout + self.GRACE)
            except subprocess.TimeoutExpired:
                return Failure(test, f"still running after {timeout + self.GRACE} s")
            if r.returncode != 0:
                failure = (failures_in(r.stdout) or [Failure(test, last_line(r.stdout))])[0]
                # Named as in the repository, not in the copy.
                return failure._replace(line=failure.line.replace(f"{self.tree}/", ""))
        return None


class WindowsSuite(LinuxSuite):
    """The Windows build of the copy, its tests run under wine by scripts/build-windows.sh."""

    COVERING = WINDOWS_TESTS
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


class PythonSuite(LinuxSuite):
    """The suite of Python files: the copy's Linux build with what the release check runs (the program,
    tools/, the fake app-server), its codex_versions_ tests. A Python file needs no build."""

    COVERING = PYTHON_TESTS
    NEEDS = ["tavrine-setup", "make_sample_store", "inspect_store", "tavrine_fake_app_server"]

    def prepare(self):
        for command in (["cmake", "-S", self.tree, "-B", self.build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                        self.build_command(self.NEEDS)):
            done = run(command)
            if done.returncode != 0:
                sys.exit("mutation-check: the copy's build for the Python files failed:\n" + done.stdout[-4000:])

    def compile(self, tests=None):
        return True

    def test_command(self, ctest_options):
        if "-R" not in ctest_options:
            ctest_options = [*ctest_options, "-R", "^codex_versions_"]
        return super().test_command(ctest_options)


def sort_of(rel: str) -> str:
    """Which suite tests the file: "python", "windows" (a file of the Windows build alone) or "linux"."""
    return "python" if rel.endswith(".py") else "windows" if is_windows_only(rel) else "linux"


def make_suite(sort: str, tree: Path, work: Path, jobs: int, deps: Path):
    if sort == "windows":
        return WindowsSuite(tree, work, jobs, deps)
    return (PythonSuite if sort == "python" else LinuxSuite)(tree, work, jobs)
