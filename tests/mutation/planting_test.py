"""The planting of the mutation check on a small fake project: a CMake build whose one "compiler" and one
test are Python scripts, so that a fault can fail to build, be caught, or survive in a second or two."""

import contextlib
import io
import shutil
import tempfile
import unittest
from pathlib import Path

from mutation.fault import Fault
from mutation.planting import Suites, plant
from mutation.report import Tally
from mutation.suites import LinuxSuite

SOURCE = "int less(int a, int b) { return a < b; }\n"

CMAKE = """\
cmake_minimum_required(VERSION 3.16)
project(fake NONE)
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_custom_target(room_lib ALL
                  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/compile.py ${CMAKE_SOURCE_DIR}/src/room/less.cpp)
enable_testing()
add_test(NAME room_test
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/check.py ${CMAKE_SOURCE_DIR}/src/room/less.cpp)
add_test(NAME room_other_test COMMAND ${Python3_EXECUTABLE} -c "pass")
"""

# The "compiler" refuses `||`.
COMPILE = """\
import sys
sys.exit(1 if "||" in open(sys.argv[1]).read() else 0)
"""

# The test: `<=` is wrong (a failure in the shape of a GoogleTest one), `>` too (an error that Python
# reports); the first run of the unchanged source fails as often as FLAKES says (a flaky test).
CHECK = """\
import sys
from pathlib import Path
text = open(sys.argv[1]).read()
flakes = Path(__file__).parent / "FLAKES"
if flakes.exists() and int(flakes.read_text()) > 0:
    flakes.write_text(str(int(flakes.read_text()) - 1))
    print("[ RUN      ] Less.Flaky")
    print("tests/room/less_test.cpp:7: Failure")
    print("Value of: ready()  Actual: false")
    sys.exit(1)
print("[ RUN      ] Less.Smaller")
if "<=" in text:
    print(str(Path(__file__).parent / "tests/room/less_test.cpp") + ":12: Failure")
    print("Expected equality of these values:")
    sys.exit(1)
if ">" in text:
    raise ValueError("no greater here")
"""


class FakeSuite(LinuxSuite):
    COVERING = {"src/room": ["room_test"]}
    HELPERS = []


def fault(what, text, kind="relational"):
    return Fault(1, what, text, SOURCE.strip(), text.strip(), kind)


class Planting(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.dir)
        self.tree = self.dir / "tree"
        (self.tree / "src/room").mkdir(parents=True)
        (self.tree / "src/room/less.cpp").write_text(SOURCE)
        (self.tree / "CMakeLists.txt").write_text(CMAKE)
        (self.tree / "compile.py").write_text(COMPILE)
        (self.tree / "check.py").write_text(CHECK)

    def flakes(self, n):
        (self.tree / "FLAKES").write_text(str(n))

    def run_plan(self, faults):
        """The outcome lines of planting `faults` in less.cpp, and the tally."""
        out = io.StringIO()
        tally = Tally(out)
        suites = Suites(lambda sort: FakeSuite(self.tree, self.dir / "work", 1), tally.say)
        with contextlib.redirect_stdout(out):
            plant([("src/room/less.cpp", faults)], self.tree, suites, 60, tally)
        return out.getvalue(), tally

    def test_outcomes_each_with_the_test_that_caught_it(self):
        text, tally = self.run_plan([
            fault("'<' -> '||'", "int less(int a, int b) { return a || b; }\n", "logical"),
            fault("'<' -> '<='", "int less(int a, int b) { return a <= b; }\n"),
            fault("'<' -> '>'", "int less(int a, int b) { return a > b; }\n"),
            fault("'<' -> '!='", "int less(int a, int b) { return a != b; }\n"),
        ])
        lines = [line for line in text.splitlines() if line.startswith(("UNBUILT", "CAUGHT", "SURVIVED", "src/"))]
        self.assertEqual(lines, [
            "UNBUILT src/room/less.cpp:1: [logical] '<' -> '||'",
            "CAUGHT src/room/less.cpp:1: [relational] '<' -> '<='; by room_test: tests/room/less_test.cpp:12: Failure",
            "CAUGHT src/room/less.cpp:1: [relational] '<' -> '>'; by room_test: ValueError: no greater here",
            "SURVIVED src/room/less.cpp:1: '<' -> '!='",
            "src/room/less.cpp: 3 planted, 2 caught, 1 did not compile",
        ])
        # A fault that does not build is neither planted nor caught.
        self.assertEqual(tally.counts, {("src/room/less.cpp", "logical"): [0, 0, 1],
                                        ("src/room/less.cpp", "relational"): [3, 2, 0]})
        self.assertEqual(len(tally.survivors), 1)
        self.assertEqual((self.tree / "src/room/less.cpp").read_text(), SOURCE)

    def test_a_flaky_test_of_the_unchanged_copy_is_tried_again_once(self):
        self.flakes(1)
        text, _ = self.run_plan([fault("'<' -> '<='", "int less(int a, int b) { return a <= b; }\n")])
        self.assertIn("mutation-check: the unchanged copy failed room_test (tests/room/less_test.cpp:7: Failure); "
                      "trying it again once\n", text)
        self.assertIn("CAUGHT src/room/less.cpp:1: [relational] '<' -> '<='; by room_test: "
                      "tests/room/less_test.cpp:12: Failure\n", text)

    def test_a_test_of_the_unchanged_copy_that_fails_twice_ends_the_run(self):
        self.flakes(2)
        with self.assertRaises(SystemExit) as ended:
            self.run_plan([fault("'<' -> '<='", "int less(int a, int b) { return a <= b; }\n")])
        self.assertEqual(str(ended.exception).splitlines()[0],
                         "mutation-check: the unchanged copy fails room_test twice: "
                         "tests/room/less_test.cpp:7: Failure")


if __name__ == "__main__":
    unittest.main()
