#!/usr/bin/env bash
# Configures and builds the Linux program and its tests in a build folder.
# Usage: scripts/build-linux.sh BUILD_DIR [cmake options...]
set -euo pipefail
# --help: the lines above, the command's own description.
if [[ "${1:-}" == "-h" || "${1:-}" == "--help" ]]; then sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0; fi
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
