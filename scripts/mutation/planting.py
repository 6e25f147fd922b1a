"""Planting the plan: each fault written into the copy in turn, built, tested by the programs that cover
its file, and the file put back."""

from mutation.suites import make_suite, sort_of


class Suites:
    """The suite of each sort of file, built and run unchanged on first use, and the programs it passes."""

    def __init__(self, make, say):
        self.make, self.say, self.ready = make, say, {}

    def for_file(self, rel: str):
        """(suite, the programs that the unchanged copy passes, fastest first) for the file `rel`."""
        sort = sort_of(rel)
        if sort not in self.ready:
            suite = self.make(sort)
            self.say(f"mutation-check: building the unchanged copy ({sort})")
            suite.prepare()
            self.ready[sort] = (suite, suite.available())
        return self.ready[sort]


def project_suites(tree, work, jobs, deps, say) -> Suites:
    return Suites(lambda sort: make_suite(sort, tree, work, jobs, deps), say)


def plant_file(rel, faults, target, suite, tests, timeout, tally):
    """Plants each fault of one file in `target` (its copy), and puts the file back after the last."""
    original = target.read_text()
    try:
        for fault in faults:
            target.write_text(fault.text)
            if not suite.compile(tests):
                tally.unbuilt(rel, fault)
                continue
            failure = suite.failure(tests, timeout)
            if failure:
                tally.caught(rel, fault, failure)
            else:
                tally.survived(rel, fault)
    finally:
        target.write_text(original)
        suite.compile()
    tally.file_done(rel)


def plant(plan, tree, suites: Suites, timeout, tally):
    """Plants the faults of the plan, file by file, in the copy `tree`."""
    for rel, faults in plan:
        if not faults:
            continue
        suite, available = suites.for_file(rel)
        tests = suite.covering(rel, available)
        if not tests:
            tally.say(f"{rel}: no test program covers this file")
            continue
        plant_file(rel, faults, tree / rel, suite, tests, timeout, tally)
