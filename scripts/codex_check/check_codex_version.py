#!/usr/bin/env python3
"""How the program fares with released versions of the Codex CLI.

For each VERSION (or `latest`): install @openai/codex@VERSION's Linux binary, and with --windows its
Windows one, into the cache (codex_install: tarballs checked against the registry's integrity,
binaries against their SHA-256 on every use). A check of integrity that fails stops the check (exit 3).
Then the situations of codex_compat.SITUATIONS, each on a fresh sample installation below "张 三"
(an app.asar with a zh-CN catalogue, a profile with both Local Storage databases that the program
locates, each holding the feature-flag SDK's stable ID and a cached evaluation record, a Codex home).
With --windows, the check runs wine in its own copy of the cached prefix (codex_wine), so that its
wine server is its own.

The program reaches the real app-server through a relay that passes every line on unchanged and
notes it with its time: codex_relay.py on Linux, tests/codex_versions/windows_relay.cpp (built with
the Windows build) under wine. From the notes come the app-server's start time, the
requests the program made, the causes of a failure, and with --record the fixtures of
tests/recorded_codex/. After every run config.toml is read back and Local Storage read with
tools/inspect_store (both databases), the SDK's record names coming from the pinned SDK
(tests/peers/statsig_keys.js).
Each run is judged against the compatibility table (codex_verdict, codex_compat): ✔, known limit,
regression or not run.

Run as `python3 -m codex_check` (scripts/check-codex-version.sh); see --help.
"""

import argparse
import contextlib
import dataclasses
import fcntl
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import NamedTuple

from . import codex_compat, codex_install, codex_verdict, codex_wine
from .codex_install import InstallError, IntegrityError, say, warn
from .codex_verdict import NOT_RUN, Observed

ROOT = Path(__file__).resolve().parent.parent.parent


# ---------------------------------------------------------------------------
# The relay's notes (codex_relay on Linux, tests/codex_versions/windows_relay.cpp under wine)

def read_notes(log):
    if not log.exists():
        return []
    notes = []
    for line in log.read_bytes().decode("utf-8", "replace").splitlines():
        try:
            notes.append(json.loads(line))
        except ValueError:
            pass  # a line cut short by a kill
    return notes


# ---------------------------------------------------------------------------
# Recordings

def member_span(line, name):
    """The span of the value of the top-level member `name` of a JSON object line, or None."""
    decoder = json.JSONDecoder()

    def skip(i):
        while i < len(line) and line[i] in " \t\r\n":
            i += 1
        return i

    try:
        i = skip(0)
        if line[i] != "{":
            return None
        i = skip(i + 1)
        while line[i] != "}":
            key, i = json.decoder.scanstring(line, i + 1)
            i = skip(i)
            if line[i] != ":":
                return None
            start = skip(i + 1)
            _, end = decoder.raw_decode(line, start)
            if key == name:
                return start, end
            i = skip(end)
            if line[i] == ",":
                i = skip(i + 1)
    except (IndexError, ValueError):
        return None
    return None


def is_request(line):
    message = codex_verdict.parse(line)
    return message is not None and "id" in message and "method" in message


# What a recording must not carry from the machine and the moment it was made, and what it carries
# instead: the host name, installation IDs, and times in milliseconds.
SCRUBBED = [
    (re.compile(r'("serverName":)"(?:[^"\\]|\\.)*"'), r'\1"recording-host"'),
    (re.compile(r'("installationId":)"(?:[^"\\]|\\.)*"'), r'\1"00000000-0000-4000-8000-000000000000"'),
    (re.compile(r'("[A-Za-z_]*(?:AtMs|At|_at|_at_ms)":)\d+'), r'\g<1>1700000000000'),
]


def scrub(line):
    for pattern, replacement in SCRUBBED:
        line = pattern.sub(replacement, line)
    return line


def fake_script(notes, placeholders):
    """What the app-server answered, as a script of tests/fakes/fake_app_server: section k holds the
    lines that came after the program's k-th request with an id, the response's own id as {id}."""
    sections = [[]]
    current = None
    for note in notes:
        line = note["line"]
        if note["from"] == "relay":
            continue
        if note["from"] == "program":
            if is_request(line):
                sections.append([])
                current = json.loads(line)["id"]
            continue
        if line == "---" or line.startswith("@") or "{id}" in line:
            raise ValueError(f"a line the fake app-server would not print as it is: {line[:80]!r}")
        span = member_span(line, "id")
        if span is not None and current is not None and member_span(line, "method") is None:
            if json.loads(line[span[0]:span[1]]) == current:
                line = line[:span[0]] + "{id}" + line[span[1]:]
        for path, placeholder in placeholders:
            line = line.replace(path, placeholder)
        sections[-1].append(scrub(line))
    return "---\n".join("".join(line + "\n" for line in section) for section in sections)


