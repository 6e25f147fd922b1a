#!/usr/bin/env python3
"""How the program fares with released versions of the Codex CLI.

For each VERSION: fetch @openai/codex@VERSION and the package that holds its
Linux binary with `npm pack`, check each tarball against the integrity that
the registry reports (printed) and unpack the binary alone into the cache; no
package script runs. Then four situations, each on a fresh sample installation
below "张 三" (an app.asar with a zh-CN catalogue, a profile whose Local
Storage holds the feature-flag SDK's stable ID and a cached evaluation record,
a Codex home):

  standard, empty config.toml    the standard run, config.toml empty
  standard, own settings         the standard run, the user's own settings with comments
  setup, accepted provider       --setup, the maker's provider with its model catalogue
  setup, refused provider        --setup, another service's provider

On Linux the program starts the real app-server through a relay (this script,
"relay" mode) that passes every line on unchanged and notes it with its time:
the notes give the app-server's start time (until it answers "initialize"),
the requests the program made, and with --record the fixtures of
tests/recorded_codex/. config.toml is read back with tomllib, and compared
byte for byte where it must not change.

With --windows, tavrine-setup.exe runs the same situations under wine against
the version's Windows build (@openai/codex@VERSION-win32-x64, or for old
versions the codex.exe in the main package); its start time is measured by a
handshake of this script with the same codex.exe on a home of its own.

Run through scripts/check-codex-version.sh; see --help.
"""

import argparse
import base64
import fcntl
import hashlib
import json
import os
import shlex
import shutil
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import tomllib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PACKAGE = "@openai/codex"

STANDARD_DONE = "已启用简体中文与模型自动发现。现在可以从原来的图标打开 Codex。\n"
SETUP_DONE = "已完成 Tavrine 模型自动发现设置和简体中文。请从原图标打开 Codex。\n"
CATALOG_NOT_ENABLED = "当前配置没有启用 Tavrine 模型目录。请先使用官网的一键导入 Codex。\n"
WRITTEN = {"desktop": {"localeOverride": "zh-CN"}, "features": {"api_key_model_discovery": True}}

# Where the binaries lie in the tarballs, newest layout first.
LINUX_MEMBERS = ["package/vendor/x86_64-unknown-linux-musl/bin/codex",
                 "package/vendor/x86_64-unknown-linux-musl/codex/codex"]
WINDOWS_MEMBERS = ["package/vendor/x86_64-pc-windows-msvc/bin/codex.exe",
                   "package/vendor/x86_64-pc-windows-msvc/codex/codex.exe"]


def cache_root():
    if os.environ.get("TAVRINE_CACHE_DIR"):
        return Path(os.environ["TAVRINE_CACHE_DIR"])
    return Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "tavrine-setup"


def say(text):
    print(text, flush=True)


class InstallError(Exception):
    pass


# ---------------------------------------------------------------------------
# Installing a version

