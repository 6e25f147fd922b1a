#!/usr/bin/env bash
# The tests' bcryptprimitives.dll never reaches users: the release script
# refuses to package a program that imports it.
#   release_refuses.sh ROOT EXE OUTPUT_DIR
set -uo pipefail
root=$1 exe=$2 output=$3
rm -rf "$output"
err="$(bash "$root/scripts/package-release.sh" --test-package --exe "$exe" --output "$output" 2>&1 >/dev/null)"
status=$?
fail() { echo "FAILED: $*" >&2; echo "package-release said: $err" >&2; exit 1; }
[[ $status -ne 0 ]] || fail "the program that imports bcryptprimitives.dll was packaged"
[[ "$err" == *"package-release: error:"*"needs bcryptprimitives.dll"* ]] || fail "the refusal does not name bcryptprimitives.dll"
[[ ! -e "$output/tavrine-setup-windows-x64-test.zip" ]] || fail "a zip was written"
exit 0