def recording_paths(where, user, root, codex):
    """(path, placeholder) of what a recording of a run on where ("linux" or "windows") must not carry:
    the user's folder, the run's folder and the folder of the cached codex, as that platform's program
    and Codex write them (Windows: wine's Z: paths)."""
    form = str if where == "linux" else windows_path
    return [(form(user), "<home>"), (form(root), "<run>"), (form(codex.parent), "<codex>")]


def placeholders_for(pairs):
    """(text in a JSON line, placeholder) for each (path, placeholder), the path as JSON writes it
    (escaped backslashes, with and without \\u escapes), longest first."""
    out = set()
    for path, placeholder in pairs:
        for form in (json.dumps(path, ensure_ascii=False)[1:-1], json.dumps(path)[1:-1]):
            out.add((form, placeholder))
    return sorted(out, key=lambda pair: -len(pair[0]))


# ---------------------------------------------------------------------------
# Sample installations

class Sample(NamedTuple):
    """A sample installation below root/张 三 and the environment its runs get."""
    user: Path
    asar: Path       # the app's resources/app.asar
    profile: Path    # its profile (AppData/Roaming/Codex)
    home: Path       # the Codex home (.codex)
    env: dict


def sample_installation(root, tools, env):
    """The app, its profile and a Codex home below root/张 三."""
    user = root / "张 三"
    asar = user / "app" / "resources" / "app.asar"
    profile = user / "AppData" / "Roaming" / "Codex"
    home = user / ".codex"
    asar.parent.mkdir(parents=True)
    home.mkdir()
    subprocess.run(["node", str(tools.asar_maker), str(asar)], check=True, env=env, stdout=subprocess.DEVNULL)
    subprocess.run([str(tools.store_maker), "--both", str(profile)], check=True, env=env, stdout=subprocess.DEVNULL)
    return Sample(user, asar, profile, home, env)


# The profile's Local Storage databases, as the program locates them (src/local_storage/store_location.h):
# both are made by make_sample_store --both, and each is read back and judged.
STORES = ("Default/Local Storage/leveldb", "Local Storage/leveldb")


def read_store(tools, database):
    """A Local Storage database's items as tools/inspect_store reads them, or a text that says why not."""
    run = subprocess.run([str(tools.store_reader), str(database)], capture_output=True, stdin=subprocess.DEVNULL)
    if run.returncode != 0:
        return f"tools/inspect_store failed on {database}: {run.stderr.decode('utf-8', 'replace').strip()}"
    return codex_verdict.parse_inspect(run.stdout.decode("utf-8", "replace"))


def read_stores(tools, profile):
    return {folder: read_store(tools, profile / folder) for folder in STORES}


def clean_environment(user):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("CODEX_", "OPENAI_")) and k.lower() not in ("http_proxy", "https_proxy", "all_proxy")}
    env.update(HOME=str(user), LANG="C.UTF-8", LC_ALL="C.UTF-8")
    return env


def first_line(text):
    return text.strip().splitlines()[0] if text.strip() else ""


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def report(version, where, title, verdict, observed=None):
    parts = [verdict.how] if verdict.how else []
    parts += verdict.reasons + verdict.notes
    line = f"{version:<9} {where:<7} {title:<32} {verdict.mark}"
    if parts:
        line += " " + "; ".join(parts)
    if observed is not None:
        said = first_line(observed.out) or first_line(observed.err) or "(nothing)"
        relay = f"{verdict.relay_start:.2f} s" if verdict.relay_start is not None else "not ready"
        start = f"{verdict.start:.2f} s" if verdict.start is not None else "no answer"
        talk = f"{verdict.conversation:.2f} s" if verdict.conversation is not None else "none"
        line += (f" | exit {observed.status}: {said} | relay start {relay}, app-server start {start}"
                 f" | program {observed.run_seconds:.2f} s, conversation {talk} of {codex_verdict.DEADLINE:g} s")
    say(line)


