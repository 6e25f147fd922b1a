#!/usr/bin/env python3
"""The release check run as the maker runs it, scripts/check-codex-version.sh, with no download: npm
is a stand-in (stand_in_npm) whose tarballs' `codex` is tests/fakes/fake_app_server playing the
recordings of a released version (recorded_codex_launcher), and the rest is real: the install step
with its integrities and SHA-256, the program of the build, the relay, the read-back of config.toml
and of Local Storage. Each case gives the verdict line of every situation, the summary lines and
the exit status: a version that works (0.177.3: one known limit), one of known limits (0.120.0), a
regression (0.177.3 with a recording edited so that Codex answers an error where it worked, Local
Storage left unreadable in another situation, and in a third the last SDK record put back), a version
that the registry does not have, and two checks of integrity that stop the check (exit 3): a tarball
that is not the registry's, and a binary that changes itself after its first run. With --windows-build
(the Windows suite) instead: --windows on a version that has no Windows build (its Linux situations
run, its Windows ones are not run), on one whose Windows build is the real codex.exe of the Windows
peer's cache (its Windows situations run under wine as its Linux ones run), and a Linux build that
fails (nothing runs).

  end_to_end_test.py --build LINUX_BUILD --fake FAKE_APP_SERVER --work DIR
                     [--windows-build DIR --windows-deps DIR [--windows-codex CODEX_EXE]]
"""
import argparse
import contextlib
import copy
import io
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from unittest import mock

import stand_in_npm
from codex_check import check_codex_version, codex_compat, codex_verdict

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent

TITLES = {
    "standard-empty": "standard, empty config.toml",
    "standard-own": "standard, own settings",
    "standard-discovery-on": "standard, discovery already on",
    "setup-accepted": "setup, accepted provider",
    "setup-second-url": "setup, second accepted URL",
    "setup-trailing-slash": "setup, base URL ending in /",
    "setup-profile": "setup, maker's active profile",
    "setup-refused": "setup, refused provider",
}
W, L, R, N = "✔", "known limit", "regression", "not run"
MARKS = (W, L, R, N)
# What the table gives, situation by situation in the order above.
WORKS_177 = [W, W, W, W, W, W, L, W]
LIMITS_120 = [W, W, W, L, L, L, L, W]
PLANTED_ERROR = "the user layer is locked by another writer (planted)"


def notes_script(name):
    notes = [json.loads(line) for line in (HERE / "notes" / f"{name}.jsonl").read_text().splitlines()]
    return check_codex_version.fake_script(notes, [])


def scripts_for(version, folder, urls, store_maker, edit=None, store_changes=None):
    """The fake app-server's script of each situation for a version, in folder: its recordings
    (tests/recorded_codex/VERSION/), the provider on the second URL or with a trailing slash as the
    recorded accepted one with that base URL, the situations that no recording holds from the relay
    notes of notes/ (those of a version of the same range); edit(slug, text) changes one;
    store_changes {slug: change} as recorded_codex_launcher describes them."""
    folder.mkdir(parents=True)
    recorded = ROOT / "tests" / "recorded_codex" / version
    scripts = {slug: (recorded / f"{slug}.txt").read_text(encoding="utf-8")
               for slug in ("standard-empty", "standard-own", "setup-accepted", "setup-refused")}
    first, second = urls
    accepted = scripts["setup-accepted"]
    scripts["setup-second-url"] = accepted.replace(first, second)
    scripts["setup-trailing-slash"] = accepted.replace(f'"base_url":"{first}"', f'"base_url":"{first}/"')
    for slug in ("setup-second-url", "setup-trailing-slash"):
        if scripts[slug] == accepted:
            raise SystemExit(f"{recorded}/setup-accepted.txt names no base URL {first}")
    scripts["standard-discovery-on"] = notes_script("0.177.3-standard-discovery-on")
    scripts["setup-profile"] = notes_script("0.177.3-setup-profile" if codex_compat.version_key(version) >= (0, 134, 0)
                                            else "0.115.0-setup-profile")
    for slug, text in scripts.items():
        (folder / f"{slug}.txt").write_text(edit(slug, text) if edit else text, encoding="utf-8")
    situations = {s.before: s.slug for s in codex_verdict.situations(urls)}
    (folder / "situations.json").write_text(json.dumps(situations, ensure_ascii=False), encoding="utf-8")
    (folder / "store-changes.json").write_text(json.dumps({"maker": str(store_maker), "changes": store_changes or {}}))


def codex_package(version, fake, scripts, member="package/vendor/x86_64-unknown-linux-musl/bin/codex", first=""):
    """(manifest, tarball) of @openai/codex@VERSION-linux-x64 whose codex (at member) plays the scripts,
    after the shell line first."""
    launcher = " ".join(shlex.quote(str(part)) for part in (HERE / "recorded_codex_launcher.py", fake, scripts))
    codex = f'#!/bin/sh\n{first}exec python3 {launcher} "$@"\n'.encode()
    return stand_in_npm.package(f"{version}-linux-x64", {member: codex})


