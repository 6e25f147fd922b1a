#!/usr/bin/env bash
# The mutation check: plants simple faults one at a time in a copy of the tree and prints every fault that no test caught (options: --help).
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
PYTHONPATH="$scripts${PYTHONPATH:+:$PYTHONPATH}" exec python3 -m mutation "$@"
