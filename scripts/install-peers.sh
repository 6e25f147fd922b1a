#!/usr/bin/env bash
# Installs the pinned npm peers that the tests and the demo talk to (the Codex
# app-server, the feature-flag SDK, the archive packer) into tests/peers/node_modules.
set -euo pipefail
# --help: the lines above, the command's own description.
if [[ "${1:-}" == "-h" || "${1:-}" == "--help" ]]; then sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0; fi
cd "$(dirname "$0")/../tests/peers"
stamp=node_modules/.installed-from-lock
if [[ -f $stamp ]] && cmp -s package-lock.json "$stamp"; then
  exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
cp package-lock.json "$stamp"
