#!/usr/bin/env bash
# Builds the release package for users: a zip holding tavrine-setup.exe, the
# two launcher scripts with Chinese names, a read-me in Chinese and the notices
# of the third-party software in the exe, and beside it a software bill of
# materials.
#
#   scripts/package-release.sh --client-key KEY --base-urls 'URL1;URL2' [options]
#   scripts/package-release.sh --test-package [options]
#
#   --client-key KEY   the Codex app's feature-flag client key (client- and 43
#                      letters or digits)
#   --base-urls URLS   the two accepted base URLs of the model service,
#                      https://<host>/v1 each, separated by ;
#   --test-package     a package for tests: the placeholder settings are allowed
#                      and the zip is named ...-test.zip
#   --exe FILE         (test packages only) package this tavrine-setup.exe
#                      instead of building one
#   --build-dir DIR    build folder of the release program (default: build-release)
#   --deps DIR         folder of the cross-built dependencies (default:
#                      build-windows/deps, shared with scripts/build-windows.sh)
#   --output DIR       where the zip goes (default: dist)
#   --jobs N           parallel build jobs (default 2)
#   --sign P12         sign tavrine-setup.exe (Authenticode, osslsigncode) with
#                      the certificate and key in this PKCS#12 file
#   --sign-password-file FILE   the PKCS#12 file's password is this file's
#                      first line
#   --sign-password-env VAR     ... or the value of the environment variable VAR
#   --timestamp-url URL         an RFC 3161 timestamp server for the signature
#
# Windows 11 with Smart App Control on runs no unsigned program from the
# internet, and RSA is the one key type whose signatures it accepts on every
# PC: a --sign certificate with another key type is refused before anything is
# built, and an unsigned build says that such PCs will refuse it.
#
# The result is DIR/tavrine-setup-windows-x64.zip (or -test.zip), beside it the
# exe that the zip holds, the SPDX 2.3 bill of materials tavrine-setup.spdx.json
# and SHA256SUMS for the three (sha256sum -c reads it); the read-me in the zip
# names the exe's SHA-256. File names in the zip are UTF-8 and flagged as such,
# as Windows' own zip support expects. THIRD-PARTY-NOTICES.txt in the zip and
# the bill of materials name what the link put into the exe, from its linker
# map (tavrine-setup.map beside the exe): scripts/release/notices.py.
#
# An exe that imports a DLL which Windows does not ship, or that lacks ASLR or
# DEP (scripts/release/windows-aslr-dep.sh), is refused.
#
# Two runs from the same commit give the same bytes: every time that goes into
# the exe, the zip and the bill of materials is SOURCE_DATE_EPOCH (default: the
# commit's time), and no build path goes into the exe. A signed exe is the same exe with a signature
# whose signing time is SOURCE_DATE_EPOCH too (unless a timestamp server adds
# its own time); osslsigncode remove-signature gives back the unsigned exe.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PLACEHOLDER_KEY="client-TavrineSetupPlaceholderKey00000000000000000"
PLACEHOLDER_URLS=("https://api.tavrine.example/v1" "https://gateway.tavrine.example/v1")

KEY=""
URLS=""
TEST_PACKAGE=0
EXE=""
BUILD="$ROOT/build-release"
DEPS="$ROOT/build-windows/deps"
OUTPUT="$ROOT/dist"
JOBS=2
SIGN_P12=""
PASSWORD_FILE=""
PASSWORD_ENV=""
TIMESTAMP_URL=""

die() { echo "package-release: error: $*" >&2; exit 1; }
note() { echo "package-release: $*" >&2; }

