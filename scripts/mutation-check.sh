#!/usr/bin/env bash
# Plants simple faults one at a time in a copy of src/ (in build-mutation/),
# builds, runs the tests that cover each file, and prints every fault that no
# test caught. Runs for hours over the whole tree; not part of the test command.
#
#   scripts/mutation-check.sh [--limit N] [--list] [--jobs N] [FILE...]
#
# Windows-only files are built with mingw-w64 and tested under wine; build the
# Windows suite once first (scripts/build-windows.sh --test).
# Python files (the release check's modules in scripts/) are tested with the
# codex_versions_ tests.
set -euo pipefail
exec python3 "$(dirname "$0")/mutation_check.py" "$@"
