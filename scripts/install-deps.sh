#!/usr/bin/env bash
# Installs the Debian packages that building and testing on Linux need, when missing.
# Usage: scripts/install-deps.sh [extra packages...]
set -euo pipefail
# --help: the lines above, the command's own description.
if [[ "${1:-}" == "-h" || "${1:-}" == "--help" ]]; then sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0; fi

packages=(cmake g++ make pkg-config libleveldb-dev libsnappy-dev googletest libgtest-dev libbenchmark-dev python3 "$@")
packages+=(node-spdx-expression-parse)  # the release tests check the bill of materials' licences with it
packages+=(strace)  # the synced-write test traces the program
packages+=(clang-format-16 flake8 shellcheck)  # scripts/lint.sh: the C++ layout, the Python, the shell scripts
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q || echo "apt-get update failed; trying the package lists that exist" >&2
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
