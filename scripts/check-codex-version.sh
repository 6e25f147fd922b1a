#!/usr/bin/env bash
# Checks the program against released versions of the Codex CLI from npm; its options: --help.
set -euo pipefail
scripts="$(cd "$(dirname "$0")" && pwd)"
PYTHONPATH="$scripts${PYTHONPATH:+:$PYTHONPATH}" exec python3 -m codex_check "$@"
