#!/usr/bin/env python3
"""Builds the release package for users: a zip holding tavrine-setup.exe, the
two launcher scripts with Chinese names, a read-me in Chinese and the notices
of the third-party software in the exe, and beside it a software bill of
materials.

Windows 11 with Smart App Control on runs no unsigned program from the
internet, and RSA is the one key type whose signatures it accepts on every
PC: a --sign certificate with another key type is refused before anything is
built, and an unsigned build says that such PCs will refuse it.

The result is DIR/tavrine-setup-windows-x64.zip (or -test.zip), beside it the
exe that the zip holds, the SPDX 2.3 bill of materials tavrine-setup.spdx.json
and SHA256SUMS for the three (sha256sum -c reads it); the read-me in the zip
names the exe's SHA-256. File names in the zip are UTF-8 and flagged as such,
as Windows' own zip support expects. THIRD-PARTY-NOTICES.txt in the zip and
the bill of materials name what the link put into the exe, from its linker
map (tavrine-setup.map beside the exe): scripts/release/notices.py.

An exe that imports a DLL which Windows does not ship
(scripts/release/windows-imports.sh), or that lacks ASLR or DEP
(scripts/release/windows-aslr-dep.sh), is refused.

Two runs from the same commit give the same bytes: every time that goes into
the exe, the zip and the bill of materials is SOURCE_DATE_EPOCH (default: the
commit's time), and no build path goes into the exe. A signed exe is the same
exe with a signature whose signing time is SOURCE_DATE_EPOCH too (unless a
timestamp server adds its own time); osslsigncode remove-signature gives back
the unsigned exe."""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import notices
import package_zip
import pe_checksum

ROOT = Path(__file__).resolve().parent.parent.parent
PLACEHOLDER_KEY = "client-TavrineSetupPlaceholderKey00000000000000000"
PLACEHOLDER_URLS = ("https://api.tavrine.example/v1", "https://gateway.tavrine.example/v1")
UNSIGNED_WARNING = (
    "warning: tavrine-setup.exe is not signed (no --sign): Windows 11 PCs with Smart App Control on will refuse "
    "to run it, and their users cannot allow it. A release for users should be signed with an RSA code-signing "
    "certificate from a certificate authority that Windows trusts (--sign).")
# Microsoft's "Sign your app for Smart App Control compliance" said until
# September 2026: "Smart App Control allows applications signed with RSA-based
# digital certificates to run on protected devices. It does not currently
# support elliptic-curve cryptography (ECC)." Its later text names ECC as
# supported without saying from which Windows update on, and users' PCs are not
# all up to date; RSA is accepted on all of them.
NOT_RSA = ("not RSA: Microsoft documented until September 2026 that Smart App Control \"does not currently "
           "support elliptic-curve cryptography (ECC)\" and accepts RSA-based certificates, so Windows 11 PCs "
           "that are not up to date may refuse this signature; sign with an RSA code-signing certificate")


class Refusal(Exception):
    pass


def note(text):
    print(f"package-release: {text}", file=sys.stderr, flush=True)


def indented(text):
    return "".join(f"  {line}\n" for line in text.splitlines())


def parse(argv):
    description, details = __doc__.split("\n\n", 1)
    parser = argparse.ArgumentParser(
        prog="package-release", description=description, epilog=details,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        usage="scripts/package-release.sh --client-key KEY --base-urls 'URL1;URL2' [options]\n"
              "       scripts/package-release.sh --test-package [options]")
    parser.add_argument("--client-key", metavar="KEY", default="",
                        help="the Codex app's feature-flag client key (client- and 43 letters or digits)")
    parser.add_argument("--base-urls", metavar="URLS", default="",
                        help="the two accepted base URLs of the model service, https://<host>/v1 each, "
                             "separated by ;")
    parser.add_argument("--test-package", action="store_true",
                        help="a package for tests: the placeholder settings are allowed and the zip is named "
                             "...-test.zip")
    parser.add_argument("--exe", metavar="FILE", help="(test packages only) package this tavrine-setup.exe "
                                                      "instead of building one")
    parser.add_argument("--build-dir", metavar="DIR", default=str(ROOT / "build-release"),
                        help="build folder of the release program (default: build-release)")
    parser.add_argument("--deps", metavar="DIR", default=str(ROOT / "build-windows" / "deps"),
                        help="folder of the cross-built dependencies (default: build-windows/deps, shared with "
                             "scripts/build-windows.sh)")
    parser.add_argument("--output", metavar="DIR", default=str(ROOT / "dist"),
                        help="where the zip goes (default: dist)")
    parser.add_argument("--jobs", metavar="N", type=int, default=2, help="parallel build jobs (default 2)")
    parser.add_argument("--sign", metavar="P12", help="sign tavrine-setup.exe (Authenticode, osslsigncode) with "
                                                      "the certificate and key in this PKCS#12 file")
    parser.add_argument("--sign-password-file", metavar="FILE",
                        help="the PKCS#12 file's password is this file's first line")
    parser.add_argument("--sign-password-env", metavar="VAR",
                        help="... or the value of the environment variable VAR")
    parser.add_argument("--timestamp-url", metavar="URL", help="an RFC 3161 timestamp server for the signature")
    return parser.parse_args(argv)


