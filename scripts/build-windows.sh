#!/usr/bin/env bash
# The Windows build: installs missing packages, cross-builds the dependencies
# once, configures and builds with mingw-w64, and with --test runs the test
# suite under wine.
#
#   scripts/build-windows.sh [--build-dir DIR] [--deps DIR] [--jobs N]
#                            [--target T]... [--test] [-- ctest options...]
#
#   --build-dir DIR  build folder (default: build-windows in the repository)
#   --deps DIR       folder of the cross-built dependencies (default: DIR/deps of
#                    the build folder); several build folders may share one
#   --jobs N         parallel jobs (default 2)
#   --target T       build only these targets (repeatable; default: everything)
#   --test           run ctest under wine after the build (first fetching the Windows
#                    build of the Codex CLI once: scripts/install-windows-peer.sh)
#   -- ...           further options for ctest (e.g. -R platform)
#
# TAVRINE_LEVELDB_IMPORT_DIR, when set to a store that the Linux tests wrote
# (TAVRINE_LEVELDB_EXPORT_DIR there), is opened and edited by the Windows tests.
#
# The result is DIR/tavrine-setup.exe, a static program that needs no DLL
# beyond Windows' own. This is the test build: it has libstdc++'s assertions
# (an empty optional read stops the program), which the release build
# (scripts/package-release.sh) leaves out.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-windows"
DEPS=""
JOBS=2
TARGETS=()
RUN_TESTS=0
CTEST_ARGS=()

die() { echo "build-windows: error: $*" >&2; exit 1; }
note() { echo "build-windows: $*" >&2; }

while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) [[ $# -ge 2 ]] || die "--build-dir needs a folder"; BUILD="$2"; shift 2 ;;
    --deps) [[ $# -ge 2 ]] || die "--deps needs a folder"; DEPS="$2"; shift 2 ;;
    --jobs) [[ $# -ge 2 ]] || die "--jobs needs a number"; JOBS="$2"; shift 2 ;;
    --target) [[ $# -ge 2 ]] || die "--target needs a name"; TARGETS+=("$2"); shift 2 ;;
    --test) RUN_TESTS=1; shift ;;
    --) shift; CTEST_ARGS=("$@"); break ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -n 's/^# \{0,1\}//p'; exit 0 ;;
    *) die "unknown option '$1' (see --help)" ;;
  esac
done
mkdir -p "$BUILD"
BUILD="$(cd "$BUILD" && pwd)"
[[ -n "$DEPS" ]] || DEPS="$BUILD/deps"

# Packages and the cross-built LevelDB, Snappy and GoogleTest (once per deps folder).
"$ROOT/scripts/cross/windows-deps.sh" --deps "$DEPS" --jobs "$JOBS"
DEPS="$(cd "$DEPS" && pwd)"

# The tests talk to the real Windows build of the Codex CLI, fetched once into a cache.
PEER_ARGS=()
if [[ $RUN_TESTS -eq 1 ]]; then
  codex="$("$ROOT/scripts/install-windows-peer.sh")" || die "the Windows build of the Codex CLI is not installed"
  PEER_ARGS=(-DTAVRINE_WINDOWS_CODEX="$codex")
fi

note "configuring $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DTAVRINE_WINDOWS_DEPS="$DEPS/prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRINE_LIBSTDCXX_ASSERTIONS=ON "${PEER_ARGS[@]}" >&2 \
  || die "configuring $BUILD failed"

note "building"
build_args=()
for t in "${TARGETS[@]}"; do build_args+=(--target "$t"); done
cmake --build "$BUILD" -j"$JOBS" "${build_args[@]}" || die "the build failed"

EXE="$BUILD/tavrine-setup.exe"
if [[ -f "$EXE" ]]; then
  # Only Windows' own DLLs may be named in the import table.
  imports="$("$ROOT/scripts/release/windows-imports.sh" "$EXE" 2>&1)" || die "$imports"
  note "$EXE imports: $imports"
fi

if [[ $RUN_TESTS -eq 1 ]]; then
  export WINEPREFIX="$BUILD/wineprefix" WINEDEBUG=-all
  # A LevelDB store that the Linux tests wrote, for the Windows tests to open:
  # a host path is handed on as the Z: drive path that wine maps it to.
  if [[ "${TAVRINE_LEVELDB_IMPORT_DIR:-}" == /* ]]; then
    export TAVRINE_LEVELDB_IMPORT_DIR="Z:$TAVRINE_LEVELDB_IMPORT_DIR"
  fi
  # The prefix, made when missing, with one wine server for the whole run and
  # wine's service processes started before the first test.
  [[ -f "$WINEPREFIX/system.reg" ]] || note "initialising the wine prefix $WINEPREFIX"
  PYTHONPATH="$ROOT/scripts" python3 "$ROOT/tests/support/wine_prefix.py" start "$WINEPREFIX" || die "the wine prefix $WINEPREFIX cannot be used"
  note "running the tests under wine"
  status=0
  ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS" "${CTEST_ARGS[@]}" || status=$?
  # End the server and remove its folder below ${TMPDIR:-/tmp}, which it leaves behind.
  PYTHONPATH="$ROOT/scripts" python3 "$ROOT/tests/support/wine_prefix.py" stop "$WINEPREFIX" || true
  [[ $status -eq 0 ]] || die "tests failed under wine"
fi
