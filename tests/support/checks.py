"""What the Python test drivers share: checks that note a failure and go on,
so that one run reports every broken expectation, not just the first."""
import sys

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, file=sys.stderr)
    return condition


def exit_code():
    """The driver's exit status: 1 when any check failed."""
    return 1 if failures else 0
