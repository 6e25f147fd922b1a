"""An npm of the tests' own in place of the registry, for the release check's install step: it
answers `npm view WANTED --json` with the manifest that the test gives (without --json, with a
text as npm's own), `npm pack WANTED` with the
tarball that the test gives (copied into --pack-destination, else the working folder; ETARGET for a
manifest without one), nothing (exit 0, as npm's own) for a version of a package
that it knows but not of that version, E404 for anything else, and with a
file "offline" in its state folder as an unreachable registry. Every call is noted in calls.log,
and the npm cache it was given (--cache, or "none") in caches.log; it makes that cache's folder, as
npm does."""
import base64
import hashlib
import io
import json
import os
import tarfile
import textwrap
from pathlib import Path

SCRIPT = textwrap.dedent('''\
    #!/usr/bin/env python3
    import json, os, shutil, sys
    state = os.environ["FAKE_NPM_STATE"]
    with open(os.path.join(state, "calls.log"), "a") as log:
        log.write(" ".join(sys.argv[1:3]) + "\\n")
    with open(os.path.join(state, "caches.log"), "a") as log:
        log.write((sys.argv[sys.argv.index("--cache") + 1] if "--cache" in sys.argv else "none") + "\\n")
    if "--cache" in sys.argv:  # as npm's own, which keeps what it fetched there
        os.makedirs(os.path.join(sys.argv[sys.argv.index("--cache") + 1], "_cacache"), exist_ok=True)
    if os.path.exists(os.path.join(state, "offline")):
        sys.stderr.write("npm error code ENOTFOUND\\n"
                         "npm error network request failed, reason: getaddrinfo ENOTFOUND\\n")
        sys.exit(1)
    command, wanted = sys.argv[1], sys.argv[2]
    manifests = json.load(open(os.path.join(state, "manifests.json")))
    tarballs = json.load(open(os.path.join(state, "tarballs.json")))
    known = {name.rsplit("@", 1)[0] for name in manifests}
    if wanted not in manifests and command == "view" and wanted.rsplit("@", 1)[0] in known:
        sys.exit(0)  # npm view prints nothing for a version that the package does not have
    if wanted not in manifests:
        sys.stderr.write("npm error code E404\\n"
                         "npm error 404 Not Found - GET https://registry.npmjs.org/" + wanted + "\\n")
        sys.exit(1)
    if command == "view" and "--json" in sys.argv:
        print(json.dumps(manifests[wanted]))
    elif command == "view":
        print(wanted + " | no license | deps: none | versions: 1")
    elif command == "pack" and wanted not in tarballs:
        sys.stderr.write("npm error code ETARGET\\nnpm error notarget No tarball for " + wanted + "\\n")
        sys.exit(1)
    elif command == "pack":
        destination = sys.argv[sys.argv.index("--pack-destination") + 1] if "--pack-destination" in sys.argv else "."
        name = tarballs[wanted]
        shutil.copyfile(os.path.join(state, name), os.path.join(destination, name))
    ''')


def tarball(members):
    """A .tgz holding {member name: bytes, or None for a folder}."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz") as archive:
        for name, data in members.items():
            info = tarfile.TarInfo(name)
            info.mode = 0o755
            if data is None:
                info.type = tarfile.DIRTYPE
                archive.addfile(info)
                continue
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
    return out.getvalue()


def integrity(data):
    return "sha512-" + base64.b64encode(hashlib.sha512(data).digest()).decode()


def package(version, members):
    """(manifest, tarball bytes) of a package version whose tarball holds members."""
    data = tarball(members)
    return {"version": version, "dist": {"integrity": integrity(data)}}, data


def install(root, packages, extra_manifests=None):
    """The stand-in npm in root/bin (to put first on PATH) and its state in root/npm-state, serving
    packages {wanted: (manifest, tarball bytes)}, and manifests without a tarball; the environment
    entries that make the install step use it and a cache of its own (root/cache)."""
    state, bin_dir = Path(root) / "npm-state", Path(root) / "bin"
    state.mkdir(parents=True)
    bin_dir.mkdir(parents=True)
    (bin_dir / "npm").write_text(SCRIPT)
    (bin_dir / "npm").chmod(0o755)
    manifests, tarballs = dict(extra_manifests or {}), {}
    for k, (wanted, (manifest, data)) in enumerate(packages.items()):
        name = f"package-{k}.tgz"
        (state / name).write_bytes(data)
        manifests[wanted], tarballs[wanted] = manifest, name
    (state / "manifests.json").write_text(json.dumps(manifests))
    (state / "tarballs.json").write_text(json.dumps(tarballs))
    return state, {"TAVRINE_CACHE_DIR": str(Path(root) / "cache"), "FAKE_NPM_STATE": str(state),
                   "PATH": f"{bin_dir}{os.pathsep}{os.environ['PATH']}"}


def caches(state):
    log = Path(state) / "caches.log"
    return log.read_text().splitlines() if log.exists() else []


def calls(state):
    log = Path(state) / "calls.log"
    return log.read_text().splitlines() if log.exists() else []