def run_program(command, env, seconds=300):
    """(exit status, standard output, standard error) of one run of the program; one that is still
    running after seconds is killed: ("timeout", what it had said, that and "(killed after N s)")."""
    try:
        run = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=seconds)
        return run.returncode, run.stdout, run.stderr
    except subprocess.TimeoutExpired as expired:  # its output is None where it had said nothing
        return "timeout", expired.stdout or b"", (expired.stderr or b"") + f"(killed after {seconds} s)".encode()


def run_situations(version, where, codex, tools, scratch, record, prepare):
    """Runs every situation on one platform with the cached binary codex, checked against its SHA-256
    before each run (IntegrityError); prepare(run) gives the command line's prefix and operands and
    the placeholders of a recording. The verdicts."""
    verdicts = []
    for situation in codex_verdict.situations(tools.base_urls):
        root = Path(tempfile.mkdtemp(prefix=f"{version}-{situation.slug}-{where}.", dir=scratch))
        try:
            run = SituationRun(root, sample_installation(root, tools, clean_environment(root / "张 三")))
            observed, unread = observe(situation, run, codex, tools, prepare)
            verdict = codex_verdict.judge(version, situation, observed, tools.base_urls)
            if unread:
                verdict.reasons += unread
                verdict.mark = codex_verdict.REGRESSION if verdict.mark != NOT_RUN else verdict.mark
            report(version, where, situation.title, verdict, observed)
            verdicts.append(verdict)
            keep_notes(tools.notes_dir, run.log, version, where, situation.slug)
            if record:
                target = Path(record) / version / ("" if where == "linux" else where) / f"{situation.slug}.txt"
                target.parent.mkdir(parents=True, exist_ok=True)
                target.write_text(fake_script(observed.notes, placeholders_for(run.placeholders)), encoding="utf-8")
        finally:
            shutil.rmtree(root, ignore_errors=True)
    return verdicts


@dataclass
class SituationRun:
    """One run's folder (root, with the relay's notes in relay.jsonl) and its sample installation; the
    command line and the placeholders of a recording, once the platform has prepared them."""
    root: Path
    sample: "Sample"
    command: list = field(default_factory=list)
    operands: list = field(default_factory=list)
    placeholders: list = field(default_factory=list)

    @property
    def log(self):
        return self.root / "relay.jsonl"


def observe(situation, run, codex, tools, prepare):
    """Runs the program once on the situation: (what it showed, the readings of Local Storage that
    failed, as reasons)."""
    sample = run.sample
    (sample.home / "config.toml").write_text(situation.before, encoding="utf-8")
    run.command, run.operands, run.placeholders = prepare(run)
    stores_before = read_stores(tools, sample.profile)
    codex_install.checked_for_use(codex)
    began = time.monotonic()
    status, out, err = run_program([*run.command, *(["--setup"] if situation.setup else []), *run.operands],
                                   sample.env)
    seconds = time.monotonic() - began
    stores_after = read_stores(tools, sample.profile)
    observed = Observed(status, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"),
                        (sample.home / "config.toml").read_bytes(), read_notes(run.log), run_seconds=seconds,
                        evaluation_items=tools.evaluation_items)
    unread = []
    for folder in STORES:
        readings = (stores_before[folder], stores_after[folder])
        if all(isinstance(reading, dict) for reading in readings):
            observed.stores[folder] = readings
        else:
            unread += [reading for reading in readings if not isinstance(reading, dict)]
    return observed, unread


def keep_notes(notes_dir, log, version, where, slug):
    """With --notes: a copy of a run's relay notes in DIR/VERSION/PLATFORM/SLUG.jsonl."""
    if notes_dir and log.exists():
        kept = Path(notes_dir) / version / where / f"{slug}.jsonl"
        kept.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(log, kept)


def not_run_all(version, where, why):
    verdicts = []
    for _, title, _ in codex_compat.SITUATIONS:
        verdict = codex_verdict.not_run(why)
        report(version, where, title, verdict)
        verdicts.append(verdict)
    return verdicts


def run_linux(version, codex, tools, record, scratch):
    def prepare(run):
        sample = run.sample
        wrapper = sample.asar.parent / "codex"
        relay = Path(__file__).resolve().parent / "codex_relay.py"
        wrapper.write_text("#!/bin/sh\nexec " + " ".join(
            shlex.quote(str(part)) for part in (sys.executable, "-S", relay, codex, run.log)) + ' "$@"\n')
        wrapper.chmod(0o755)
        operands = [str(sample.asar), str(sample.profile), str(wrapper), str(sample.home)]
        return [str(tools.program)], operands, recording_paths("linux", sample.user, run.root, codex)
    return run_situations(version, "linux", codex, tools, scratch, record, prepare)


