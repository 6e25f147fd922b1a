#!/usr/bin/env bash
# Every test: installs what is missing, builds the Linux program and its tests,
# the same tests with AddressSanitizer and UndefinedBehaviorSanitizer, the test
# programs whose runs have a deadline thread with ThreadSanitizer, the fuzz
# targets for a bounded number of runs, and the Windows program and its tests,
# which run under wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

step() { printf '\n== %s\n' "$*"; }

step "Packages and test peers"
scripts/install-deps.sh clang-16 libclang-rt-16-dev  # clang 16 for ThreadSanitizer and the fuzz targets
scripts/install-peers.sh

step "Linux build and tests (build/)"
scripts/build-linux.sh build
# The Linux tests leave a Snappy-compressed store behind for the Windows build to open and edit.
export TAVRINE_LEVELDB_EXPORT_DIR="$root/build/leveldb-store-from-linux"
ctest --test-dir build --output-on-failure -j"$jobs"
unset TAVRINE_LEVELDB_EXPORT_DIR

step "Linux tests with ASan and UBSan (build-asan/)"
scripts/build-linux.sh build-asan -DTAVRINE_SANITIZE=ON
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

step "All tests passed"