def registry(versions):
    """The stand-in npm's packages for {version: Linux package}: each main package names its Linux
    package and holds no binary itself; none has a Windows package."""
    packages = {}
    for version, linux in versions.items():
        manifest, data = stand_in_npm.package(version, {"package/package.json": b'{"name": "@openai/codex"}\n'})
        manifest["optionalDependencies"] = {"@openai/codex-linux-x64": f"npm:@openai/codex@{version}-linux-x64"}
        packages[f"@openai/codex@{version}"] = (manifest, data)
        packages[f"@openai/codex@{version}-linux-x64"] = linux
    return packages


class CheckRuns(unittest.TestCase):
    """The check run as scripts/check-codex-version.sh, with its own npm, cache and TMPDIR for each case."""
    args = None

    @classmethod
    def setUpClass(cls):
        args = cls.args
        args.build, args.fake = args.build.resolve(), args.fake.resolve()
        shutil.rmtree(args.work, ignore_errors=True)
        args.work.mkdir(parents=True)
        if not (args.build / "CMakeCache.txt").is_file() or not args.fake.is_file():
            raise SystemExit(f"no Linux build with the fake app-server in {args.build} (scripts/build-linux.sh build)")
        urls = tuple(check_codex_version.cache_value(args.build, "TAVRINE_BASE_URLS").split(";"))

        scripts = args.work / "scripts"
        maker = args.build / "tools" / "make_sample_store"
        scripts_for("0.177.3", scripts / "0.177.3", urls, maker)
        scripts_for("0.120.0", scripts / "0.120.0", urls, maker)

        def error_at_write(slug, text):
            """standard-empty's write answered with an error, as a Codex that can no longer write would."""
            if slug != "standard-empty":
                return text
            sections = text.split("---\n")
            if len(sections) != 4 or '"status":"ok"' not in sections[3]:
                raise AssertionError(f"standard-empty: no write answer to edit: {sections!r}"[:600])
            sections[3] = ('{"id":{id},"error":{"code":-32600,"message":' + json.dumps(PLANTED_ERROR) + '}}\n')
            return "---\n".join(sections)

        scripts_for("0.177.3", scripts / "0.177.3-write-error", urls, maker, edit=error_at_write,
                    store_changes={"standard-own": "unreadable", "setup-second-url": "sample again"})
        works = codex_package("0.177.3", args.fake, scripts / "0.177.3")
        # In the older layout of the packages.
        limits = codex_package("0.120.0", args.fake, scripts / "0.120.0",
                               member="package/vendor/x86_64-unknown-linux-musl/codex/codex")
        broken = codex_package("0.177.3", args.fake, scripts / "0.177.3-write-error")
        cls.scripts, cls.works, cls.limits, cls.broken = scripts, works, limits, broken

    @contextlib.contextmanager
    def output_on_failure(self, name, run):
        """A failing check of a case shows the check's whole output."""
        try:
            yield
        except AssertionError:
            print(f"--- {name}: standard output\n{run.stdout}--- standard error\n{run.stderr}---", file=sys.stderr)
            raise

    def verdict_lines(self, out, version, where):
        """{slug: (mark, the whole line)} of the verdict lines of one version and platform."""
        found = {}
        for slug, title in TITLES.items():
            pattern = re.compile(rf"^{re.escape(version)}\s+{where}\s+{re.escape(title)}\s+({'|'.join(MARKS)})(?:\s|$)")
            lines = [line for line in out.splitlines() if pattern.match(line)]
            self.assertTrue(len(lines) == 1, f"{version} {where} {title}: {len(lines)} verdict lines")
            if lines:
                found[slug] = (pattern.match(lines[0]).group(1), lines[0])
        return found

    def run_case(self, name, work, args, packages, versions, expected, summaries, overall, status, extra=(), build=None,
                 errors=(), unsaid=(), cmake=None, timed=()):
        """Runs the check on versions with its own npm and cache; expected {(version, where): marks in
        TITLES' order}, summaries {version: the summary's state and counts}, overall the overall line,
        errors lines that standard error holds, unsaid texts that standard output does not hold, cmake
        the command lines that the check gives cmake (a wrapper notes them), timed the versions whose time
        (and the install's) is said.
        The verdict lines, {(version, where): {slug: (mark, line)}}."""
        root = work / name
        state, env = stand_in_npm.install(root, packages)
        (root / "bin" / "cmake").write_text(f'#!/bin/sh\nprintf "%s\\n" "$*" >>{shlex.quote(str(root / "cmake.log"))}\n'
                                            f'exec {shlex.quote(shutil.which("cmake"))} "$@"\n')
        (root / "bin" / "cmake").chmod(0o755)
        (root / "tmp").mkdir()
        # The maker's own Codex settings, which the check keeps from every run it makes.
        env = dict(os.environ, **env, TMPDIR=str(root / "tmp"), OPENAI_API_KEY="sk-maker",
                   CODEX_SANDBOX_NETWORK_DISABLED="1")
        began = time.monotonic()
        run = subprocess.run([str(ROOT / "scripts" / "check-codex-version.sh"), "--build-dir", str(build or args.build),
                              "--notes", str(root / "notes"), *extra, *versions],
                             env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
        print(f"{name}: exit {run.returncode} after {time.monotonic() - began:.1f} s")
        seen_all = {}
        with self.output_on_failure(name, run):
            for (version, where), marks in expected.items():
                seen = self.verdict_lines(run.stdout, version, where)
                seen_all[(version, where)] = seen
                for slug, mark in zip(TITLES, marks):
                    if slug in seen:
                        self.assertTrue(seen[slug][0] == mark,
                                        f"{name}: {version} {where} {TITLES[slug]}: {seen[slug][0]}, not {mark}:"
                                        f" {seen[slug][1]}")
            for version, text in summaries.items():
                self.assertTrue(re.search(rf"^{re.escape(version)}\s+summary: {re.escape(text)}(?:;|$)", run.stdout,
                                          re.M),
                                f"{name}: no summary line '{version} summary: {text}'")
            self.assertTrue(re.search(rf"^overall: {re.escape(overall)}: exit {status}$", run.stdout, re.M),
                            f"{name}: no line 'overall: {overall}: exit {status}'")
            self.assertTrue(run.returncode == status, f"{name}: the check exited with {run.returncode}, not {status}")
            for line in errors:
                self.assertTrue(line in run.stderr.splitlines(), f"{name}: standard error has no line '{line}'")
            for text in unsaid:
                self.assertTrue(text not in run.stdout, f"{name}: standard output says '{text}'")
            if cmake is not None:  # what the check is building is said first
                self.assertTrue(run.stdout.startswith("building the Linux program (scripts/install-deps.sh, "
                                                      "scripts/install-peers.sh first)\n"),
                                f"{name}: standard output begins {run.stdout[:120]!r}")
            for version in timed:
                self.assertTrue(re.search(rf"^{re.escape(version)}\s+took \d+\.\d s \(installing \d+\.\d s\)$",
                                          run.stdout, re.M),
                                f"{name}: no line '{version} took … s (installing … s)'")
            if cmake is not None:
                given = (root / "cmake.log").read_text().splitlines() if (root / "cmake.log").exists() else []
                self.assertTrue(given == cmake, f"{name}: cmake was given {given}, not {cmake}")
            left = list((root / "tmp").iterdir())
            self.assertTrue(not left, f"{name}: the check left {[p.name for p in left]} in its TMPDIR")
        return seen_all

    def run_stopped(self, name, work, args, packages, versions, error, ran):
        """Runs the check on versions with its own npm and cache, where a check of integrity fails: it
        exits with 3 after the verdict lines of the situations in ran alone (slugs of 0.177.3 on Linux),
        with error on standard error and no summary; the cache keeps nothing of 0.177.3."""
        root = work / name
        state, env = stand_in_npm.install(root, packages)
        (root / "tmp").mkdir()
        env = dict(os.environ, **env, TMPDIR=str(root / "tmp"))
        began = time.monotonic()
        run = subprocess.run([str(ROOT / "scripts" / "check-codex-version.sh"), "--build-dir", str(args.build),
                              *versions],
                             env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
        print(f"{name}: exit {run.returncode} after {time.monotonic() - began:.1f} s")
        with self.output_on_failure(name, run):
            self.assertTrue(run.returncode == 3, f"{name}: the check exited with {run.returncode}, not 3")
            error = error.replace("{cache}", str(root / "cache"))
            self.assertTrue(error in run.stderr, f"{name}: standard error does not say '{error}'")
            lines = [line for line in run.stdout.splitlines() if re.match(r"^\d+\.\d+\.\d+\s+(linux|windows)\s", line)
                     and not re.match(r"^\S+\s+(summary|took)\b", line)]
            titles = [TITLES[slug] for slug in ran]
            self.assertTrue(len(lines) == len(titles) and all(title in line for title, line in zip(titles, lines)),
                            f"{name}: verdict lines {lines}, not those of {titles}")
            self.assertTrue("summary:" not in run.stdout and "overall:" not in run.stdout,
                            f"{name}: the check went on to its summary")
            kept = root / "cache" / "codex-versions" / "0.177.3"
            binary = kept / "linux" / "codex"
            self.assertTrue(not binary.exists() and not binary.with_name(".sha256").exists(),
                            f"{name}: the cache keeps {sorted(p.name for p in binary.parent.iterdir())}"
                            if binary.parent.exists() else "")
            self.assertTrue(not list((root / "tmp").iterdir()),
                            f"{name}: the check left {list((root / 'tmp').iterdir())} in its TMPDIR")

    def broken_build(self):
        """A Linux build folder that no build step can use: its CMake cache is no CMake cache."""
        build = self.args.work / "broken build"
        build.mkdir()
        (build / "CMakeCache.txt").write_text("not a CMake cache\n")
        return build

    def check_with_stand_in(self, args, name, tool, script):
        """The check of 0.177.3 with `tool` on PATH replaced by a shell script of its own, and a cache of its own."""
        root = args.work / name
        (root / "bin").mkdir(parents=True)
        (root / "bin" / tool).write_text(script)
        (root / "bin" / tool).chmod(0o755)
        return subprocess.run([str(ROOT / "scripts" / "check-codex-version.sh"), "--build-dir", str(args.build),
                               "0.177.3"],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=300,
                              env=dict(os.environ, PATH=f"{root / 'bin'}{os.pathsep}{os.environ['PATH']}",
                                       TAVRINE_CACHE_DIR=str(root / "cache")))


class WindowsRuns(CheckRuns):
    """--windows in the Windows suite (with --windows-build): the Windows runs of a version that has none,
    of one whose Windows build is the real codex.exe, and a Linux build that fails."""

    def test_a_version_without_a_windows_build_runs_its_linux_situations_alone(self):
        args, works = self.args, self.works
        seen = self.run_case("no Windows build", args.work, args, registry({"0.177.3": works}), ["0.177.3"],
                             {("0.177.3", "linux"): WORKS_177, ("0.177.3", "windows"): [N] * 8},
                             {"0.177.3": "NOT COMPLETE (7 ✔, 1 known limit, 8 not run)"},
                             "NOT COMPLETE (7 ✔, 1 known limit, 8 not run) over 1 version", 2,
                             extra=["--windows", "--windows-build-dir", str(args.windows_build),
                                    "--windows-deps", str(args.windows_deps), "--jobs", "2"])
        for slug, (_, text) in seen[("0.177.3", "windows")].items():
            self.assertTrue("@openai/codex@0.177.3-win32-x64" in text,
                            f"a Windows line does not name the missing build: {text}")

    def test_a_version_with_a_windows_build_runs_its_windows_situations_with_the_real_codex_exe(self):
        args = self.args
        self.assertIsNotNone(args.windows_codex, "no codex.exe of the Windows peer given (--windows-codex): run "
                             "scripts/install-windows-peer.sh and configure with -DTAVRINE_WINDOWS_CODEX=<its path> "
                             "(scripts/build-windows.sh --test does both)")
        # The registry names the version's Windows package with the integrity of the Windows peer's copy,
        # which the check then takes from its cache instead of fetching it: the real codex.exe of 0.177.3.
        peer = args.windows_codex.resolve().parent
        packages = registry({"0.177.3": self.works})
        main_manifest = packages["@openai/codex@0.177.3"][0]
        main_manifest["optionalDependencies"]["@openai/codex-win32-x64"] = "npm:@openai/codex@0.177.3-win32-x64"
        windows_manifest, windows_tarball = stand_in_npm.package("0.177.3-win32-x64", {"package/README.md": b"x"})
        windows_manifest["dist"]["integrity"] = (peer / ".integrity").read_text().strip()
        packages["@openai/codex@0.177.3-win32-x64"] = (windows_manifest, windows_tarball)
        name = "a Windows build"
        cached = args.work / name / "cache" / "codex-0.177.3-win32-x64"
        cached.mkdir(parents=True)
        for file in ("codex.exe", ".integrity", ".sha256"):
            os.link(peer / file, cached / file)
        recordings = args.work / name / "recordings"
        self.run_case(name, args.work, args, packages, ["0.177.3"],
                      {("0.177.3", "linux"): WORKS_177, ("0.177.3", "windows"): WORKS_177},
                      {"0.177.3": "known limits only (14 ✔, 2 known limit)"},
                      "known limits only (14 ✔, 2 known limit) over 1 version", 0,
                      extra=["--windows", "--windows-build-dir", str(args.windows_build),
                             "--windows-deps", str(args.windows_deps), "--jobs", "2", "--record", str(recordings)])
        # What --record wrote for the Windows runs holds no path of the run or of the cached codex.exe,
        # in the Z: form that the Windows program and Codex write under wine, nor as the host path; and
        # --notes kept the relay's notes of each Windows run.
        folders = [str(args.work / name / "tmp"), str(args.work / name / "cache" / "codex-versions")]
        forms = [form for folder in folders
                 for form in (folder, "Z:" + folder.replace("/", "\\"), "Z:" + folder.replace("/", "\\\\"))]
        for slug in TITLES:
            recorded = recordings / "0.177.3" / "windows" / f"{slug}.txt"
            got = recorded.read_text(encoding="utf-8") if recorded.is_file() else ""
            leaked = [form for form in forms if form.lower() in got.lower()]
            self.assertTrue(recorded.is_file() and not leaked, f"--record: {recorded}: {leaked} in {got[:300]!r}")
            notes = args.work / name / "notes" / "0.177.3" / "windows" / f"{slug}.jsonl"
            self.assertTrue(notes.is_file() and '"from": "program"'
                            in notes.read_text(encoding="utf-8").replace('"from":"program"', '"from": "program"'),
                            f"--notes: {notes} does not hold the relay's notes of the run")

    def test_a_linux_build_that_fails_runs_nothing_on_either_platform(self):
        args, works = self.args, self.works
        # A Linux build that fails: nothing runs, on either platform.
        broken_build = self.broken_build()
        self.run_case("the Linux build fails", args.work, args, registry({"0.177.3": works}), ["0.177.3"],
                      {("0.177.3", "linux"): [N] * 8, ("0.177.3", "windows"): [N] * 8},
                      {"0.177.3": "NOT COMPLETE (16 not run)"}, "NOT COMPLETE (16 not run) over 1 version", 2,
                      extra=["--windows", "--windows-build-dir", str(args.windows_build),
                             "--windows-deps", str(args.windows_deps)], build=broken_build)


class BuildSteps(unittest.TestCase):
    """The check's steps that build the programs, with the steps themselves not run: the Linux one's
    commands in order (the packages and peers first, the configure only for a folder without a build);
    the Windows one's command for build-windows.sh, what it says, the prefix it makes, and a Linux and a
    Windows build that differ in a setting the runs compare, which it refuses."""

    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="windows-build-step."))
        self.addCleanup(shutil.rmtree, self.work, True)
        self.linux, self.windows = self.work / "build", self.work / "build windows"
        self.steps, self.made = [], []
        stub = mock.patch.object(check_codex_version, "quiet_step",
                                 lambda what, command: self.steps.append((what, [str(part) for part in command])))
        stub.start()
        self.addCleanup(stub.stop)

    def test_the_linux_program_is_built_after_the_packages_and_peers_and_configured_only_when_new(self):
        def step(what, command):
            self.steps.append((what, [str(part) for part in command]))
            if what == "configuring the Linux build":
                self.cache(self.linux, "https://a.example/v1;https://b.example/v1", "client-key")
        scripts = ROOT / "scripts"
        configure = ("configuring the Linux build",
                     ["cmake", "-S", str(ROOT), "-B", str(self.linux), "-DCMAKE_BUILD_TYPE=RelWithDebInfo"])
        build = ("the Linux build", ["cmake", "--build", str(self.linux), "-j", "2", "--target", "tavrine-setup",
                                     "make_sample_store", "inspect_store"])
        for new in (True, False):
            with self.subTest(new=new), mock.patch.object(check_codex_version, "quiet_step", step):
                self.steps.clear()
                args = argparse.Namespace(build_dir=str(self.linux), jobs=2, notes=None)
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    tools = check_codex_version.build_linux(args)
                self.assertEqual(self.steps, [("scripts/install-deps.sh", [str(scripts / "install-deps.sh")]),
                                              ("scripts/install-peers.sh", [str(scripts / "install-peers.sh")]),
                                              *([configure] if new else []), build])
                self.assertEqual(out.getvalue(), "building the Linux program (scripts/install-deps.sh, "
                                                 "scripts/install-peers.sh first)\n")
                self.assertEqual((tools.program, tools.base_urls),
                                 (self.linux / "tavrine-setup", ("https://a.example/v1", "https://b.example/v1")))

    def cache(self, folder, urls, key):
        folder.mkdir(exist_ok=True)
        (folder / "CMakeCache.txt").write_text(f"TAVRINE_BASE_URLS:STRING={urls}\n"
                                               f"TAVRINE_STATSIG_CLIENT_KEY:STRING={key}\n")

    def build(self, deps=None):
        """build_windows over the two builds: (its tools, what it said)."""
        args = argparse.Namespace(windows_build_dir=str(self.windows), jobs=2, windows_deps=deps)
        tools = check_codex_version.Tools(build=self.linux, program=self.linux / "tavrine-setup", store_maker=None,
                                          store_reader=None, asar_maker=None, base_urls=(), evaluation_items=())
        made = self.made

        class Prefix:
            def make(self, cache, dll):
                made.append((cache, dll))
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            built = check_codex_version.build_windows(args, tools, Prefix())
        return built, out.getvalue().splitlines()

    def test_the_windows_program_is_built_with_the_deps_given_and_then_the_prefix_made(self):
        for build in (self.linux, self.windows):
            self.cache(build, "https://a.example/v1;https://b.example/v1", "client-key")
        script = str(ROOT / "scripts" / "build-windows.sh")
        targets = ["--target", "tavrine-setup", "--target", "tavrine_test_bcryptprimitives",
                   "--target", "tavrine_codex_relay"]
        for deps, extra in ((None, []), ("/elsewhere/deps", ["--deps", "/elsewhere/deps"])):
            with self.subTest(deps=deps):
                self.steps.clear()
                self.made.clear()
                built, said = self.build(deps)
                self.assertEqual(self.steps, [("the Windows build", [script, "--build-dir", str(self.windows),
                                                                     "--jobs", "2", *targets, *extra])])
                self.assertEqual(said, ["building the Windows program (scripts/build-windows.sh)",
                                        "making this check's own wine prefix (a copy of the cache's)"])
                dll = self.windows / "tests" / "wine_support" / "bcryptprimitives.dll"
                self.assertEqual(self.made, [(check_codex_version.codex_install.cache_root(), dll)])
                self.assertEqual((built.windows.program, built.windows.dll, built.windows.relay),
                                 (self.windows / "tavrine-setup.exe", dll,
                                  self.windows / "tests" / "codex_versions" / "tavrine_codex_relay.exe"))

    def test_builds_that_differ_in_a_setting_the_runs_compare_are_refused(self):
        cases = (
            ("TAVRINE_BASE_URLS", ("https://a.example/v1", "k"), ("https://a.example/v1;https://b.example/v1", "k")),
            ("TAVRINE_BASE_URLS", ("https://a.example/v1;https://b.example/v1", "k"), ("https://a.example/v1", "k")),
            ("TAVRINE_STATSIG_CLIENT_KEY", ("https://a.example/v1", "client-abc"),
             ("https://a.example/v1", "client-abcd")),
        )
        for name, linux, windows in cases:
            with self.subTest(linux=linux, windows=windows):
                self.made.clear()
                self.cache(self.linux, *linux)
                self.cache(self.windows, *windows)
                with self.assertRaises(check_codex_version.BuildError) as refused:
                    self.build()
                self.assertEqual(str(refused.exception), f"the Linux and Windows builds differ in {name}")
                self.assertEqual(self.made, [], "a prefix was made for builds that differ")


