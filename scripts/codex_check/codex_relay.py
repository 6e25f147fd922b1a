"""The release check's relay between the program and a real app-server (Linux).

The sample installation's `codex` is a shell wrapper that execs this module as
`PYTHON -S codex_relay.py REAL NOTES ARGUMENTS...`. It starts REAL with ARGUMENTS, passes every
line between the two on unchanged, and appends each to NOTES as one JSON object a line:
{"t": seconds since the relay's process was started, "from": "program" | "codex" | "relay",
"line": the line as it passed}. The relay's own lines: "ready" (its own start is over and it starts
REAL; its time is what the relay adds to the program's conversation), "start failed: …" and
"exit N" (REAL ended by itself with status N).

Its time counts against the program's conversation deadline, so it imports little and skips the
site module; the times are on the clock of the relay's process start (the program's fork of the
wrapper, which keeps its process on exec), read from /proc to 10 ms.
"""

import os
import subprocess
import sys
import threading
import time

try:
    from _json import encode_basestring_ascii as quoted  # json.dumps of a string, without json's imports
except ImportError:
    from json import dumps as quoted


def process_age():
    """Seconds since this process was created (the fork before the wrapper's exec), or 0.0."""
    try:
        with open("/proc/self/stat", "rb") as stat:
            fields = stat.read().rsplit(b")", 1)[1].split()
        started = int(fields[19]) / os.sysconf("SC_CLK_TCK")  # field 22: starttime, in clock ticks since boot
        return max(0.0, time.clock_gettime(time.CLOCK_BOOTTIME) - started)
    except (OSError, ValueError, IndexError):
        return 0.0


def pass_lines(child, from_program, from_codex):
    """Passes standard input to child's input and child's output to standard output, line by line,
    until child's output ends; from_program and from_codex see each line before it is passed on (so
    before Codex or the program can answer it). Child's input is closed when standard input ends."""

    def program_to_codex():
        try:
            for raw in sys.stdin.buffer:
                from_program(raw)
                child.stdin.write(raw)
                child.stdin.flush()
        except (BrokenPipeError, OSError):
            pass
        try:
            child.stdin.close()
        except OSError:
            pass

    threading.Thread(target=program_to_codex, daemon=True).start()
    try:
        for raw in child.stdout:
            from_codex(raw)
            sys.stdout.buffer.write(raw)
            sys.stdout.buffer.flush()
    except (BrokenPipeError, OSError):
        pass


def relay(real, log, arguments):
    start = time.monotonic() - process_age()
    fd = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    lock = threading.Lock()

    def note(side, raw):
        line = raw.rstrip(b"\n").decode("utf-8", "surrogateescape") if isinstance(raw, bytes) else raw
        entry = f'{{"t": {time.monotonic() - start:.4f}, "from": "{side}", "line": {quoted(line)}}}\n'
        with lock:
            os.write(fd, entry.encode("utf-8", "surrogateescape"))

    note("relay", "ready")
    try:
        child = subprocess.Popen([real, *arguments], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    except OSError as error:
        note("relay", f"start failed: {error}")
        return 126

    pass_lines(child, lambda raw: note("program", raw), lambda raw: note("codex", raw))
    status = child.wait()
    note("relay", f"exit {status}")
    return status


if __name__ == "__main__":
    code = relay(sys.argv[1], sys.argv[2], sys.argv[3:])
    try:
        sys.stdout.flush()
    except OSError:
        pass
    # Not sys.exit: the interpreter's shutdown would wait for the thread that may still be reading the
    # program's input, and abort ("could not acquire lock for <stdin>").
    os._exit(code)
