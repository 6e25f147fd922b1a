#!/usr/bin/env bash
# Every test: installs what is missing, builds the Linux program and its tests,
# the same tests with AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz
# targets for a bounded number of runs, and the Windows program and its tests,
# which run under wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

step() { printf '\n== %s\n' "$*"; }

step "Packages and test peers"
scripts/install-deps.sh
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

step "Fuzz targets, a bounded number of runs each (build-fuzz/)"
scripts/fuzz.sh

step "Windows build and tests under wine (build-windows/)"
TAVRINE_LEVELDB_IMPORT_DIR="$root/build/leveldb-store-from-linux" scripts/build-windows.sh --jobs "$jobs" --test

step "All tests passed"
