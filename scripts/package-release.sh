#!/usr/bin/env bash
# Builds the release package for users (the zip, the exe beside it, its bill of materials and their checksums); --help lists its options.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
command -v python3 >/dev/null || { echo "package-release: error: python3 is needed to build the package" >&2; exit 1; }
exec python3 "$ROOT/scripts/release/package.py" "$@"
