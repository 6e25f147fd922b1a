#!/usr/bin/env bash
# Configures and builds the Linux program and its tests in a build folder.
# Usage: scripts/build-linux.sh [--jobs N] BUILD_DIR [cmake options...]
#   --jobs N  parallel build jobs (default: the number of cores)
set -euo pipefail
# --help: the lines above, the command's own description.
if [[ "${1:-}" == "-h" || "${1:-}" == "--help" ]]; then sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0; fi
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
if [[ "${1:-}" == "--jobs" ]]; then
  [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || { echo "build-linux.sh: --jobs needs a number" >&2; exit 2; }
  jobs=$2
  shift 2
fi
[[ $# -ge 1 ]] || { echo "build-linux.sh: a build folder is needed (see --help)" >&2; exit 2; }
dir=$1
shift
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" -j"$jobs"
