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
import subprocess
import sys
import unittest
import zipfile

import wine_prefix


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


ARGS = None


def read(path):
    with open(path, "rb") as file:
        return file.read()


class SignedPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(ARGS.work, ignore_errors=True)
        cls.pki = os.path.join(ARGS.work, "pki")
        make_pki(cls.pki)
        cls.p12 = os.path.join(cls.pki, "signer.p12")
        # osslsigncode as the script calls it, through a wrapper that records its
        # command lines; a private TMPDIR shows any file left behind.
        wrapper_dir = os.path.join(ARGS.work, "bin")
        os.makedirs(wrapper_dir)
        cls.calls = os.path.join(ARGS.work, "osslsigncode-calls")
        wrapper = os.path.join(wrapper_dir, "osslsigncode")
        with open(wrapper, "w") as file:
            file.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >>"{cls.calls}"\nexec {shutil.which("osslsigncode")} "$@"\n')
        os.chmod(wrapper, 0o755)
        cls.temporary = os.path.join(ARGS.work, "tmp")
        os.makedirs(cls.temporary)
        cls.env = dict(os.environ, PATH=wrapper_dir + os.pathsep + os.environ["PATH"], TMPDIR=cls.temporary)
        cls.env.pop("TAVRINE_TEST_P12_PASSWORD", None)
        cls.outputs, cls.left_behind = [], {}
        cls.unsigned, cls.unsigned_dir = cls.package("unsigned")
        cls.by_file, cls.file_dir = cls.package("signed-file", "--sign", cls.p12,
                                                "--sign-password-file", os.path.join(cls.pki, "password"))
        cls.by_env, cls.env_dir = cls.package("signed-env", "--sign", cls.p12,
                                              "--sign-password-env", "TAVRINE_TEST_P12_PASSWORD", password_env=PASSWORD)
        for name, done in (("unsigned", cls.unsigned), ("signed-file", cls.by_file), ("signed-env", cls.by_env)):
            if done.returncode != 0:
                raise AssertionError(f"the {name} package is not built: {done.stderr}")
        cls.unsigned_exe = os.path.join(cls.unsigned_dir, "tavrine-setup.exe")
        cls.signed_exe = os.path.join(cls.file_dir, "tavrine-setup.exe")

    @classmethod
    def package(cls, name, *options, password_env=None):
        run_env = dict(cls.env)
        if password_env is not None:
            run_env["TAVRINE_TEST_P12_PASSWORD"] = password_env
        done = run("bash", os.path.join(ARGS.root, "scripts", "package-release.sh"), "--test-package",
                   "--exe", ARGS.program, "--output", os.path.join(ARGS.work, name), *options, env=run_env)
        cls.outputs.append(done.stdout + done.stderr)
        cls.left_behind[name] = os.listdir(cls.temporary)
        return done, os.path.join(ARGS.work, name)

    def test_only_the_unsigned_package_warns_of_smart_app_control(self):
        self.assertIn(UNSIGNED_WARNING, self.unsigned.stderr.splitlines())
        for name, done in (("signed-file", self.by_file), ("signed-env", self.by_env)):
            with self.subTest(package=name):
                self.assertNotIn("Smart App Control", done.stderr)

    def test_an_elliptic_curve_key_is_refused_before_anything_is_signed_or_written(self):
        with open(self.calls) as calls:
            calls_before = calls.read()
        ecc, ecc_dir = self.package("ecc", "--sign", os.path.join(self.pki, "signer-ec.p12"),
                                    "--sign-password-file", os.path.join(self.pki, "password"))
        self.assertNotEqual(ecc.returncode, 0, ecc.stderr)
        self.assertIn(f"package-release: error: the certificate in {self.pki}/signer-ec.p12 (--sign) {NOT_RSA}",
                      ecc.stderr.splitlines())
        self.assertEqual(os.listdir(ecc_dir) if os.path.exists(ecc_dir) else [], [], "nothing is written")
        with open(self.calls) as calls:
            self.assertEqual(calls.read(), calls_before, "a refused key never reaches osslsigncode")

    def test_checksums_beside_and_in_the_zip_name_the_exe_that_ships(self):
        for folder in (self.unsigned_dir, self.file_dir, self.env_dir):
            with self.subTest(package=os.path.basename(folder)):
                zip_path = os.path.join(folder, "tavrine-setup-windows-x64-test.zip")
                exe = os.path.join(folder, "tavrine-setup.exe")
                checked = run("sha256sum", "-c", "SHA256SUMS", cwd=folder)
                self.assertEqual((checked.returncode, checked.stdout.count(": OK")), (0, 3),
                                 "SHA256SUMS names the zip, the exe and the bill of materials and passes "
                                 f"sha256sum -c: {checked.stdout}{checked.stderr}")
                # The bill of materials names the exe that ships: the signed one when signed.
                with open(os.path.join(folder, "tavrine-setup.spdx.json"), encoding="utf-8") as sbom:
                    program = [p for p in json.load(sbom)["packages"] if p["name"] == "tavrine-setup"]
                self.assertEqual([p["checksums"] for p in program],
                                 [[{"algorithm": "SHA256", "checksumValue": sha256(exe)}]])
                with zipfile.ZipFile(zip_path) as archive:
                    self.assertTrue(archive.read("tavrine-setup.exe") == read(exe), "the zip holds the exe beside it")
                    readme = archive.read(README).decode("utf-8-sig")
                self.assertIn(sha256(exe), readme, "the read-me names the exe's SHA-256")
                self.assertNotIn("@EXE_SHA256@", readme)
                with open(os.path.join(folder, "SHA256SUMS")) as sums:
                    self.assertIn(f"{sha256(zip_path)}  tavrine-setup-windows-x64-test.zip", sums.read())

    def test_the_signature_verifies_against_its_ca_only_and_removing_it_gives_back_the_unsigned_exe(self):
        self.assertTrue(read(self.signed_exe) != read(self.unsigned_exe),
                        "the signed exe differs from the unsigned one")
        # The signing time is the release's time, so a password from the environment signs the same bytes.
        self.assertEqual(sha256(self.signed_exe), sha256(os.path.join(self.env_dir, "tavrine-setup.exe")),
                         "signing with the password from a file or from the environment gives the same exe")
        verified = run("osslsigncode", "verify", "-CAfile", os.path.join(self.pki, "ca.pem"), "-in", self.signed_exe)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertIn("Signature verification: ok", verified.stdout)
        foreign = run("osslsigncode", "verify", "-CAfile", os.path.join(self.pki, "other-ca.pem"), "-in",
                      self.signed_exe)
        self.assertNotEqual(foreign.returncode, 0, f"verified against another CA: {foreign.stdout}")
        unsigned = run("osslsigncode", "verify", "-CAfile", os.path.join(self.pki, "ca.pem"), "-in", self.unsigned_exe)
        self.assertNotEqual(unsigned.returncode, 0, f"the unsigned exe carries a signature: {unsigned.stdout}")
        removed = os.path.join(ARGS.work, "removed.exe")
        stripped = run("osslsigncode", "remove-signature", "-in", self.signed_exe, "-out", removed)
        self.assertEqual(stripped.returncode, 0, stripped.stdout + stripped.stderr)
        self.assertTrue(read(removed) == read(self.unsigned_exe),
                        "removing the signature gives back the unsigned exe byte for byte")

    def test_a_wrong_password_or_an_unreachable_timestamp_server_stops_the_package(self):
        wrong, wrong_dir = self.package("wrong-password", "--sign", self.p12, "--sign-password-env",
                                        "TAVRINE_TEST_P12_PASSWORD", password_env="not the password")
        self.assertNotEqual(wrong.returncode, 0, wrong.stderr)
        self.assertIn(f"package-release: error: cannot open {self.p12} (--sign) with the given password "
                      "(wrong password, or not a PKCS#12 file?)", wrong.stderr.splitlines())
        stamped, stamped_dir = self.package("timestamp", "--sign", self.p12, "--sign-password-env",
                                            "TAVRINE_TEST_P12_PASSWORD", "--timestamp-url", "http://127.0.0.1:1/",
                                            password_env=PASSWORD)
        self.assertNotEqual(stamped.returncode, 0, stamped.stderr)
        self.assertIn("package-release: error: signing failed", stamped.stderr)
        for folder in (wrong_dir, stamped_dir):
            self.assertFalse(os.path.exists(os.path.join(folder, "tavrine-setup-windows-x64-test.zip")),
                             f"{folder}: a zip")
        with open(self.calls) as calls:
            self.assertTrue(any("-ts http://127.0.0.1:1/" in line for line in calls),
                            "the timestamp URL reaches osslsigncode")

    def test_nothing_is_left_in_tmpdir_and_the_password_is_never_shown(self):
        # After the other tests' packages too, when the whole class runs.
        for name, left in self.left_behind.items():
            with self.subTest(package=name):
                self.assertEqual(left, [], "left in TMPDIR")
        self.assertFalse(any(PASSWORD in output for output in self.outputs), "the password is printed")
        with open(self.calls) as calls:
            self.assertFalse(any(PASSWORD in line for line in calls), "the password is on osslsigncode's command line")

    def test_the_signed_program_runs_under_wine_as_the_unsigned_one(self):
        wine_env = {k: v for k, v in os.environ.items() if not k.startswith("CODEX_")}
        wine_env.update(WINEPREFIX=os.path.join(ARGS.work, "wineprefix"), WINEDEBUG="-all")
        with wine_prefix.own_server(wine_env["WINEPREFIX"]):
            wine_prefix.start(wine_env["WINEPREFIX"], ARGS.wine, wine_env)
            runs = [subprocess.run([ARGS.wine, exe, "--setup", "one operand"], env=wine_env, capture_output=True,
                                   stdin=subprocess.DEVNULL, timeout=600)
                    for exe in (self.unsigned_exe, self.signed_exe)]
        seen = [(r.returncode, r.stdout, r.stderr) for r in runs]
        self.assertTrue(runs[0].stdout + runs[0].stderr, f"the unsigned exe says something: {seen}")
        self.assertEqual(seen[1], seen[0], "the signed exe runs as the unsigned one")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("root", "work", "program", "wine"):
        parser.add_argument("--" + option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