def run_windows(version, installed, tools, record, scratch):
    if not installed.windows.is_file():
        return not_run_all(version, "windows", f"no Windows build: {installed.windows_missing.read_text().strip()}")
    windows = tools.windows

    def prepare(run):
        sample = run.sample
        sample.env.update(WINEPREFIX=str(windows.wine.path), WINEDEBUG="-all")
        relay_exe = sample.asar.parent / "codex.exe"
        shutil.copyfile(windows.relay, relay_exe)
        (sample.asar.parent / "codex-relay.txt").write_text(
            windows_path(installed.windows) + "\n" + windows_path(run.log) + "\n", encoding="utf-8")
        operands = [windows_path(p) for p in (sample.asar, sample.profile, relay_exe, sample.home)]
        return (["wine", str(windows.program)], operands,
                recording_paths("windows", sample.user, run.root, installed.windows))
    return run_situations(version, "windows", installed.windows, tools, scratch, record, prepare)


# ---------------------------------------------------------------------------
# Building

@dataclass(frozen=True)
class WindowsTools:
    """What the Windows runs need of the Windows build, and the check's own wine prefix."""
    program: Path                # tavrine-setup.exe
    dll: Path                    # the test bcryptprimitives.dll that the prefix gets
    relay: Path                  # tavrine_codex_relay.exe, the Windows relay
    wine: "codex_wine.CheckPrefix"


@dataclass(frozen=True)
class Tools:
    """What the runs need of the Linux build, and of the Windows build with --windows."""
    build: Path                  # the Linux build folder
    program: Path                # tavrine-setup
    store_maker: Path            # tools/make_sample_store
    store_reader: Path           # tools/inspect_store
    asar_maker: Path             # tools/make_sample_asar.js
    base_urls: tuple             # the build's accepted base URLs
    evaluation_items: tuple      # the SDK's cached-evaluation item names for the build's client key
    notes_dir: str | None = None  # --notes
    windows: WindowsTools | None = None


class BuildError(Exception):
    pass


def cache_value(build, name):
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    raise BuildError(f"{build}/CMakeCache.txt has no {name}")