def check_settings(args):
    """A release never ships the placeholders that tests and the demo use; a
    test package gets them where none is given."""
    if args.test_package:
        args.client_key = args.client_key or PLACEHOLDER_KEY
        args.base_urls = args.base_urls or ";".join(PLACEHOLDER_URLS)
        return
    if args.exe:
        raise Refusal("--exe is for test packages only: a release program is built here with the given settings")
    if not args.client_key:
        raise Refusal("a release needs the app's client key (--client-key)")
    if not args.base_urls:
        raise Refusal("a release needs the model service's two base URLs (--base-urls 'URL1;URL2')")
    if args.client_key == PLACEHOLDER_KEY:
        raise Refusal("--client-key is the placeholder key; give the app's real key (or build a --test-package)")
    for url in args.base_urls.split(";"):
        if url in PLACEHOLDER_URLS:
            raise Refusal(f"--base-urls holds the placeholder {url}; give the real URLs (or build a --test-package)")


def certificate_key_type(p12, passin):
    """The key type of the certificate in a PKCS#12 file, read by openssl with
    the password from a file or a variable (-passin file: or env:, never
    pass:PASSWORD). A PKCS#12 file that Windows exported with the old RC2
    encryption needs OpenSSL 3's legacy provider."""
    if not shutil.which("openssl"):
        raise Refusal(f"signing needs openssl to read the certificate in {p12}")
    read = ["openssl", "pkcs12", "-in", p12, "-nokeys", "-clcerts", "-passin", passin]
    bags = subprocess.run(read, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if bags.returncode != 0:
        bags = subprocess.run(read[:2] + ["-legacy"] + read[2:], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        if bags.returncode != 0:
            sys.stderr.write(indented(bags.stdout))
            raise Refusal(f"cannot open {p12} (--sign) with the given password (wrong password, or not a PKCS#12 "
                          "file?)")
    certificate = re.search(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", bags.stdout, re.S)
    text = subprocess.run(["openssl", "x509", "-noout", "-text"], input=certificate.group(0) if certificate else "",
                          capture_output=True, text=True).stdout
    key_type = re.search(r"^ *Public Key Algorithm: *(.*)$", text, re.M)
    if not key_type:
        raise Refusal(f"{p12} (--sign) holds no certificate for its key")
    return key_type.group(1).strip()


def check_signing(args):
    """The signing options, and the certificate's key type, before anything is built.
    The password never goes on a command line (where other users could read it)
    nor into the output. Returns openssl's -passin for it."""
    if not args.sign:
        if args.sign_password_file or args.sign_password_env or args.timestamp_url:
            raise Refusal("--sign-password-file, --sign-password-env and --timestamp-url go with --sign")
        return
    if not os.path.isfile(args.sign):
        raise Refusal(f"{args.sign} (--sign) is not a file")
    if not shutil.which("osslsigncode"):
        raise Refusal("signing needs osslsigncode (apt-get install osslsigncode)")
    if args.sign_password_file and args.sign_password_env:
        raise Refusal("give the password by --sign-password-file or by --sign-password-env, not both")
    if args.sign_password_file and not os.path.isfile(args.sign_password_file):
        raise Refusal(f"{args.sign_password_file} (--sign-password-file) is not a file")
    if args.sign_password_env is not None:
        if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", args.sign_password_env):
            raise Refusal(f"--sign-password-env needs a variable name, got '{args.sign_password_env}'")
        if args.sign_password_env not in os.environ:
            raise Refusal(f"the environment variable {args.sign_password_env} (--sign-password-env) is not set")
    if args.sign_password_file:
        passin = f"file:{args.sign_password_file}"
    elif args.sign_password_env:
        passin = f"env:{args.sign_password_env}"
    else:
        passin = "pass:"  # no password: the empty one
    key_type = certificate_key_type(args.sign, passin)
    if key_type != "rsaEncryption":
        raise Refusal(f"the certificate in {args.sign} (--sign) has a key of type {key_type}, {NOT_RSA}")


def git(*arguments):
    done = subprocess.run(["git", "-C", str(ROOT), *arguments], capture_output=True, text=True)
    return done.stdout.strip() if done.returncode == 0 else None


def release_time():
    """SOURCE_DATE_EPOCH, by default the commit's time."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH") or git("log", "-1", "--format=%ct")
    if epoch is None:
        raise Refusal(f"SOURCE_DATE_EPOCH is not set and {ROOT} is not a git checkout; set it to the release's "
                      "time (seconds since 1970)")
    if not re.fullmatch(r"[0-9]+", epoch):
        raise Refusal(f"SOURCE_DATE_EPOCH must be seconds since 1970, got '{epoch}'")
    return int(epoch)


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"^project\(tavrine_setup VERSION ([0-9.]*) ", text, re.M)
    if not match or not match.group(1):
        raise Refusal(f"cannot read the version of project() in {ROOT}/CMakeLists.txt")
    return match.group(1)


def run_step(command, failure):
    """Runs a build step with its output on standard error."""
    if subprocess.run(command, stdout=sys.stderr).returncode != 0:
        raise Refusal(failure)


def build(args):
    """The release program, built with the settings; returns its path."""
    run_step([str(ROOT / "scripts" / "cross" / "windows-deps.sh"), "--deps", args.deps, "--jobs", str(args.jobs)],
             "the dependencies could not be built")
    deps = os.path.realpath(args.deps)
    note(f"configuring {args.build_dir}")
    run_step(["cmake", "-S", str(ROOT), "-B", args.build_dir,
              f"-DCMAKE_TOOLCHAIN_FILE={ROOT}/cmake/mingw-w64-x86_64.cmake", f"-DTAVRINE_WINDOWS_DEPS={deps}/prefix",
              "-DCMAKE_BUILD_TYPE=Release", "-DTAVRINE_BUILD_TESTS=OFF", "-DTAVRINE_BUILD_BENCHMARKS=OFF",
              f"-DTAVRINE_STATSIG_CLIENT_KEY={args.client_key}", f"-DTAVRINE_BASE_URLS={args.base_urls}"],
             f"configuring {args.build_dir} failed (are the settings well-formed?)")
    note("building tavrine-setup.exe")
    run_step(["cmake", "--build", args.build_dir, f"-j{args.jobs}", "--target", "tavrine-setup"], "the build failed")
    exe = os.path.join(args.build_dir, "tavrine-setup.exe")
    # The settings are compiled in as text: make sure this program carries them.
    data = Path(exe).read_bytes()
    for value in [args.client_key, *args.base_urls.split(";")]:
        if value and value.encode() not in data:
            raise Refusal(f"{exe} does not carry the setting {value}")
    return exe


def check_program(exe):
    """Only Windows' own DLLs may be named in the import table, and Windows
    must give the program ASLR and DEP."""
    for check in ("windows-imports.sh", "windows-aslr-dep.sh"):
        done = subprocess.run([str(ROOT / "scripts" / "release" / check), exe], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            raise Refusal(done.stdout.rstrip("\n"))


def sign(args, stage, unsigned, signed, epoch):
    """Authenticode signing, with the release's time as the signing time."""
    command = ["osslsigncode", "sign", "-pkcs12", args.sign, "-h", "sha256", "-n", "Tavrine Chinese Setup",
               "-time", str(epoch)]
    if args.sign_password_file:
        command += ["-readpass", args.sign_password_file]
    elif args.sign_password_env:
        password = os.path.join(stage, "password")
        with open(os.open(password, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as file:
            file.write(os.environ[args.sign_password_env])
        command += ["-readpass", password]
    if args.timestamp_url:
        command += ["-ts", args.timestamp_url]
    note(f"signing tavrine-setup.exe with {args.sign}"
         + (f" (timestamp: {args.timestamp_url})" if args.timestamp_url else ""))
    done = subprocess.run(command + ["-in", unsigned, "-out", signed], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if os.path.exists(os.path.join(stage, "password")):
        os.remove(os.path.join(stage, "password"))
    if done.returncode != 0:
        sys.stderr.write(indented(done.stdout))
        raise Refusal("signing failed (wrong password, or not a PKCS#12 file?)")


def stage_package(args, exe, stage, epoch, version, commit):
    """The exe that ships (stripped, with its PE checksum, signed when asked),
    its notices and bill of materials, in stage; returns the exe's SHA-256."""
    unsigned, shipped = os.path.join(stage, "unsigned.exe"), os.path.join(stage, "tavrine-setup.exe")
    if subprocess.run(["x86_64-w64-mingw32-strip", "-o", unsigned, exe]).returncode != 0:
        raise Refusal(f"cannot strip {exe}")
    # The PE checksum, as signing tools write it: removing a signature then gives
    # back this exe byte for byte.
    try:
        pe_checksum.write_checksum(unsigned)
    except (OSError, ValueError) as error:
        raise Refusal(f"cannot write the PE checksum of {exe}: {error}") from None
    if args.sign:
        sign(args, stage, unsigned, shipped, epoch)
    else:
        os.replace(unsigned, shipped)
    # The third-party notices and the bill of materials, of the exe that ships.
    map_path = os.path.splitext(exe)[0] + ".map"
    try:
        described = notices.write_notices(map_path, shipped, version, commit,
                                          os.path.join(stage, notices.NOTICES_NAME),
                                          os.path.join(stage, "tavrine-setup.spdx.json"), epoch)
    except (notices.Refusal, OSError) as error:
        raise Refusal(f"cannot write the third-party notices and the bill of materials: {error}") from None
    for info in described:
        print(f"{info.component.name} {info.version}: {info.component.licence}", file=sys.stderr)
    return notices.sha256(shipped)


def publish(output, stage, zip_path):
    """The exe and the bill of materials beside the zip, and the checksums of
    the three in sha256sum's own format."""
    for name in ("tavrine-setup.exe", "tavrine-setup.spdx.json"):
        target = os.path.join(output, name)
        shutil.copyfile(os.path.join(stage, name), target + ".tmp")
        os.chmod(target + ".tmp", 0o644)
        os.replace(target + ".tmp", target)
    sums = "".join(f"{notices.sha256(os.path.join(output, name))}  {name}\n"
                   for name in (os.path.basename(zip_path), "tavrine-setup.exe", "tavrine-setup.spdx.json"))
    with open(os.path.join(output, "SHA256SUMS.tmp"), "w") as file:
        file.write(sums)
    os.chmod(os.path.join(output, "SHA256SUMS.tmp"), 0o644)
    os.replace(os.path.join(output, "SHA256SUMS.tmp"), os.path.join(output, "SHA256SUMS"))
    return sums


def prepare(args):
    """Everything that is checked before anything is built, and the same
    surroundings for every run; returns (version, commit, epoch)."""
    check_settings(args)
    if args.exe and not os.path.isfile(args.exe):
        raise Refusal(f"{args.exe} is not a file")
    version = project_version()
    commit = git("rev-parse", "HEAD")
    if commit is None:
        raise Refusal(f"{ROOT} is not a git checkout: the bill of materials names the source commit")
    check_signing(args)

    # One time for everything the build and the zip record, and the same
    # surroundings for every run.
    epoch = release_time()
    if not args.test_package and git("status", "--porcelain", "--untracked-files=no"):
        note(f"warning: {ROOT} has uncommitted changes; this build is not the commit's, and others will not get "
             "the same bytes")
    os.environ.update(SOURCE_DATE_EPOCH=str(epoch), LC_ALL="C.UTF-8", TZ="UTC")
    os.umask(0o022)
    note(f"SOURCE_DATE_EPOCH={epoch} ({time.strftime('%Y-%m-%d %H:%M:%S UTC', time.gmtime(epoch))})")
    return version, commit, epoch


def package(args):
    version, commit, epoch = prepare(args)
    exe = args.exe or build(args)
    check_program(exe)
    # The linker's map tells what went into the exe.
    if not os.path.isfile(os.path.splitext(exe)[0] + ".map"):
        raise Refusal(f"{os.path.splitext(exe)[0]}.map, the linker's map of {exe}, is missing: the notices name "
                      "what the link used (build the exe with this project's CMake)")

    os.makedirs(args.output, exist_ok=True)
    output = os.path.realpath(args.output)
    zip_path = os.path.join(output, f"tavrine-setup-windows-x64{'-test' if args.test_package else ''}.zip")
    stage = tempfile.mkdtemp()  # private (0700): it may hold the signing password
    try:
        exe_sha256 = stage_package(args, exe, stage, epoch, version, commit)
        try:
            entries = package_zip.entries(str(ROOT / "release"), os.path.join(stage, "tavrine-setup.exe"),
                                          exe_sha256, os.path.join(stage, notices.NOTICES_NAME))
            package_zip.write(zip_path, entries, epoch)
        except (package_zip.Refusal, OSError) as error:
            raise Refusal(f"writing {zip_path} failed: {error}") from None
        sums = publish(output, stage, zip_path)
    finally:
        shutil.rmtree(stage, ignore_errors=True)
    note(f"wrote {zip_path}, {output}/tavrine-setup.exe, {output}/tavrine-setup.spdx.json and {output}/SHA256SUMS:")
    sys.stderr.write(indented(sums))
    if not args.sign:
        note(UNSIGNED_WARNING)
    print(zip_path)


def stop(signum, _frame):
    sys.exit(128 + signum)  # the staging folder goes on the way out


def main(argv=None):
    args = parse(argv)
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop)
    try:
        package(args)
    except Refusal as error:
        sys.exit(f"package-release: error: {error}")
    except KeyboardInterrupt:
        sys.exit(130)
    return 0


if __name__ == "__main__":
    sys.exit(main())