class LinuxRuns(CheckRuns):
    """The check on the Linux build."""

    def test_a_working_version_and_one_of_known_limits_pass_and_are_recorded(self):
        args, scripts, works, limits = self.args, self.scripts, self.works, self.limits
        recordings = args.work / "recordings"
        self.run_case("works and known limits", args.work, args, registry({"0.177.3": works, "0.120.0": limits}),
                      ["0.177.3", "0.120.0"], {("0.177.3", "linux"): WORKS_177, ("0.120.0", "linux"): LIMITS_120},
                      {"0.177.3": "known limits only (7 ✔, 1 known limit)",
                       "0.120.0": "known limits only (4 ✔, 4 known limit)"},
                      "known limits only (11 ✔, 5 known limit) over 2 versions", 0, extra=["--record", str(recordings)],
                      unsaid=["Windows"], timed=["0.177.3", "0.120.0"],
                      cmake=[f"--build {args.build} -j 1 --target tavrine-setup make_sample_store inspect_store"])
        # What --record wrote and --notes kept: for every situation a recording that holds no path of the
        # run (the check's TMPDIR); where the script that the fake app-server played came from
        # tests/recorded_codex/ (the others come from relay notes with their paths as they were), its lines
        # (a notification may fall before or after the program's next request, so the sections are not
        # compared); and the relay's notes of each run.
        kept = args.work / "works and known limits" / "notes"
        run_paths = str(args.work / "works and known limits" / "tmp")
        for version in ("0.177.3", "0.120.0"):
            for slug in TITLES:
                recorded = recordings / version / f"{slug}.txt"
                played = (scripts / version / f"{slug}.txt").read_text(encoding="utf-8")
                got = recorded.read_text(encoding="utf-8") if recorded.is_file() else ""
                self.assertTrue(recorded.is_file() and run_paths not in got, f"--record: {recorded}: {got[:300]!r}")
                if slug not in ("standard-discovery-on", "setup-profile"):
                    lines = sorted(line for line in got.splitlines() if line != "---")
                    wanted = sorted(line for line in played.splitlines() if line != "---")
                    self.assertTrue(lines == wanted, f"--record: {recorded} differs from the script played: "
                                    f"{sorted(set(lines) ^ set(wanted))!r}"[:600])
                notes = kept / version / "linux" / f"{slug}.jsonl"
                self.assertTrue(notes.is_file() and '"from": "program"'
                                in notes.read_text(encoding="utf-8").replace('"from":"program"', '"from": "program"'),
                                f"--notes: {notes} does not hold the relay's notes of the run")

    def test_regressions_are_caught_and_named(self):
        args, broken = self.args, self.broken
        # Three regressions: Codex answers the write with an error; a run that works but leaves Local
        # Storage unreadable; one that leaves the last of the SDK's records (the sample's) as it was.
        seen = self.run_case("a regression", args.work, args, registry({"0.177.3": broken}), ["0.177.3"],
                             {("0.177.3", "linux"): [R, R, W, W, R, W, L, W]},
                             {"0.177.3": "REGRESSION (4 ✔, 1 known limit, 3 regression)"},
                             "REGRESSION (4 ✔, 1 known limit, 3 regression) over 1 version", 1)
        line = seen[("0.177.3", "linux")].get("standard-empty", ("", ""))[1]
        self.assertTrue(PLANTED_ERROR in line, f"the regression's line does not give Codex's error message: {line}")
        line = seen[("0.177.3", "linux")].get("standard-own", ("", ""))[1]
        self.assertTrue("inspect_store" in line, f"the unreadable Local Storage is not named: {line}")
        line = seen[("0.177.3", "linux")].get("setup-second-url", ("", ""))[1]
        self.assertTrue("enable_i18n false" in line, f"the SDK record put back is not named: {line}")

    def test_a_version_the_registry_does_not_have_is_not_run(self):
        args, works = self.args, self.works
        # A version, and a dist-tag, that the registry does not have: said on standard error, and each
        # version's situations not run.
        seen = self.run_case("a version the registry does not have", args.work, args, registry({"0.177.3": works}),
                             ["0.177.4", "nosuchtag"], {("0.177.4", "linux"): [N] * 8, ("nosuchtag", "linux"): [N] * 8},
                             {"0.177.4": "NOT COMPLETE (8 not run)", "nosuchtag": "NOT COMPLETE (8 not run)"},
                             "NOT COMPLETE (16 not run) over 2 versions", 2,
                             errors=["check-codex-version: the registry has no @openai/codex@nosuchtag (give a version "
                                     "number "
                                     "such as 0.177.3)",
                                     "check-codex-version: 0.177.4: not installed: the registry has no "
                                     "@openai/codex@0.177.4"])
        for slug, (_, text) in seen[("0.177.4", "linux")].items():
            self.assertTrue("the registry has no @openai/codex@0.177.4" in text,
                            f"a line does not say what the registry lacks: {text}")
        left = args.work / "a version the registry does not have" / "cache" / "codex-versions" / "0.177.4"
        self.assertTrue(not left.exists(), f"the version that the registry does not have left {left} in the cache")

    def test_a_linux_build_that_fails_runs_nothing(self):
        args, works = self.args, self.works
        # A Linux build that fails: said, with its last lines, and nothing runs.
        broken_build = self.broken_build()
        self.run_case("the Linux build fails", args.work, args, registry({"0.177.3": works}), ["0.177.3"],
                      {("0.177.3", "linux"): [N] * 8}, {"0.177.3": "NOT COMPLETE (8 not run)"},
                      "NOT COMPLETE (8 not run) over 1 version", 2, build=broken_build,
                      errors=["check-codex-version: the Linux build failed (its last lines are on standard error)"])

    def test_the_command_line_needs_a_version_or_prune(self):
        args = self.args
        # The command line alone: no VERSION is an error; --prune alone prunes the cache and stops there.
        cache = args.work / "command line" / "cache"
        (cache / "codex-versions" / "0.1.0").mkdir(parents=True)
        (cache / "codex-versions" / "0.1.0" / "codex").write_bytes(b"1234")
        for given, status, out, err in [
            ([], 2, "", "scripts/check-codex-version.sh: error: give at least one VERSION (or --prune)\n"),
            (["--prune"], 0, f"pruned 0.1.0 (0 MB)\npruned the cache {cache}/codex-versions: 0 MB freed\n", ""),
        ]:
            run = subprocess.run([str(ROOT / "scripts" / "check-codex-version.sh"), *given], capture_output=True,
                                 text=True,
                                 env=dict(os.environ, TAVRINE_CACHE_DIR=str(cache)), stdin=subprocess.DEVNULL,
                                 timeout=120)
            self.assertTrue(run.returncode == status and run.stdout == out and run.stderr.endswith(err)
                            and (given or run.stderr.startswith("usage: ")),
                            f"the check with {given}: exit {run.returncode}, {run.stdout!r} {run.stderr!r}")
        self.assertTrue(not (cache / "codex-versions" / "0.1.0").exists(), "--prune left 0.1.0 in the cache")

    def test_a_node_that_fails_counts_as_a_failed_build(self):
        args = self.args
        # A node that fails (the build's statsig keys cannot be worked out): the build counts as failed,
        # said so, and nothing runs.
        run = self.check_with_stand_in(args, "node fails", "node", "#!/bin/sh\nexit 7\n")
        self.assertTrue(run.returncode == 2 and any(line.startswith("check-codex-version: Command '['node', ")
                                                    and line.endswith("' returned non-zero exit status "
                                                                      "7.") for line in run.stderr.splitlines())
                        and "overall: NOT COMPLETE (8 not run) over 1 version: exit 2" in run.stdout,
                        f"a node that fails: exit {run.returncode}, {run.stdout[-300:]!r} {run.stderr[-300:]!r}")

    def test_an_npm_without_json_leaves_the_version_not_installed(self):
        args = self.args
        # An npm whose `view --json` prints no JSON: the version is not installed, and said so.
        run = self.check_with_stand_in(args, "npm without JSON", "npm",
                                       "#!/bin/sh\necho 'npm warn config this is no JSON'\n")
        self.assertTrue(run.returncode == 2
                        and "check-codex-version: 0.177.3: not installed: Expecting value: line 1 column 1 (char 0)"
                        in run.stderr.splitlines()
                        and "overall: NOT COMPLETE (8 not run) over 1 version: exit 2" in run.stdout,
                        f"an npm without JSON: exit {run.returncode}, {run.stdout[-300:]!r} {run.stderr[-300:]!r}")

    def test_a_signal_removes_the_scratch_folder_and_exits_with_130(self):
        args = self.args
        # A signal (the terminal closed, a kill) while the check waits on npm: it says so, removes its
        # scratch folder and exits with 130.
        for name in ("SIGTERM", "SIGHUP"):
            root = args.work / f"a {name}"
            (root / "bin").mkdir(parents=True)
            (root / "tmp").mkdir()
            (root / "bin" / "npm").write_text("#!/bin/sh\nexec sleep 60\n")
            (root / "bin" / "npm").chmod(0o755)
            check = subprocess.Popen([str(ROOT / "scripts" / "check-codex-version.sh"), "latest"],
                                     stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     env=dict(os.environ, PATH=f"{root / 'bin'}{os.pathsep}{os.environ['PATH']}",
                                              TMPDIR=str(root / "tmp"), TAVRINE_CACHE_DIR=str(root / "cache")))
            deadline = time.monotonic() + 30
            while not list((root / "tmp").iterdir()) and time.monotonic() < deadline:
                time.sleep(0.05)
            time.sleep(0.5)  # into npm view
            check.send_signal(getattr(signal, name))
            out, err = check.communicate(timeout=60)
            self.assertTrue(check.returncode == 130
                            and err == "check-codex-version: interrupted; removing its scratch folder\n"
                            and not list((root / "tmp").iterdir()),
                            f"a {name}: exit {check.returncode}, {out!r} {err!r}, left "
                            f"{list((root / 'tmp').iterdir())}")

    def test_a_check_of_integrity_that_fails_stops_the_check(self):
        args, scripts, works, limits = self.args, self.scripts, self.works, self.limits
        # Checks of integrity: the check stops at once, naming what did not match, and runs nothing more.
        tampered = copy.deepcopy(registry({"0.177.3": works, "0.120.0": limits}))  # works stays as it is
        other = stand_in_npm.integrity(b"another tarball")
        tampered["@openai/codex@0.177.3-linux-x64"][0]["dist"]["integrity"] = other
        self.run_stopped("a tarball that is not the registry's", args.work, args, tampered, ["0.177.3", "0.120.0"],
                         "check-codex-version: error: 0.177.3: @openai/codex@0.177.3-linux-x64: the tarball does not "
                         "match "
                         f"the registry's integrity {other}: it is sha512-", [])
        changing = codex_package("0.177.3", args.fake, scripts / "0.177.3", first='printf x >>"$0"\n')
        self.run_stopped("a binary that changes after its first run", args.work, args, registry({"0.177.3": changing}),
                         ["0.177.3"],
                         "check-codex-version: error: 0.177.3: {cache}/codex-versions/0.177.3/linux/codex no "
                         "longer has the SHA-256 it had when it was unpacked (", ["standard-empty"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=Path, required=True, help="the Linux build (tavrine-setup, tools/)")
    parser.add_argument("--fake", type=Path, required=True, help="tests/fakes/fake_app_server, built")
    parser.add_argument("--work", type=Path, required=True)
    parser.add_argument("--windows-build", type=Path, help="the Windows build, for the case without a Windows build")
    parser.add_argument("--windows-deps", type=Path, help="the Windows build's cross-built dependencies")
    parser.add_argument("--windows-codex", type=Path,
                        help="codex.exe of the Windows peer's cache (scripts/install-windows-peer.sh), for the case "
                             "with a Windows build")
    args = parser.parse_args()
    args.build, args.fake = args.build.resolve(), args.fake.resolve()
    CheckRuns.args = args
    cases = [WindowsRuns] if args.windows_build else [LinuxRuns, BuildSteps]
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(case) for case in cases)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