def quiet_step(what, command):
    """Runs a build step with its output kept; a failure shows the output's last lines on standard error."""
    run = subprocess.run([str(part) for part in command], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    if run.returncode != 0:
        tail = run.stdout.decode("utf-8", "replace").splitlines()[-25:]
        warn(f"check-codex-version: {what} failed (exit {run.returncode}); its last lines:")
        warn("\n".join("  " + line for line in tail))
        raise BuildError(f"{what} failed (its last lines are on standard error)")


@contextlib.contextmanager
def build_lock(build):
    """Holds the build folder for this check: two checks at once must not run make in one tree."""
    build.mkdir(parents=True, exist_ok=True)
    with open(build / ".check-codex-version.lock", "w") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            say(f"waiting for another check's build in {build}")
            fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def build_linux(args):
    say("building the Linux program (scripts/install-deps.sh, scripts/install-peers.sh first)")
    quiet_step("scripts/install-deps.sh", [ROOT / "scripts" / "install-deps.sh"])
    quiet_step("scripts/install-peers.sh", [ROOT / "scripts" / "install-peers.sh"])
    build = Path(args.build_dir).resolve()
    with build_lock(build):
        if not (build / "CMakeCache.txt").exists():
            quiet_step("configuring the Linux build",
                       ["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"])
        quiet_step("the Linux build", ["cmake", "--build", build, "-j", str(args.jobs), "--target", "tavrine-setup",
                                       "make_sample_store", "inspect_store"])
    keys = subprocess.run(["node", str(ROOT / "tests" / "peers" / "statsig_keys.js"),
                           cache_value(build, "TAVRINE_STATSIG_CLIENT_KEY"), codex_verdict.STABLE_ID],
                          capture_output=True, text=True, check=True)
    return Tools(build=build, program=build / "tavrine-setup", store_maker=build / "tools" / "make_sample_store",
                 store_reader=build / "tools" / "inspect_store", asar_maker=ROOT / "tools" / "make_sample_asar.js",
                 base_urls=tuple(cache_value(build, "TAVRINE_BASE_URLS").split(";")),
                 evaluation_items=tuple(json.loads(keys.stdout)["cachedEvaluationItems"]), notes_dir=args.notes)


def build_windows(args, tools, prefix):
    """tools with the Windows build's, once it is built and prefix (the check's own) is made."""
    say("building the Windows program (scripts/build-windows.sh)")
    windows_build = Path(args.windows_build_dir).resolve()
    command = [ROOT / "scripts" / "build-windows.sh", "--build-dir", windows_build, "--jobs", str(args.jobs),
               "--target", "tavrine-setup", "--target", "tavrine_test_bcryptprimitives",
               "--target", "tavrine_codex_relay"]
    if args.windows_deps:
        command += ["--deps", args.windows_deps]
    with build_lock(windows_build):
        quiet_step("the Windows build", command)
    windows = WindowsTools(program=windows_build / "tavrine-setup.exe",
                           dll=windows_build / "tests" / "wine_support" / "bcryptprimitives.dll",
                           relay=windows_build / "tests" / "codex_versions" / "tavrine_codex_relay.exe", wine=prefix)
    for name in ("TAVRINE_BASE_URLS", "TAVRINE_STATSIG_CLIENT_KEY"):
        if cache_value(windows_build, name) != cache_value(tools.build, name):
            raise BuildError(f"the Linux and Windows builds differ in {name}")
    say("making this check's own wine prefix (a copy of the cache's)")
    prefix.make(codex_install.cache_root(), windows.dll)
    return dataclasses.replace(tools, windows=windows)


@dataclass(frozen=True)
class Builds:
    """What the builds gave every version's runs: the tools, or why nothing runs (failed), and why the
    Windows situations do not run (windows_failed)."""
    tools: Tools | None
    failed: str | None = None
    windows_failed: str | None = None


def build_all(args, prefix):
    """The Linux build, and the Windows one with --windows; a failure is said and kept as a reason."""
    try:
        tools = build_linux(args)
    except (BuildError, subprocess.CalledProcessError) as error:
        warn(f"check-codex-version: {error}")
        return Builds(None, failed=str(error))
    if not args.windows:
        return Builds(tools)
    try:
        return Builds(build_windows(args, tools, prefix))
    except (BuildError, subprocess.CalledProcessError, subprocess.TimeoutExpired, OSError) as error:
        warn(f"check-codex-version: {error}")
        return Builds(tools, windows_failed=str(error))


# ---------------------------------------------------------------------------
# The check

def check_version(version, args, builds, scratch):
    """Installs one version and runs its situations: the verdicts. A check of integrity that fails
    raises IntegrityError."""
    began = time.monotonic()
    try:
        if builds.failed:
            raise InstallError(builds.failed)
        installed = codex_install.install(version, args.windows)
    except IntegrityError:
        raise
    except (InstallError, OSError, tarfile.TarError, json.JSONDecodeError) as error:
        warn(f"check-codex-version: {version}: not installed: {error}")
        return [*not_run_all(version, "linux", f"not installed: {error}"),
                *(not_run_all(version, "windows", f"not installed: {error}") if args.windows else [])]
    installing = time.monotonic() - began
    verdicts = run_linux(version, installed.linux, builds.tools, args.record, scratch)
    if args.windows:
        verdicts += (not_run_all(version, "windows", builds.windows_failed) if builds.windows_failed
                     else run_windows(version, installed, builds.tools, args.record, scratch))
    say(f"{version:<9} took {time.monotonic() - began:.1f} s (installing {installing:.1f} s)")
    return verdicts


def summary_line(version, verdicts):
    slowest = max((v.conversation for v in verdicts if v.conversation is not None), default=None)
    return (f"{version:<9} summary: {codex_verdict.state(verdicts)} ({codex_verdict.summary(verdicts)})"
            + (f"; longest conversation {slowest:.1f} s of {codex_verdict.DEADLINE:g} s"
               if slowest is not None else ""))


def resolve_versions(given, npm_cache):
    """Each VERSION as a version number (a dist-tag asked of the registry; one it cannot resolve, said
    on standard error, is kept as it was given and fails its install)."""
    versions = []
    for version in given:
        try:
            versions.append(codex_install.resolve(version, npm_cache))
        except InstallError as error:
            warn(f"check-codex-version: {error}")
            versions.append(version)
    return versions


def check(args, scratch, prefix):
    """The whole check: its exit status."""
    versions = resolve_versions(args.versions, scratch / "npm-cache")
    if args.prune:
        freed = codex_install.prune(set(versions))
        say(f"pruned the cache {codex_install.cache_root() / 'codex-versions'}: {freed / 1e6:.0f} MB freed")
        if not versions:
            return 0
    builds = build_all(args, prefix)
    lines, all_verdicts = [], []
    for version in versions:
        try:
            verdicts = check_version(version, args, builds, scratch)
        except IntegrityError as error:
            warn(f"check-codex-version: error: {version}: {error}; the check stops here")
            return 3
        lines.append(summary_line(version, verdicts))
        all_verdicts += verdicts
    for line in lines:
        say(line)
    status = codex_verdict.exit_status(all_verdicts)
    say(f"overall: {codex_verdict.state(all_verdicts)} ({codex_verdict.summary(all_verdicts)}) "
        f"over {len(versions)} version{'s' if len(versions) != 1 else ''}: exit {status}")
    return status


DESCRIPTION = """\
Checks how the program fares with released versions of the Codex CLI from npm: installs each version
once into a cache outside the repository (the tarballs checked against the integrity that the registry
reports, which is printed; each binary against the SHA-256 it had when it was unpacked, on every use),
builds the program if needed, and runs eight situations on fresh sample installations below "张 三",
through a relay that notes the conversation. One line per version, platform and situation: ✔, known
limit (what the README's table gives for that version), regression or not run, with the causes in
words; then a summary line per version and overall."""

EPILOG = """\
cache: $TAVRINE_CACHE_DIR, else ${XDG_CACHE_HOME:-$HOME/.cache}/tavrine-setup, under
codex-versions/VERSION/ (100-400 MB a version for Linux, 580-660 MiB with --windows), and the wine
prefix that each --windows check copies for a wine server of its own, codex-versions/wineprefix
(695 MiB).

exit status: 0 when nothing is a regression and everything asked for ran; 1 when something is a
regression; 2 when something was not run (no Windows build, not installed, a build failed) but
nothing is a regression; 3 when a check of integrity failed (a tarball not the registry's, a binary
changed since its install, a copy of the Windows peer's cache from another tarball): the check stops
there, and nothing of that version's install stays. Errors go to standard error."""


def parse_arguments(argv=None):
    parser = argparse.ArgumentParser(prog="scripts/check-codex-version.sh", description=DESCRIPTION, epilog=EPILOG,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("versions", nargs="*", metavar="VERSION", help="a version number, or latest")
    parser.add_argument("--windows", action="store_true",
                        help="also run tavrine-setup.exe under wine against the version's Windows build "
                             "(@openai/codex@VERSION-win32-x64)")
    parser.add_argument("--record", metavar="DIR",
                        help="write what each version answered into DIR/VERSION/ (Windows: DIR/VERSION/windows/), "
                             "as scripts of tests/fakes/fake_app_server (tests/recorded_codex/ holds such "
                             "recordings); the host name, installation IDs and times are replaced by fixed values")
    parser.add_argument("--notes", metavar="DIR", help="keep the relay's notes of each run in DIR/VERSION/PLATFORM/")
    parser.add_argument("--jobs", type=int, default=1, metavar="N", help="parallel build jobs (default 1)")
    parser.add_argument("--prune", action="store_true",
                        help="remove every cached version but those given (all of them without VERSION), "
                             "saying what it freed")
    parser.add_argument("--build-dir", metavar="DIR", default=str(ROOT / "build"),
                        help="the Linux build folder (default build)")
    parser.add_argument("--windows-build-dir", metavar="DIR", default=str(ROOT / "build-windows"),
                        help="the Windows build folder (default build-windows)")
    parser.add_argument("--windows-deps", metavar="DIR",
                        help="the cross-built dependencies (default: those of the Windows build)")
    args = parser.parse_args(argv)
    if not args.versions and not args.prune:
        parser.error("give at least one VERSION (or --prune)")
    return args


def interrupted(signum, frame):
    raise KeyboardInterrupt(f"signal {signum}")


def main(argv=None):
    args = parse_arguments(argv)
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGHUP, interrupted)
    scratch = Path(tempfile.mkdtemp(prefix="check-codex-version."))
    prefix = codex_wine.CheckPrefix(scratch)  # made only with --windows
    try:
        return check(args, scratch, prefix)
    except KeyboardInterrupt:
        warn("check-codex-version: interrupted; removing its scratch folder")
        return 130
    finally:
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(signum, signal.SIG_IGN)  # a second signal must not cut the cleaning short
        prefix.stop()  # the server of this check's own prefix, before the prefix goes
        shutil.rmtree(scratch, ignore_errors=True)
