#!/usr/bin/env bash
# Builds the program, makes a sample Codex installation under build/demo and
# runs the tool on it, then shows what changed.
set -euo pipefail
# --help: the lines above, the command's own description.
if [[ "${1:-}" == "-h" || "${1:-}" == "--help" ]]; then sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0; fi
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh
scripts/install-peers.sh
scripts/build-linux.sh build -DTAVRINE_BUILD_TESTS=OFF

demo=$root/build/demo
rm -rf "$demo"
mkdir -p "$demo/codex-home"
printf '# the user'"'"'s own settings stay as they are\nmodel = "gpt-5"\n' >"$demo/codex-home/config.toml"
node tools/make_sample_asar.js "$demo/app.asar" >/dev/null
store=$(build/tools/make_sample_store "$demo/profile")
codex=$root/tests/peers/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex

echo "== Local Storage before"
build/tools/inspect_store "$store"
echo
echo "== build/tavrine-setup $demo/app.asar $demo/profile <codex> $demo/codex-home"
status=0
build/tavrine-setup "$demo/app.asar" "$demo/profile" "$codex" "$demo/codex-home" || status=$?
echo "(exit status $status)"
echo
echo "== Local Storage after"
build/tools/inspect_store "$store"
echo
echo "== $demo/codex-home/config.toml after"
cat "$demo/codex-home/config.toml"
exit "$status"
