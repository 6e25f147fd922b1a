#!/usr/bin/env python3
"""Signing and checksums of the release package: scripts/package-release.sh
signs tavrine-setup.exe with a throwaway code-signing certificate made here by
openssl; osslsigncode verifies it against this test's own CA (and refuses it
against another CA), the signed program runs under wine as the unsigned one
does, and removing the signature gives back the unsigned exe byte for byte.
SHA256SUMS beside the zip passes sha256sum -c, and the zip's read-me and the
bill of materials name the SHA-256 of the exe that the zip holds. The password, given by a file or by
the environment, never reaches a command line, the output or a left-over file.

Smart App Control accepts RSA signatures on every PC: a certificate with an
elliptic-curve key (issued by the same RSA CA, so that the chain holds an RSA
certificate) is refused with the reason before anything is signed or written,
and an unsigned package says that PCs with Smart App Control on will refuse
it, which a signed one does not."""
import argparse
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import exit_code, expect, failures  # noqa: E402
import wine_prefix  # noqa: E402


PASSWORD = "p12 pass: Tavrine-throwaway-9f3c"
README = "使用说明.txt"
UNSIGNED_WARNING = ("package-release: warning: tavrine-setup.exe is not signed (no --sign): Windows 11 PCs with "
                    "Smart App Control on will refuse to run it, and their users cannot allow it. A release for "
                    "users should be signed with an RSA code-signing certificate from a certificate authority "
                    "that Windows trusts (--sign).")
NOT_RSA = ("has a key of type id-ecPublicKey, not RSA: Microsoft documented until September 2026 that Smart App "
           "Control \"does not currently support elliptic-curve cryptography (ECC)\" and accepts RSA-based "
           "certificates, so Windows 11 PCs that are not up to date may refuse this signature; sign with an RSA "
           "code-signing certificate")
