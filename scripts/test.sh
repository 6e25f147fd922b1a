#!/usr/bin/env bash
# The test command: lint, then every build and its tests (Linux, sanitizers, fuzz, Windows under wine); run with --help.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

usage() {
  cat <<'EOF'
Usage: scripts/test.sh [--quick] [--jobs N]

Installs what is missing (Debian packages, the npm peers), runs scripts/lint.sh,
then builds and tests:
  - the Linux program and its tests (build/);
  - the same tests with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/);
  - the test programs whose runs have a deadline thread, with ThreadSanitizer (build-tsan/);
  - the fuzz targets, a bounded number of runs each (build-fuzz/);
  - the Windows program and its tests, under wine (build-windows/).
A lint finding does not stop the builds and tests: they run, and the command
fails at the end.

  --quick   lint, the Linux build and its tests; nothing else
  --jobs N  parallel build and test jobs (default: the number of cores)
EOF
}

quick=0
jobs=$(nproc)
while (($#)); do
  case $1 in
    --quick) quick=1; shift ;;
    --jobs) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || { echo "test.sh: --jobs needs a number" >&2; exit 2; }
      jobs=$2; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "test.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done

step() { printf '\n== %s\n' "$*"; }

step "Packages and test peers"
if ((quick)); then
  scripts/install-deps.sh
else
  scripts/install-deps.sh clang-16 libclang-rt-16-dev  # clang 16 for ThreadSanitizer and the fuzz targets
fi
scripts/install-peers.sh

step "Lint (scripts/lint.sh)"
lint_failed=0
scripts/lint.sh || lint_failed=1

step "Linux build and tests (build/)"
scripts/build-linux.sh --jobs "$jobs" build
# The Linux tests leave a Snappy-compressed store behind for the Windows build to open and edit.
export TAVRINE_LEVELDB_EXPORT_DIR="$root/build/leveldb-store-from-linux"
ctest --test-dir build --output-on-failure -j"$jobs"
unset TAVRINE_LEVELDB_EXPORT_DIR

if ((!quick)); then
  step "Linux tests with ASan and UBSan (build-asan/)"
  scripts/build-linux.sh --jobs "$jobs" build-asan -DTAVRINE_SANITIZE=ON
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs"

  # The test programs whose conversations run under a Deadline, whose timer
  # thread works beside the thread it guards: only these are built (with the
  # fakes and the program they start), and the first report stops the test.
  step "Deadline programs with ThreadSanitizer (build-tsan/)"
  tsan_tests=(tavrine_codex_config_test reliability_unruly_child_test tavrine_codex_config_real_test)
  cmake -S "$root" -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-16 \
    -DCMAKE_CXX_COMPILER=clang++-16 -DTAVRINE_SANITIZE_THREAD=ON >/dev/null
  cmake --build build-tsan -j"$jobs" --target "${tsan_tests[@]}"
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure --no-tests=error -j"$jobs" \
    -R "^($(IFS='|'; echo "${tsan_tests[*]}"))\$"

  step "Fuzz targets, a bounded number of runs each (build-fuzz/)"
  scripts/fuzz.sh

  step "Windows build and tests under wine (build-windows/)"
  TAVRINE_LEVELDB_IMPORT_DIR="$root/build/leveldb-store-from-linux" scripts/build-windows.sh --jobs "$jobs" --test
fi

if ((lint_failed)); then
  step "The tests passed, but lint has findings (listed under \"Lint\" above; scripts/lint.sh lists them again)"
  exit 1
fi
if ((quick)); then
  step "Lint and the Linux tests passed"
else
  step "All tests passed"
fi
