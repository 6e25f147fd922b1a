#!/usr/bin/env bash
# The one list of DLLs that our Windows programs may import: Windows' own.
#
#   scripts/release/windows-imports.sh EXE
#
# Prints the DLLs that EXE imports (lower case, one line); fails with one line
# on standard error when EXE is not a Windows program or imports a DLL that
# Windows does not ship.
set -euo pipefail
exe="$1"
dlls="$(x86_64-w64-mingw32-objdump -p "$exe" 2>/dev/null | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u)"
[[ -n "$dlls" ]] || { echo "$exe is not a Windows program" >&2; exit 1; }
for dll in $dlls; do
  case "$dll" in
    kernel32.dll|user32.dll|advapi32.dll|shell32.dll|ole32.dll|oleaut32.dll|shlwapi.dll|bcrypt.dll|ws2_32.dll|msvcrt.dll|api-ms-win-*.dll) ;;
    *) echo "$exe needs $dll, which Windows does not ship" >&2; exit 1 ;;
  esac
done
paste -sd ' ' <<<"$dlls"  # one line, as the callers print it