def sha256(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def run(*command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def make_pki(folder):
    """A CA and code-signing certificates issued by it, each in a PKCS#12 file
    with the CA: signer.p12 with an RSA key, signer-ec.p12 with a P-256 key."""
    os.makedirs(folder)
    def openssl(*options):
        done = run("openssl", *options, cwd=folder)
        if done.returncode != 0:
            sys.exit(f"openssl {options[0]} failed: {done.stderr}")
    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{ca}.key", "-out", f"{ca}.pem",
                "-days", "30", "-subj", f"/CN=Throwaway {ca}", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    with open(os.path.join(folder, "signer.ext"), "w") as ext:
        ext.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
    with open(os.path.join(folder, "password"), "w") as file:
        file.write(PASSWORD + "\n")  # as a maker writes it: one line
    for signer, key in (("signer", ("-newkey", "rsa:2048")),
                        ("signer-ec", ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"))):
        openssl("req", *key, "-nodes", "-keyout", f"{signer}.key", "-out", f"{signer}.csr",
                "-subj", f"/CN=Throwaway code signer {signer}")
        openssl("x509", "-req", "-in", f"{signer}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", f"{signer}.pem", "-days", "30", "-extfile", "signer.ext")
        openssl("pkcs12", "-export", "-inkey", f"{signer}.key", "-in", f"{signer}.pem", "-certfile", "ca.pem",
                "-out", f"{signer}.p12", "-passout", "file:password")


def main():
    parser = argparse.ArgumentParser()
    for option in ("root", "work", "program", "wine"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    pki = os.path.join(args.work, "pki")
    make_pki(pki)
    p12 = os.path.join(pki, "signer.p12")

    # osslsigncode as the script calls it, through a wrapper that records its
    # command lines; a private TMPDIR shows any file left behind.
    wrapper_dir = os.path.join(args.work, "bin")
    os.makedirs(wrapper_dir)
    calls = os.path.join(args.work, "osslsigncode-calls")
    wrapper = os.path.join(wrapper_dir, "osslsigncode")
    with open(wrapper, "w") as file:
        file.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >>"{calls}"\nexec {shutil.which("osslsigncode")} "$@"\n')
    os.chmod(wrapper, 0o755)
    temporary = os.path.join(args.work, "tmp")
    os.makedirs(temporary)
    env = dict(os.environ, PATH=wrapper_dir + os.pathsep + os.environ["PATH"], TMPDIR=temporary)
    env.pop("TAVRINE_TEST_P12_PASSWORD", None)
    outputs = []

    def package(name, *options, password_env=None):
        run_env = dict(env)
        if password_env is not None:
            run_env["TAVRINE_TEST_P12_PASSWORD"] = password_env
        done = run("bash", os.path.join(args.root, "scripts", "package-release.sh"), "--test-package",
                   "--exe", args.program, "--output", os.path.join(args.work, name), *options, env=run_env)
        outputs.append(done.stdout + done.stderr)
        expect(os.listdir(temporary) == [], f"{name}: nothing is left in TMPDIR: {os.listdir(temporary)}")
        return done, os.path.join(args.work, name)

    unsigned, unsigned_dir = package("unsigned")
    by_file, file_dir = package("signed-file", "--sign", p12, "--sign-password-file", os.path.join(pki, "password"))
    by_env, env_dir = package("signed-env", "--sign", p12, "--sign-password-env", "TAVRINE_TEST_P12_PASSWORD",
                              password_env=PASSWORD)
    for name, done in (("unsigned", unsigned), ("signed-file", by_file), ("signed-env", by_env)):
        expect(done.returncode == 0, f"{name} package is built: {done.stderr}")
    if failures:
        return 1

    # Only the unsigned package warns of Smart App Control.
    expect(UNSIGNED_WARNING in unsigned.stderr.splitlines(),
           f"the unsigned package says that Smart App Control will refuse it: {unsigned.stderr}")
    for name, done in (("signed-file", by_file), ("signed-env", by_env)):
        expect("Smart App Control" not in done.stderr, f"{name}: a signed package gives no such warning: {done.stderr}")

    # An elliptic-curve key: refused with the reason, before osslsigncode runs
    # or anything reaches the output folder.
    calls_before = open(calls).read()
    ecc, ecc_dir = package("ecc", "--sign", os.path.join(pki, "signer-ec.p12"),
                           "--sign-password-file", os.path.join(pki, "password"))
    expect(ecc.returncode != 0 and f"package-release: error: the certificate in {pki}/signer-ec.p12 (--sign) {NOT_RSA}"
           in ecc.stderr.splitlines(), f"a certificate with an EC key is refused, and why: {ecc.returncode} {ecc.stderr}")
    expect(not os.path.exists(ecc_dir) or os.listdir(ecc_dir) == [],
           f"nothing is written for a refused key: {os.listdir(ecc_dir) if os.path.exists(ecc_dir) else ''}")
    expect(open(calls).read() == calls_before, "a refused key never reaches osslsigncode")

    for folder in (unsigned_dir, file_dir, env_dir):
        zip_path = os.path.join(folder, "tavrine-setup-windows-x64-test.zip")
        exe = os.path.join(folder, "tavrine-setup.exe")
        checked = run("sha256sum", "-c", "SHA256SUMS", cwd=folder)
        expect(checked.returncode == 0 and checked.stdout.count(": OK") == 3,
               f"{folder}: SHA256SUMS names the zip, the exe and the bill of materials and passes sha256sum -c: "
               f"{checked.stdout}{checked.stderr}")
        # The bill of materials names the exe that ships: the signed one when signed.
        sbom = json.load(open(os.path.join(folder, "tavrine-setup.spdx.json"), encoding="utf-8"))
        program = [p for p in sbom["packages"] if p["name"] == "tavrine-setup"]
        expect(program and program[0]["checksums"] == [{"algorithm": "SHA256", "checksumValue": sha256(exe)}],
               f"{folder}: the bill of materials names the SHA-256 of the exe beside it")
        with zipfile.ZipFile(zip_path) as archive:
            expect(archive.read("tavrine-setup.exe") == open(exe, "rb").read(), f"{folder}: the zip holds the exe beside it")
            readme = archive.read(README).decode("utf-8-sig")
        expect(sha256(exe) in readme and "@EXE_SHA256@" not in readme, f"{folder}: the read-me names the exe's SHA-256")
        expect(f"{sha256(zip_path)}  tavrine-setup-windows-x64-test.zip" in open(os.path.join(folder, "SHA256SUMS")).read(),
               f"{folder}: SHA256SUMS names the zip's SHA-256")

    unsigned_exe = os.path.join(unsigned_dir, "tavrine-setup.exe")
    signed_exe = os.path.join(file_dir, "tavrine-setup.exe")
    expect(open(signed_exe, "rb").read() != open(unsigned_exe, "rb").read(), "the signed exe differs from the unsigned one")
    # The signing time is the release's time, so a password from the environment signs the same bytes.
    expect(sha256(signed_exe) == sha256(os.path.join(env_dir, "tavrine-setup.exe")),
           "signing with the password from a file or from the environment gives the same exe")

    verified = run("osslsigncode", "verify", "-CAfile", os.path.join(pki, "ca.pem"), "-in", signed_exe)
    expect(verified.returncode == 0 and "Signature verification: ok" in verified.stdout,
           f"osslsigncode verify accepts the signature against the test CA: {verified.stdout}{verified.stderr}")
    foreign = run("osslsigncode", "verify", "-CAfile", os.path.join(pki, "other-ca.pem"), "-in", signed_exe)
    expect(foreign.returncode != 0, "osslsigncode verify refuses the signature against another CA")
    unsigned_check = run("osslsigncode", "verify", "-CAfile", os.path.join(pki, "ca.pem"), "-in", unsigned_exe)
    expect(unsigned_check.returncode != 0, "the unsigned exe carries no signature")
    removed = os.path.join(args.work, "removed.exe")
    stripped = run("osslsigncode", "remove-signature", "-in", signed_exe, "-out", removed)
    expect(stripped.returncode == 0 and open(removed, "rb").read() == open(unsigned_exe, "rb").read(),
           "removing the signature gives back the unsigned exe byte for byte")

    # Wrong password; unreachable timestamp server: refused, no zip, nothing left behind.
    wrong, wrong_dir = package("wrong-password", "--sign", p12, "--sign-password-env", "TAVRINE_TEST_P12_PASSWORD",
                               password_env="not the password")
    expect(wrong.returncode != 0 and f"package-release: error: cannot open {p12} (--sign) with the given password "
           "(wrong password, or not a PKCS#12 file?)" in wrong.stderr.splitlines(),
           f"a wrong password stops the package: {wrong.returncode} {wrong.stderr}")
    stamped, stamped_dir = package("timestamp", "--sign", p12, "--sign-password-env", "TAVRINE_TEST_P12_PASSWORD",
                                   "--timestamp-url", "http://127.0.0.1:1/", password_env=PASSWORD)
    expect(stamped.returncode != 0 and "package-release: error: signing failed" in stamped.stderr,
           f"an unreachable timestamp server stops the package: {stamped.returncode} {stamped.stderr}")
    for folder in (wrong_dir, stamped_dir):
        expect(not os.path.exists(os.path.join(folder, "tavrine-setup-windows-x64-test.zip")), f"{folder}: no zip")
    expect(any("-ts http://127.0.0.1:1/" in line for line in open(calls)), "the timestamp URL reaches osslsigncode")

    expect(all(PASSWORD not in output for output in outputs), "the password is never printed")
    expect(all(PASSWORD not in line for line in open(calls)), "the password is never on osslsigncode's command line")

    # The signed program runs under wine exactly as the unsigned one does.
    wine_env = {k: v for k, v in os.environ.items() if not k.startswith("CODEX_")}
    wine_env.update(WINEPREFIX=os.path.join(args.work, "wineprefix"), WINEDEBUG="-all")
    with wine_prefix.own_server(wine_env["WINEPREFIX"]):
        subprocess.run(["wineboot", "--init"], env=wine_env, capture_output=True, stdin=subprocess.DEVNULL, timeout=600)
        # The new prefix's own start, which may end processes, is over first.
        subprocess.run(["wineserver", "-w"], env=wine_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=600)
        runs = [subprocess.run([args.wine, exe, "--setup", "one operand"], env=wine_env, capture_output=True,
                               stdin=subprocess.DEVNULL, timeout=600) for exe in (unsigned_exe, signed_exe)]
    expect(runs[1].returncode == runs[0].returncode and runs[1].stdout == runs[0].stdout
           and runs[1].stderr == runs[0].stderr and runs[0].stdout + runs[0].stderr,
           f"the signed exe runs as the unsigned one: {[(r.returncode, r.stdout, r.stderr) for r in runs]}")
    return exit_code()


if __name__ == "__main__":
    sys.exit(main())
