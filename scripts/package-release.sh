#!/usr/bin/env bash
# Builds the release package for users: a zip holding tavrine-setup.exe, the
# two launcher scripts with Chinese names and a read-me in Chinese.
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
#
# The result is DIR/tavrine-setup-windows-x64.zip (or -test.zip). File names in
# the zip are UTF-8 and flagged as such, as Windows' own zip support expects.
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

if [[ -z "$EXE" ]]; then
  "$ROOT/scripts/windows-deps.sh" --deps "$DEPS" --jobs "$JOBS"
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

# Only Windows' own DLLs may be named in the import table.
dlls="$(x86_64-w64-mingw32-objdump -p "$EXE" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)"
[[ -n "$dlls" ]] || die "$EXE is not a Windows program"
for dll in $dlls; do
  case "$dll" in
    kernel32.dll|user32.dll|advapi32.dll|shell32.dll|ole32.dll|oleaut32.dll|shlwapi.dll|bcrypt.dll|ws2_32.dll|msvcrt.dll|api-ms-win-*.dll) ;;
    *) die "$EXE needs $dll, which Windows does not ship" ;;
  esac
done

mkdir -p "$OUTPUT"
OUTPUT="$(cd "$OUTPUT" && pwd)"
if [[ $TEST_PACKAGE -eq 1 ]]; then ZIP="$OUTPUT/tavrine-setup-windows-x64-test.zip"; else ZIP="$OUTPUT/tavrine-setup-windows-x64.zip"; fi
STAGE="$(mktemp -d)"
trap 'rm -rf "$STAGE"' EXIT
x86_64-w64-mingw32-strip -o "$STAGE/tavrine-setup.exe" "$EXE" || die "cannot strip $EXE"

python3 - "$ROOT/release" "$STAGE/tavrine-setup.exe" "$ZIP" <<'PY' || die "writing $ZIP failed"
import os, sys, tempfile, time, zipfile

release, exe, target = sys.argv[1:4]

def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")

def launcher(name):
    data = open(os.path.join(release, name), "rb").read()
    # cmd reads a batch file in the console's code page: ASCII reads the same in all of them.
    if any(b > 0x7F for b in data):
        sys.exit(f"{name} holds non-ASCII bytes")
    return crlf(data)

# Entry name -> bytes. The read-me carries a byte-order mark so that every
# Notepad shows it as UTF-8.
entries = {
    "tavrine-setup.exe": open(exe, "rb").read(),
    "启用简体中文.cmd": launcher("standard.cmd"),
    "Tavrine模型设置.cmd": launcher("setup.cmd"),
    "使用说明.txt": b"\xef\xbb\xbf" + crlf(open(os.path.join(release, "readme.txt"), "rb").read()),
}
fd, temporary = tempfile.mkstemp(dir=os.path.dirname(target), suffix=".zip")
os.close(fd)
try:
    with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries.items():
            info = zipfile.ZipInfo(name, date_time=time.localtime()[:6])
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            archive.writestr(info, data)  # non-ASCII names get the UTF-8 flag
    os.replace(temporary, target)
except BaseException:
    os.unlink(temporary)
    raise
PY
note "wrote $ZIP"
echo "$ZIP"