while [[ $# -gt 0 ]]; do
  case "$1" in
    --client-key) [[ $# -ge 2 ]] || die "--client-key needs a value"; KEY="$2"; shift 2 ;;
    --base-urls) [[ $# -ge 2 ]] || die "--base-urls needs a value"; URLS="$2"; shift 2 ;;
    --test-package) TEST_PACKAGE=1; shift ;;
    --exe) [[ $# -ge 2 ]] || die "--exe needs a file"; EXE="$2"; shift 2 ;;
    --build-dir) [[ $# -ge 2 ]] || die "--build-dir needs a folder"; BUILD="$2"; shift 2 ;;
    --deps) [[ $# -ge 2 ]] || die "--deps needs a folder"; DEPS="$2"; shift 2 ;;
    --output) [[ $# -ge 2 ]] || die "--output needs a folder"; OUTPUT="$2"; shift 2 ;;
    --jobs) [[ $# -ge 2 ]] || die "--jobs needs a number"; JOBS="$2"; shift 2 ;;
    --sign) [[ $# -ge 2 ]] || die "--sign needs a PKCS#12 file"; SIGN_P12="$2"; shift 2 ;;
    --sign-password-file) [[ $# -ge 2 ]] || die "--sign-password-file needs a file"; PASSWORD_FILE="$2"; shift 2 ;;
    --sign-password-env) [[ $# -ge 2 ]] || die "--sign-password-env needs a variable name"; PASSWORD_ENV="$2"; shift 2 ;;
    --timestamp-url) [[ $# -ge 2 ]] || die "--timestamp-url needs a URL"; TIMESTAMP_URL="$2"; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -n 's/^# \{0,1\}//p'; exit 0 ;;
    *) die "unknown option '$1' (see --help)" ;;
  esac
done

# The settings: a release never ships the placeholders that tests and the demo use.
if [[ $TEST_PACKAGE -eq 0 ]]; then
  [[ -z "$EXE" ]] || die "--exe is for test packages only: a release program is built here with the given settings"
  [[ -n "$KEY" ]] || die "a release needs the app's client key (--client-key)"
  [[ -n "$URLS" ]] || die "a release needs the model service's two base URLs (--base-urls 'URL1;URL2')"
  [[ "$KEY" != "$PLACEHOLDER_KEY" ]] || die "--client-key is the placeholder key; give the app's real key (or build a --test-package)"
  IFS=';' read -r -a url_list <<<"$URLS"
  for url in "${url_list[@]}"; do
    for placeholder in "${PLACEHOLDER_URLS[@]}"; do
      [[ "$url" != "$placeholder" ]] || die "--base-urls holds the placeholder $placeholder; give the real URLs (or build a --test-package)"
    done
  done
else
  [[ -n "$KEY" ]] || KEY="$PLACEHOLDER_KEY"
  [[ -n "$URLS" ]] || URLS="${PLACEHOLDER_URLS[0]};${PLACEHOLDER_URLS[1]}"
fi
if [[ -n "$EXE" ]]; then
  [[ -f "$EXE" ]] || die "$EXE is not a file"
fi
command -v python3 >/dev/null || die "python3 is needed to write the zip"
# The program's version and source commit, for the bill of materials.
VERSION="$(sed -n 's/^project(tavrine_setup VERSION \([0-9.]*\) .*/\1/p' "$ROOT/CMakeLists.txt")"
[[ -n "$VERSION" ]] || die "cannot read the version of project() in $ROOT/CMakeLists.txt"
COMMIT="$(git -C "$ROOT" rev-parse HEAD 2>/dev/null)" || die "$ROOT is not a git checkout: the bill of materials names the source commit"

# Signing: the password never goes on a command line (where other users could
# read it) nor into the output.
if [[ -n "$SIGN_P12" ]]; then
  [[ -f "$SIGN_P12" ]] || die "$SIGN_P12 (--sign) is not a file"
  command -v osslsigncode >/dev/null || die "signing needs osslsigncode (apt-get install osslsigncode)"
  [[ -z "$PASSWORD_FILE" || -z "$PASSWORD_ENV" ]] || die "give the password by --sign-password-file or by --sign-password-env, not both"
  [[ -z "$PASSWORD_FILE" || -f "$PASSWORD_FILE" ]] || die "$PASSWORD_FILE (--sign-password-file) is not a file"
  if [[ -n "$PASSWORD_ENV" ]]; then
    [[ "$PASSWORD_ENV" =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || die "--sign-password-env needs a variable name, got '$PASSWORD_ENV'"
    [[ -n "${!PASSWORD_ENV+set}" ]] || die "the environment variable $PASSWORD_ENV (--sign-password-env) is not set"
  fi
  # The signing certificate's key type, read by openssl with the password
  # from the same file or variable (-passin file: or env:, never pass:PASSWORD),
  # before anything is built. A PKCS#12 file that Windows exported with the old
  # RC2 encryption needs OpenSSL 3's legacy provider.
  command -v openssl >/dev/null || die "signing needs openssl to read the certificate in $SIGN_P12"
  if [[ -n "$PASSWORD_FILE" ]]; then passin="file:$PASSWORD_FILE"
  elif [[ -n "$PASSWORD_ENV" ]]; then passin="env:$PASSWORD_ENV"
  else passin="pass:"; fi  # no password: the empty one
  bags="$(openssl pkcs12 -in "$SIGN_P12" -nokeys -clcerts -passin "$passin" </dev/null 2>/dev/null \
          || openssl pkcs12 -legacy -in "$SIGN_P12" -nokeys -clcerts -passin "$passin" </dev/null 2>&1)" \
    || { printf '%s\n' "$bags" | sed 's/^/  /' >&2; die "cannot open $SIGN_P12 (--sign) with the given password (wrong password, or not a PKCS#12 file?)"; }
  key_type="$(printf '%s\n' "$bags" | sed -n '/-----BEGIN CERTIFICATE-----/,/-----END CERTIFICATE-----/p' \
              | openssl x509 -noout -text 2>/dev/null | sed -n 's/^ *Public Key Algorithm: *//p' | head -n 1)"
  [[ -n "$key_type" ]] || die "$SIGN_P12 (--sign) holds no certificate for its key"
  # Microsoft's "Sign your app for Smart App Control compliance" said until
  # September 2026: "Smart App Control allows applications signed with
  # RSA-based digital certificates to run on protected devices. It does not
  # currently support elliptic-curve cryptography (ECC)." Its later text names
  # ECC as supported without saying from which Windows update on, and users'
  # PCs are not all up to date; RSA is accepted on all of them.
  [[ "$key_type" == rsaEncryption ]] \
    || die "the certificate in $SIGN_P12 (--sign) has a key of type $key_type, not RSA: Microsoft documented until September 2026 that Smart App Control \"does not currently support elliptic-curve cryptography (ECC)\" and accepts RSA-based certificates, so Windows 11 PCs that are not up to date may refuse this signature; sign with an RSA code-signing certificate"
elif [[ -n "$PASSWORD_FILE$PASSWORD_ENV$TIMESTAMP_URL" ]]; then
  die "--sign-password-file, --sign-password-env and --timestamp-url go with --sign"
fi

# One time for everything the build and the zip record, and the same
# surroundings for every run.
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH="$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null)" \
    || die "SOURCE_DATE_EPOCH is not set and $ROOT is not a git checkout; set it to the release's time (seconds since 1970)"
fi
[[ "$SOURCE_DATE_EPOCH" =~ ^[0-9]+$ ]] || die "SOURCE_DATE_EPOCH must be seconds since 1970, got '$SOURCE_DATE_EPOCH'"
if [[ $TEST_PACKAGE -eq 0 && -n "$(git -C "$ROOT" status --porcelain --untracked-files=no 2>/dev/null)" ]]; then
  note "warning: $ROOT has uncommitted changes; this build is not the commit's, and others will not get the same bytes"
fi
export SOURCE_DATE_EPOCH LC_ALL=C.UTF-8 TZ=UTC
umask 022
note "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH ($(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC'))"

if [[ -z "$EXE" ]]; then
  "$ROOT/scripts/build/windows-deps.sh" --deps "$DEPS" --jobs "$JOBS"
  DEPS="$(cd "$DEPS" && pwd)"
  note "configuring $BUILD"
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DTAVRINE_WINDOWS_DEPS="$DEPS/prefix" -DCMAKE_BUILD_TYPE=Release -DTAVRINE_BUILD_TESTS=OFF \
    -DTAVRINE_BUILD_BENCHMARKS=OFF -DTAVRINE_STATSIG_CLIENT_KEY="$KEY" -DTAVRINE_BASE_URLS="$URLS" >&2 \
    || die "configuring $BUILD failed (are the settings well-formed?)"
  note "building tavrine-setup.exe"
  cmake --build "$BUILD" -j"$JOBS" --target tavrine-setup >&2 || die "the build failed"
  EXE="$BUILD/tavrine-setup.exe"
  # The settings are compiled in as text: make sure this program carries them.
  for value in "$KEY" ${URLS//;/ }; do
    grep -qaF -- "$value" "$EXE" || die "$EXE does not carry the setting $value"
  done
fi

# Only Windows' own DLLs may be named in the import table, and Windows must
# give the program ASLR and DEP.
imports="$("$ROOT/scripts/release/windows-imports.sh" "$EXE" 2>&1)" || die "$imports"
flags="$("$ROOT/scripts/release/windows-aslr-dep.sh" "$EXE" 2>&1)" || die "$flags"
# The linker's map tells what went into the exe.
MAP="${EXE%.exe}.map"
[[ -f "$MAP" ]] || die "$MAP, the linker's map of $EXE, is missing: the notices name what the link used (build the exe with this project's CMake)"

mkdir -p "$OUTPUT"
OUTPUT="$(cd "$OUTPUT" && pwd)"
if [[ $TEST_PACKAGE -eq 1 ]]; then ZIP="$OUTPUT/tavrine-setup-windows-x64-test.zip"; else ZIP="$OUTPUT/tavrine-setup-windows-x64.zip"; fi
STAGE="$(mktemp -d)"  # private (0700): it may hold the signing password
trap 'rm -rf "$STAGE"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
x86_64-w64-mingw32-strip -o "$STAGE/unsigned.exe" "$EXE" || die "cannot strip $EXE"
# The PE checksum, as signing tools write it: removing a signature then gives
# back this exe byte for byte.
python3 "$ROOT/scripts/release/pe_checksum.py" "$STAGE/unsigned.exe" || die "cannot write the PE checksum of $EXE"

if [[ -n "$SIGN_P12" ]]; then
  sign_args=(sign -pkcs12 "$SIGN_P12" -h sha256 -n "Tavrine Chinese Setup" -time "$SOURCE_DATE_EPOCH")
  if [[ -n "$PASSWORD_FILE" ]]; then
    sign_args+=(-readpass "$PASSWORD_FILE")
  elif [[ -n "$PASSWORD_ENV" ]]; then
    (umask 077 && printf '%s' "${!PASSWORD_ENV}" >"$STAGE/password")  # printf is a builtin: no command line
    sign_args+=(-readpass "$STAGE/password")
  fi
  [[ -z "$TIMESTAMP_URL" ]] || sign_args+=(-ts "$TIMESTAMP_URL")
  note "signing tavrine-setup.exe with $SIGN_P12${TIMESTAMP_URL:+ (timestamp: $TIMESTAMP_URL)}"
  osslsigncode "${sign_args[@]}" -in "$STAGE/unsigned.exe" -out "$STAGE/tavrine-setup.exe" >"$STAGE/sign.log" 2>&1 \
    || { sed 's/^/  /' "$STAGE/sign.log" >&2; die "signing failed (wrong password, or not a PKCS#12 file?)"; }
  rm -f "$STAGE/password"
else
  mv "$STAGE/unsigned.exe" "$STAGE/tavrine-setup.exe"
fi
EXE_SHA256="$(sha256sum "$STAGE/tavrine-setup.exe" | cut -d' ' -f1)"

# The third-party notices and the bill of materials, of the exe that ships.
python3 "$ROOT/scripts/release/notices.py" --map "$MAP" --exe "$STAGE/tavrine-setup.exe" --version "$VERSION" \
  --commit "$COMMIT" --notices "$STAGE/THIRD-PARTY-NOTICES.txt" --sbom "$STAGE/tavrine-setup.spdx.json" \
  || die "cannot write the third-party notices and the bill of materials"

python3 - "$ROOT/release" "$STAGE/tavrine-setup.exe" "$EXE_SHA256" "$STAGE/THIRD-PARTY-NOTICES.txt" "$ZIP" <<'PY' || die "writing $ZIP failed"
import os, sys, tempfile, time, zipfile

release, exe, exe_sha256, notices, target = sys.argv[1:6]

def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")

def launcher(name):
    data = open(os.path.join(release, name), "rb").read()
    # cmd reads a batch file in the console's code page: the commands are ASCII,
    # which reads the same in all of them. The one exception is the UTF-8
    # message lines, which cmd reads only under code page 65001, between the
    # switch to it and the switch back.
    switch = b'"%SystemRoot%\\System32\\chcp.com" 65001 >nul'
    back = b'"%SystemRoot%\\System32\\chcp.com" %previous% >nul'
    lines = [line.strip() for line in data.split(b"\n")]
    switched = False
    for number, line in enumerate(lines):
        if line in (switch, back):
            switched = line == switch
        elif not line.isascii() and not (switched and b" echo " in line):
            sys.exit(f"{name} line {number + 1} holds non-ASCII bytes outside its code page 65001 messages")
        line.decode("utf-8")
    if switched:
        sys.exit(f"{name} does not switch back from code page 65001")
    return crlf(data)

readme = open(os.path.join(release, "readme.txt"), "rb").read()
if readme.count(b"@EXE_SHA256@") != 1:
    sys.exit("readme.txt must name @EXE_SHA256@ once")
readme = readme.replace(b"@EXE_SHA256@", exe_sha256.encode())

# Entry name -> bytes, in this order. The read-me carries a byte-order mark so
# that every Notepad shows it as UTF-8.
entries = {
    "tavrine-setup.exe": open(exe, "rb").read(),
    "启用简体中文.cmd": launcher("standard.cmd"),
    "Tavrine模型设置.cmd": launcher("setup.cmd"),
    "使用说明.txt": b"\xef\xbb\xbf" + crlf(readme),
    "THIRD-PARTY-NOTICES.txt": open(notices, "rb").read(),  # UTF-8 with a byte-order mark, CRLF
}
# Every entry carries the release's time (zip times are local times without a
# zone: UTC is written; the format starts in 1980) and the same attributes.
stamp = max(int(os.environ["SOURCE_DATE_EPOCH"]), 315532800)
date_time = time.gmtime(stamp)[:6]
fd, temporary = tempfile.mkstemp(dir=os.path.dirname(target), suffix=".zip")
os.close(fd)
try:
    with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries.items():
            info = zipfile.ZipInfo(name, date_time=date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            archive.writestr(info, data, compresslevel=9)  # non-ASCII names get the UTF-8 flag
    os.chmod(temporary, 0o644)
    os.replace(temporary, target)
except BaseException:
    os.unlink(temporary)
    raise
PY

# The exe and the bill of materials beside the zip and the checksums of the
# three, in sha256sum's own format.
install -m 644 "$STAGE/tavrine-setup.exe" "$OUTPUT/tavrine-setup.exe"
install -m 644 "$STAGE/tavrine-setup.spdx.json" "$OUTPUT/tavrine-setup.spdx.json"
(cd "$OUTPUT" && sha256sum "$(basename "$ZIP")" tavrine-setup.exe tavrine-setup.spdx.json >SHA256SUMS.tmp \
   && mv SHA256SUMS.tmp SHA256SUMS)
note "wrote $ZIP, $OUTPUT/tavrine-setup.exe, $OUTPUT/tavrine-setup.spdx.json and $OUTPUT/SHA256SUMS:"
sed 's/^/  /' "$OUTPUT/SHA256SUMS" >&2
if [[ -z "$SIGN_P12" ]]; then
  note "warning: tavrine-setup.exe is not signed (no --sign): Windows 11 PCs with Smart App Control on will refuse to run it, and their users cannot allow it. A release for users should be signed with an RSA code-signing certificate from a certificate authority that Windows trusts (--sign)."
fi
echo "$ZIP"
