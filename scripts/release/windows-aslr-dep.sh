#!/usr/bin/env bash
# Checks that a Windows program gets ASLR and DEP from Windows: its PE header
# asks for a movable image (DYNAMIC_BASE) anywhere in the 64-bit address space
# (HIGH_ENTROPY_VA) and for memory that is not executable unless marked so
# (NX_COMPAT), and it keeps its base relocations, without which Windows cannot
# move it.
#
#   scripts/release/windows-aslr-dep.sh EXE
#
# Prints the flags (one line); fails with one line on standard error when EXE
# is not a Windows program or lacks one of them.
set -euo pipefail
exe="$1"
header="$(x86_64-w64-mingw32-objdump -p "$exe" 2>/dev/null)" || { echo "$exe is not a Windows program" >&2; exit 1; }
dll="$(sed -n 's/^DllCharacteristics[[:space:]]*\([0-9a-fA-F]\{8\}\)$/\1/p' <<<"$header")"
file="$(sed -n 's/^Characteristics[[:space:]]*0x\([0-9a-fA-F]*\)$/\1/p' <<<"$header")"
[[ -n "$dll" && -n "$file" ]] || { echo "$exe is not a Windows program" >&2; exit 1; }
missing=()
(( 0x$dll & 0x0040 )) || missing+=(DYNAMIC_BASE)
(( 0x$dll & 0x0020 )) || missing+=(HIGH_ENTROPY_VA)
(( 0x$dll & 0x0100 )) || missing+=(NX_COMPAT)
(( 0x$file & 0x0001 )) && missing+=("base relocations (the relocations are stripped)")
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "$exe lacks ${missing[*]}: Windows would not give it ASLR and DEP" >&2
  exit 1
fi
echo "DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT"