def npm(args, npm_cache, cwd=None):
    run = subprocess.run(["npm", *args, "--cache", str(npm_cache), "--loglevel=error", "--no-audit", "--no-fund"],
                         cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return run.returncode, run.stdout, run.stderr


def manifest(wanted, npm_cache):
    """The registry's manifest of one package version, or None when the registry has no such version."""
    status, out, err = npm(["view", wanted, "--json"], npm_cache)
    if status != 0:
        if "E404" in err:
            return None
        raise InstallError(f"npm view {wanted} failed: {' '.join(err.split())[:300]}")
    if not out.strip():
        return None
    data = json.loads(out)
    if isinstance(data, list):  # a range: npm lists every match
        data = data[-1] if data else None
    return data


def sha512_integrity(path):
    with open(path, "rb") as file:
        return "sha512-" + base64.b64encode(hashlib.file_digest(file, "sha512").digest()).decode()


def fetch_checked(wanted, integrity, npm_cache, work):
    """`npm pack` of wanted into work, checked against the registry's integrity; the tarball's path."""
    if not integrity.startswith("sha512-"):
        raise InstallError(f"{wanted}: the registry reports no sha512 integrity ({integrity!r})")
    destination = Path(tempfile.mkdtemp(prefix="pack.", dir=work))
    status, _, err = npm(["pack", wanted, "--pack-destination", str(destination)], npm_cache, cwd=destination)
    if status != 0:
        raise InstallError(f"npm pack {wanted} failed: {' '.join(err.split())[:300]}")
    tarballs = list(destination.glob("*.tgz"))
    if len(tarballs) != 1:
        raise InstallError(f"npm pack {wanted} left {len(tarballs)} tarballs")
    actual = sha512_integrity(tarballs[0])
    if actual not in integrity.split():
        raise InstallError(f"{wanted}: the tarball does not match the registry's integrity {integrity}: it is {actual}")
    return tarballs[0]


def extract_first(tarball, members, target):
    """Unpacks the first of members that the tarball holds as target; the member's name, or None."""
    with tarfile.open(tarball, "r:gz") as archive:
        names = {info.name: info for info in archive.getmembers()}
        for member in members:
            info = names.get(member)
            if info is not None and info.isfile():
                target.parent.mkdir(parents=True, exist_ok=True)
                partial = target.with_name(target.name + ".partial")
                with archive.extractfile(info) as source, open(partial, "wb") as out:
                    shutil.copyfileobj(source, out, 1 << 20)
                partial.chmod(0o755)
                partial.replace(target)
                return member
    return None


def platform_spec(main, key, version, suffix):
    """The wanted of the platform package named `key` in the main package's optional dependencies."""
    value = (main.get("optionalDependencies") or {}).get(key)
    if value is None:
        return f"{PACKAGE}@{version}-{suffix}"
    return value[len("npm:"):] if value.startswith("npm:") else f"{key}@{value}"


class Installed:
    def __init__(self, folder):
        self.folder = folder
        self.linux = folder / "linux" / "codex"
        self.windows = folder / "windows" / "codex.exe"
        self.windows_missing = folder / "windows" / "missing.txt"


def stamp_ok(binary, integrities):
    stamp = binary.with_name(".integrity")
    return binary.is_file() and stamp.is_file() and stamp.read_text() == "\n".join(integrities) + "\n"


def install(version, with_windows):
    """Installs the version's binaries once into the cache; prints the registry's integrities."""
    folder = cache_root() / "codex-versions" / version
    folder.mkdir(parents=True, exist_ok=True)
    installed = Installed(folder)
    npm_cache = folder / "npm-cache"
    with open(folder / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        main = manifest(f"{PACKAGE}@{version}", npm_cache)
        if main is None or main.get("version") != version:
            shutil.rmtree(npm_cache, ignore_errors=True)
            if not installed.linux.exists() and not installed.windows.exists():
                shutil.rmtree(folder, ignore_errors=True)
            raise InstallError(f"the registry has no {PACKAGE}@{version}")
        main_integrity = main.get("dist", {}).get("integrity", "")
        say(f"{version}: {PACKAGE}@{version} integrity {main_integrity}")
        linux_spec = platform_spec(main, "@openai/codex-linux-x64", version, "linux-x64")
        linux = manifest(linux_spec, npm_cache) if "optionalDependencies" in main else None
        if linux is not None:
            say(f"{version}: {linux_spec} integrity {linux['dist']['integrity']}")
        windows = None
        if with_windows:
            windows_spec = platform_spec(main, "@openai/codex-win32-x64", version, "win32-x64")
            windows = manifest(windows_spec, npm_cache)
            if windows is not None:
                say(f"{version}: {windows_spec} integrity {windows['dist']['integrity']}")
            else:
                say(f"{version}: the registry has no {windows_spec}")

        work = Path(tempfile.mkdtemp(prefix=".fetch.", dir=folder))
        try:
            main_tarball = None

            def main_member(members, target):
                nonlocal main_tarball
                if main_tarball is None:
                    main_tarball = fetch_checked(f"{PACKAGE}@{version}", main_integrity, npm_cache, work)
                return extract_first(main_tarball, members, target)

            linux_integrities = [main_integrity] if linux is None else [linux["dist"]["integrity"]]
            if not stamp_ok(installed.linux, linux_integrities):
                if linux is not None:
                    tarball = fetch_checked(linux_spec, linux["dist"]["integrity"], npm_cache, work)
                    member = extract_first(tarball, LINUX_MEMBERS, installed.linux)
                    tarball.unlink()
                else:
                    member = main_member(LINUX_MEMBERS, installed.linux)
                if member is None:
                    raise InstallError(f"{version}: no Linux x86_64 codex in the packages")
                installed.linux.with_name(".integrity").write_text("\n".join(linux_integrities) + "\n")
            if with_windows:
                windows_integrities = [main_integrity] if windows is None else [windows["dist"]["integrity"]]
                if not stamp_ok(installed.windows, windows_integrities) and not (
                        windows is None and installed.windows_missing.is_file()):
                    if windows is not None:
                        tarball = fetch_checked(windows_spec, windows["dist"]["integrity"], npm_cache, work)
                        member = extract_first(tarball, WINDOWS_MEMBERS, installed.windows)
                        tarball.unlink()
                    else:
                        member = main_member(WINDOWS_MEMBERS, installed.windows)
                    if member is None:
                        installed.windows_missing.parent.mkdir(parents=True, exist_ok=True)
                        installed.windows_missing.write_text(f"no {windows_spec}, no codex.exe in {PACKAGE}@{version}\n")
                    else:
                        installed.windows.with_name(".integrity").write_text("\n".join(windows_integrities) + "\n")
                        if windows is None:
                            say(f"{version}: codex.exe from {PACKAGE}@{version} itself ({member[len('package/'):]})")
        finally:
            shutil.rmtree(work, ignore_errors=True)
            shutil.rmtree(npm_cache, ignore_errors=True)  # the tarballs are unpacked: keep the binaries alone
    return installed


# ---------------------------------------------------------------------------
# The relay between the program and the real app-server

def relay(real, log, arguments):
    start = time.monotonic()
    child = subprocess.Popen([real, *arguments], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    fd = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    lock = threading.Lock()

    def note(side, raw):
        line = raw.rstrip(b"\n").decode("utf-8", "surrogateescape")
        entry = json.dumps({"t": round(time.monotonic() - start, 4), "from": side, "line": line}) + "\n"
        with lock:
            os.write(fd, entry.encode())

    def program_to_codex():
        try:
            for raw in sys.stdin.buffer:
                note("program", raw)  # before Codex can answer it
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
            note("codex", raw)
            sys.stdout.buffer.write(raw)
            sys.stdout.buffer.flush()
    except (BrokenPipeError, OSError):
        pass
    return child.wait()


def read_notes(log):
    if not log.exists():
        return []
    return [json.loads(line) for line in log.read_text().splitlines() if line.strip()]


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
    try:
        message = json.loads(line)
    except ValueError:
        return False
    return isinstance(message, dict) and "id" in message and "method" in message


def fake_script(notes, placeholders):
    """What the app-server answered, as a script of tests/fakes/fake_app_server: section k holds the
    lines that came after the program's k-th request with an id, the response's own id as {id}."""
    sections = [[]]
    current = None
    for note in notes:
        line = note["line"]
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
        sections[-1].append(line)
    return "---\n".join("".join(line + "\n" for line in section) for section in sections)


# ---------------------------------------------------------------------------
# Situations

def provider(name, base_url, catalog_url):
    return (f'model_provider = "{name}"\n\n[model_providers.{name}]\nname = "{name.capitalize()}"\n'
            f'base_url = "{base_url}"\nmodel_catalog_url = "{catalog_url}"\nwire_api = "responses"\n')


def merged(base, extra):
    out = dict(base)
    for key, value in extra.items():
        out[key] = merged(out.get(key, {}), value) if isinstance(value, dict) else value
    return out


OWN_SETTINGS = ('# 我的设置\nmodel = "gpt-test"\napproval_policy = "on-request"   # 每次都问\n\n'
                '[projects."/home/张 三/work"]\ntrust_level = "trusted"\n')


def situations(base_url):
    catalog = "/desktop/codex/models"
    accepted = provider("tavrine", base_url, base_url + catalog)
    refused = provider("other", "https://models.other.example/v1", "https://models.other.example/v1" + catalog)
    # (file name of its recording, title, setup mode, config.toml before, expected line, config.toml afterwards)
    return [
        ("standard-empty", "standard, empty config.toml", False, "", STANDARD_DONE, WRITTEN),
        ("standard-own", "standard, own settings", False, OWN_SETTINGS, STANDARD_DONE,
         merged(tomllib.loads(OWN_SETTINGS), WRITTEN)),
        ("setup-accepted", "setup, accepted provider", True, accepted, SETUP_DONE,
         merged(tomllib.loads(accepted), WRITTEN)),
        ("setup-refused", "setup, refused provider", True, refused, CATALOG_NOT_ENABLED, "unchanged"),
    ]


def comments(text):
    return [line.split("#", 1)[1].strip() for line in text.splitlines() if "#" in line]


def judge(expected_line, expected_after, before, status, out, err, data):
    """(works, what differs or a note): the run's outcome against a Codex that the program fully works with."""
    success = expected_line in (STANDARD_DONE, SETUP_DONE)
    outcome = (status, out, err)
    wanted = (0, expected_line, "") if success else (1, "", expected_line)
    problems, notes = [], []
    if outcome != wanted:
        problems.append("not what a fully working Codex gives")
    if expected_after == "unchanged":
        if data != before.encode():
            problems.append("config.toml changed")
    elif outcome == wanted:
        try:
            if tomllib.loads(data.decode("utf-8")) != expected_after:
                problems.append(f"config.toml holds {data.decode('utf-8', 'replace')!r}")
        except (UnicodeDecodeError, tomllib.TOMLDecodeError) as error:
            problems.append(f"config.toml does not read back: {error}")
        kept = comments(data.decode("utf-8", "replace"))
        if any(comment not in kept for comment in comments(before)):
            notes.append("the comments are gone")
    return not problems, problems + notes


def sample_installation(root, asar_maker, store_maker, env):
    """The app, its profile and a Codex home below root/张 三; the paths of the four operands' parts."""
    user = root / "张 三"
    asar = user / "app" / "resources" / "app.asar"
    profile = user / "AppData" / "Roaming" / "Codex"
    home = user / ".codex"
    asar.parent.mkdir(parents=True)
    home.mkdir()
    subprocess.run(["node", str(asar_maker), str(asar)], check=True, env=env, stdout=subprocess.DEVNULL)
    subprocess.run([str(store_maker), str(profile)], check=True, env=env, stdout=subprocess.DEVNULL)
    return user, asar, profile, home


def clean_environment(user):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("CODEX_", "OPENAI_")) and k.lower() not in ("http_proxy", "https_proxy", "all_proxy")}
    env.update(HOME=str(user), LANG="C.UTF-8", LC_ALL="C.UTF-8")
    return env


def first_line(text):
    return text.strip().splitlines()[0] if text.strip() else ""


def report(version, where, title, works, details, status, out, err, start, how=""):
    mark = "✔" if works else "✘"
    said = first_line(out) or first_line(err) or "(nothing)"
    start_text = f"{start:.2f} s" if start is not None else "no answer"
    extra = "; ".join(([how] if how else []) + details)
    say(f"{version:<9} {where:<7} {title:<28} {mark} {extra + ' ' if extra else ''}| exit {status}: {said} "
        f"| app-server start {start_text}")


def run_linux(version, codex, tools, record, scratch):
    failures = 0
    for slug, title, setup, before, line, after in situations(tools.base_url):
        root = Path(tempfile.mkdtemp(prefix=f"{version}-{slug}.", dir=scratch))
        env = clean_environment(root / "张 三")
        user, asar, profile, home = sample_installation(root, tools.asar_maker, tools.store_maker, env)
        (home / "config.toml").write_text(before, encoding="utf-8")
        log = root / "relay.jsonl"
        wrapper = asar.parent / "codex"
        wrapper.write_text("#!/bin/sh\nexec python3 " + " ".join(
            shlex.quote(str(part)) for part in (Path(__file__).resolve(), "relay", codex, log)) + ' "$@"\n')
        wrapper.chmod(0o755)
        arguments = (["--setup"] if setup else []) + [str(asar), str(profile), str(wrapper), str(home)]
        run = subprocess.run([str(tools.program), *arguments], env=env, stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=120)
        out, err = run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")
        data = (home / "config.toml").read_bytes()
        works, details = judge(line, after, before, run.returncode, out, err, data)
        notes = read_notes(log)
        start = next((n["t"] for n in notes if n["from"] == "codex" and member_span(n["line"], "method") is None
                      and (span := member_span(n["line"], "id")) and n["line"][span[0]:span[1]] == "1"), None)
        methods = [json.loads(n["line"]).get("method") for n in notes if n["from"] == "program" and is_request(n["line"])]
        how = ""
        if "config/batchWrite" in methods:
            how = "into the user layer"
        elif "config/value/write" in methods:
            how = "by file path"
        report(version, "linux", title, works, details, run.returncode, out, err, start, how)
        failures += not works
        if record:
            target = Path(record) / version / f"{slug}.txt"
            target.parent.mkdir(parents=True, exist_ok=True)
            placeholders = sorted({(str(user), "<home>"), (str(root), "<run>"), (str(codex.parent), "<codex>")},
                                  key=lambda pair: -len(pair[0]))
            target.write_text(fake_script(notes, placeholders), encoding="utf-8")
        shutil.rmtree(root, ignore_errors=True)
    return failures


# ---------------------------------------------------------------------------
# Windows, under wine

def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def handshake_time(wine, codex, home, env):
    """Seconds until codex.exe app-server answers "initialize", started from here under wine; None when it does not."""
    child_env = dict(env, CODEX_HOME=windows_path(home), HTTP_PROXY="http://127.0.0.1:1",
                     HTTPS_PROXY="http://127.0.0.1:1", ALL_PROXY="http://127.0.0.1:1")
    start = time.monotonic()
    child = subprocess.Popen([wine, str(codex), "app-server"], env=child_env, cwd=home, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    answered = None
    timer = threading.Timer(60, child.kill)
    timer.start()
    try:
        child.stdin.write(b'{"id":1,"method":"initialize","params":{"clientInfo":{"name":"tavrine_setup",'
                          b'"version":"1.1.0"}}}\n')
        child.stdin.flush()
        for raw in child.stdout:
            line = raw.decode("utf-8", "replace")
            span = member_span(line, "id")
            if span and line[span[0]:span[1]] == "1":
                answered = time.monotonic() - start
                break
    except OSError:
        pass
    finally:
        timer.cancel()
        try:
            child.stdin.close()
        except OSError:
            pass
        try:
            child.wait(timeout=20)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
    return answered


def prepare_wine(tools):
    prefix = cache_root() / "codex-versions" / "wineprefix"
    env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all")
    quiet = dict(env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    if not (prefix / "system.reg").exists():
        subprocess.run(["wineboot", "--init"], **quiet)
    dll = prefix / "drive_c" / "windows" / "system32" / "bcryptprimitives.dll"
    shutil.copyfile(tools.windows_dll, dll)
    subprocess.run(["wineserver", "-p", "60"], **quiet)
    subprocess.run(["wine", "cmd", "/c", "exit"], **quiet)
    return prefix


def run_windows(version, installed, tools, scratch):
    if not installed.windows.is_file():
        say(f"{version:<9} windows no Windows build: {installed.windows_missing.read_text().strip()}")
        return 0
    failures = 0
    for slug, title, setup, before, line, after in situations(tools.base_url):
        root = Path(tempfile.mkdtemp(prefix=f"{version}-{slug}-windows.", dir=scratch))
        env = clean_environment(root / "张 三")
        user, asar, profile, home = sample_installation(root, tools.asar_maker, tools.store_maker, env)
        env.update(WINEPREFIX=str(tools.wineprefix), WINEDEBUG="-all")
        (home / "config.toml").write_text(before, encoding="utf-8")
        codex = asar.parent / "codex.exe"
        try:
            os.link(installed.windows, codex)
        except OSError:
            shutil.copyfile(installed.windows, codex)
        probe = user / ".codex-probe"
        probe.mkdir()
        start = handshake_time("wine", codex, probe, env)
        arguments = (["--setup"] if setup else []) + [windows_path(p) for p in (asar, profile, codex, home)]
        run = subprocess.run(["wine", str(tools.windows_program), *arguments], env=env, stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=300)
        out, err = run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")
        data = (home / "config.toml").read_bytes()
        works, details = judge(line, after, before, run.returncode, out, err, data)
        report(version, "windows", title, works, details, run.returncode, out, err, start)
        failures += not works
        shutil.rmtree(root, ignore_errors=True)
    return failures


# ---------------------------------------------------------------------------
# Building

class Tools:
    pass


def cache_value(build, name):
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    raise SystemExit(f"check-codex-version: {build}/CMakeCache.txt has no {name}")


def build_tools(args):
    say("building the Linux program (scripts/install-deps.sh, scripts/install-peers.sh first)")
    subprocess.run([ROOT / "scripts" / "install-deps.sh"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([ROOT / "scripts" / "install-peers.sh"], check=True, stdout=subprocess.DEVNULL)
    build = Path(args.build_dir).resolve()
    if not (build / "CMakeCache.txt").exists():
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j", str(args.jobs), "--target", "tavrine-setup", "make_sample_store"],
                   check=True, stdout=subprocess.DEVNULL)
    tools = Tools()
    tools.program = build / "tavrine-setup"
    tools.store_maker = build / "tools" / "make_sample_store"
    tools.asar_maker = ROOT / "tools" / "make_sample_asar.js"
    tools.base_url = cache_value(build, "TAVRINE_BASE_URLS").split(";")[0]
    if args.windows:
        say("building the Windows program (scripts/build-windows.sh)")
        windows_build = Path(args.windows_build_dir).resolve()
        command = [ROOT / "scripts" / "build-windows.sh", "--build-dir", windows_build, "--jobs", str(args.jobs),
                   "--target", "tavrine-setup", "--target", "tavrine_test_bcryptprimitives"]
        if args.windows_deps:
            command += ["--deps", args.windows_deps]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        tools.windows_program = windows_build / "tavrine-setup.exe"
        tools.windows_dll = windows_build / "tests" / "wine_support" / "bcryptprimitives.dll"
        for name in ("TAVRINE_BASE_URLS", "TAVRINE_STATSIG_CLIENT_KEY"):
            if cache_value(windows_build, name) != cache_value(build, name):
                raise SystemExit(f"check-codex-version: the Linux and Windows builds differ in {name}")
        tools.wineprefix = prepare_wine(tools)
    return tools


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "relay":
        return relay(sys.argv[2], sys.argv[3], sys.argv[4:])
    parser = argparse.ArgumentParser(prog="scripts/check-codex-version.sh",
                                     description="Runs the program against released versions of the Codex CLI.")
    parser.add_argument("versions", nargs="+", metavar="VERSION")
    parser.add_argument("--windows", action="store_true", help="also run tavrine-setup.exe under wine")
    parser.add_argument("--record", metavar="DIR", help="write what each version answered into DIR/VERSION/")
    parser.add_argument("--jobs", type=int, default=1, help="parallel build jobs (default 1)")
    parser.add_argument("--build-dir", default=str(ROOT / "build"), help="the Linux build folder (default build)")
    parser.add_argument("--windows-build-dir", default=str(ROOT / "build-windows"),
                        help="the Windows build folder (default build-windows)")
    parser.add_argument("--windows-deps", help="the cross-built dependencies (default: those of the Windows build)")
    args = parser.parse_args()

    tools = build_tools(args)
    scratch = Path(tempfile.mkdtemp(prefix="check-codex-version."))
    failed = 0
    try:
        for version in args.versions:
            began = time.monotonic()
            try:
                installed = install(version, args.windows)
            except (InstallError, OSError, tarfile.TarError, json.JSONDecodeError) as error:
                say(f"{version:<9} not installed: {error}")
                failed += 1
                continue
            installing = time.monotonic() - began
            failed += run_linux(version, installed.linux, tools, args.record, scratch)
            if args.windows:
                failed += run_windows(version, installed, tools, scratch)
            say(f"{version:<9} took {time.monotonic() - began:.1f} s (installing {installing:.1f} s)")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        if args.windows:
            subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=str(tools.wineprefix)),
                           stderr=subprocess.DEVNULL)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
