#!/usr/bin/env bash
# Checks how the program fares with released versions of the Codex CLI from
# npm: installs each version once into a cache outside the repository (the
# tarballs checked against the integrity that the registry reports, which is
# printed), builds the Linux program if needed, and runs four situations on
# fresh sample installations below "张 三", one line per version and situation.
#
#   scripts/check-codex-version.sh [--windows] [--record DIR] [--jobs N] VERSION...
#
#   --windows     also run tavrine-setup.exe under wine against the version's
#                 Windows build (@openai/codex@VERSION-win32-x64)
#   --record DIR  write what each version answered in the Linux runs into
#                 DIR/VERSION/, as scripts of tests/fakes/fake_app_server
#                 (tests/recorded_codex/ holds such recordings)
#   --jobs N      parallel build jobs (default 1)
#   --build-dir DIR, --windows-build-dir DIR, --windows-deps DIR
#                 the build folders (default build and build-windows) and the
#                 cross-built dependencies (default: the Windows build's own)
#
# Cache: $TAVRINE_CACHE_DIR, else ${XDG_CACHE_HOME:-$HOME/.cache}/tavrine-setup,
# under codex-versions/VERSION/. Exits with 1 when a version could not be
# installed or a situation did not end as it does with a Codex that the
# program fully works with.
set -euo pipefail
exec python3 "$(dirname "$0")/check_codex_version.py" "$@"
