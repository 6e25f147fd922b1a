#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ (libFuzzer, ASan, UBSan, with clang 16) and
# runs each one from its seed corpus. Fails when a target finds a crash, a
# broken invariant, a leak or a hang.
#
#   scripts/fuzz.sh                 a bounded number of runs per target (the default)
#   scripts/fuzz.sh --runs N        N runs per target
#   scripts/fuzz.sh --seconds S     S seconds per target
#   scripts/fuzz.sh --jobs J        targets run J at a time (default 2)
#   scripts/fuzz.sh TARGET...       only these targets (json value_codec cached_evaluation asar_header response_line)
#
# What a run adds to the corpus stays in build-fuzz/corpus/; a crashing input
# is written to build-fuzz/artifacts/ and its path printed.
set -euo pipefail
# --help: the lines above, the command's own description.
if [[ "${1:-}" == "-h" || "${1:-}" == "--help" ]]; then sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0; fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVRINE_FUZZ_BUILD:-$root/build-fuzz}
runs=""
seconds=""
jobs=2
targets=()
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [[ -z $runs && -z $seconds ]]; then
  runs=${TAVRINE_FUZZ_RUNS:-500000}
fi
((${#targets[@]})) || targets=(json value_codec cached_evaluation asar_header response_line)

# Debian's clang 14 cannot compile the C++23 code; clang 16 (bookworm) can.
if ! command -v clang++-16 >/dev/null || ! ls /usr/lib/llvm-16/lib/clang/16/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "Installing clang-16 and libclang-rt-16-dev"
  sudo_if_needed=""
  [[ $(id -u) -eq 0 ]] || sudo_if_needed=sudo
  $sudo_if_needed apt-get update -qq
  $sudo_if_needed apt-get install -y -qq clang-16 libclang-rt-16-dev
fi

cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}" >/dev/null

mkdir -p "$build/artifacts" "$build/logs"
# shellcheck disable=SC2317  # run through xargs in child shells (export -f), which shellcheck does not follow
run_one() {
  local target=$1
  local corpus=$build/corpus/$target
  mkdir -p "$corpus"
  local limit
  if [[ -n $seconds ]]; then limit=-max_total_time=$seconds; else limit=-runs=$runs; fi
  # New inputs go to the work corpus; the seeds in fuzz/corpus are read only.
  if "$build/fuzz_$target" "$limit" -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
      -dict="$root/fuzz/json.dict" -artifact_prefix="$build/artifacts/$target-" \
      "$corpus" "$root/fuzz/corpus/$target" >"$build/logs/$target.log" 2>&1; then
    echo "$target: $(grep -E '^stat::number_of_executed_units' "$build/logs/$target.log" | awk '{print $2}') runs, no failure"
  else
    echo "$target: FAILED (log: $build/logs/$target.log)"
    grep -E 'invariant broken|ERROR:|SUMMARY:|Test unit written' "$build/logs/$target.log" | head -5 | sed 's/^/  /'
    return 1
  fi
}
export -f run_one
export build root runs seconds

status=0
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}' || status=1
exit $status
