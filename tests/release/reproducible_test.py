#!/usr/bin/env python3
"""Two release builds of one commit give the same bytes: scripts/package-release.sh
builds tavrine-setup.exe twice from scratch, in different folders (one with
Chinese characters in its path), at different times, with different TMPDIR,
umask and locale, and the exe, the zip (with its third-party notices), the
bill of materials and SHA256SUMS come out byte-identical.
Both builds share one folder of cross-built dependencies, whose libraries are
checked separately for build paths. The exe's link time and the zip's entry
times and the bill of materials' creation time are the commit's time, and no
build path, home, user or host name is in the exe, nor a build path in the
notices or the bill of materials."""
import argparse
import datetime
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import exit_code, expect  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    for option in ("root", "work", "deps"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    commit_time = int(subprocess.run(["git", "-C", args.root, "log", "-1", "--format=%ct"],
                                     capture_output=True, text=True, check=True).stdout)
    builds = [
        (os.path.join(args.work, "first"), "022", {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "TZ": "UTC"}),
        (os.path.join(args.work, "第二 build"), "077", {"LANG": "POSIX", "LC_ALL": "POSIX", "TZ": "Asia/Shanghai"}),
    ]
    results = []
    for folder, umask, locale in builds:
        temporary = os.path.join(folder, "tmp")
        os.makedirs(temporary)
        env = {k: v for k, v in os.environ.items() if k not in ("SOURCE_DATE_EPOCH", "LANGUAGE") and not k.startswith("LC_")}
        env.update(locale, TMPDIR=temporary)
        done = subprocess.run(["bash", "-c", f'umask {umask} && exec "$0" "$@"',
                               os.path.join(args.root, "scripts", "package-release.sh"), "--test-package",
                               "--build-dir", os.path.join(folder, "build"), "--deps", args.deps,
                               "--output", os.path.join(folder, "dist")], env=env, capture_output=True, text=True)
        expect(done.returncode == 0, f"the build in {folder} succeeds: {done.stderr[-3000:]}")
        if done.returncode != 0:
            return 1
        expect("tavrine-setup.exe" in done.stderr and "SHA256SUMS" in done.stderr, "the script prints the SHA-256 sums")
        results.append(os.path.join(folder, "dist"))

    for name in ("tavrine-setup.exe", "tavrine-setup-windows-x64-test.zip", "tavrine-setup.spdx.json", "SHA256SUMS"):
        first, second = (open(os.path.join(dist, name), "rb").read() for dist in results)
        expect(first == second, f"{name} is byte-identical in both builds")
    notices = []
    for dist in results:
        with zipfile.ZipFile(os.path.join(dist, "tavrine-setup-windows-x64-test.zip")) as archive:
            notices.append(archive.read("THIRD-PARTY-NOTICES.txt") if "THIRD-PARTY-NOTICES.txt" in archive.namelist() else b"")
    expect(notices[0] and notices[0] == notices[1], "THIRD-PARTY-NOTICES.txt is byte-identical in both builds")
    sbom_bytes = open(os.path.join(results[0], "tavrine-setup.spdx.json"), "rb").read()
    created = json.loads(sbom_bytes)["creationInfo"]["created"]
    expect(created == datetime.datetime.fromtimestamp(commit_time, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
           f"the bill of materials is created at the commit's time: {created}")

    exe = open(os.path.join(results[0], "tavrine-setup.exe"), "rb").read()
    pe = struct.unpack_from("<I", exe, 0x3C)[0]
    expect(struct.unpack_from("<I", exe, pe + 8)[0] == commit_time, "the PE header's time is the commit's time")
    # Zip times count seconds in twos.
    commit_date = datetime.datetime.fromtimestamp(commit_time - commit_time % 2, datetime.timezone.utc).timetuple()[:6]
    with zipfile.ZipFile(os.path.join(results[0], "tavrine-setup-windows-x64-test.zip")) as archive:
        for info in archive.infolist():
            expect(info.date_time == commit_date, f"{info.filename} carries the commit's time: {info.date_time}")

    # What must not be in the program; names shorter than 4 characters would match by chance.
    leaks = [args.root, args.work, args.deps, os.path.realpath(args.deps), os.path.expanduser("~")]
    leaks += [name for name in (os.environ.get("USER"), os.environ.get("LOGNAME"), socket.gethostname())
              if name and len(name) >= 4]
    for text in leaks:
        expect(text.encode() not in exe, f"the exe holds no {text!r}")
    # The notices and the bill of materials quote licence texts, where short names may occur.
    for text in leaks[:4]:
        for name, data in (("notices", notices[0]), ("bill of materials", sbom_bytes)):
            expect(text.encode() not in data, f"the {name} holds no {text!r}")
    deps = os.path.realpath(args.deps)
    for library in ("libleveldb.a", "libsnappy.a"):
        data = open(os.path.join(deps, "prefix", "lib", library), "rb").read()
        expect(deps.encode() not in data, f"{library} holds no path of its build folder")
    return exit_code()


if __name__ == "__main__":
    sys.exit(main())
