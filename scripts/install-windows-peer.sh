#!/usr/bin/env bash
# Fetches the Windows build of the Codex CLI (for the Windows tests) once into a cache and prints its codex.exe; options: --help.
set -euo pipefail
scripts="$(cd "$(dirname "$0")" && pwd)"
PYTHONPATH="$scripts${PYTHONPATH:+:$PYTHONPATH}" exec python3 -m codex_check.windows_peer "$@"
