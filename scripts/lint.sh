#!/usr/bin/env bash
# Checks the C++ layout (clang-format-16), the Python (flake8) and the shell scripts (shellcheck); run with --help.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

usage() {
  cat <<'EOF'
Usage: scripts/lint.sh [--cpp] [--python] [--shell] [--format]

Checks the files that git tracks, outside node_modules, and lists every finding;
exits with 1 when there is one. With no option it runs all three checks.

  --cpp     the C++ and C of src/ and tests/ against .clang-format (clang-format-16)
  --python  every Python file against .flake8 (flake8)
  --shell   every shell script, *.sh and those named by their #! line (shellcheck)
  --format  rewrite the C++ and C of src/ and tests/ in place with clang-format-16
            and check nothing

It installs nothing: scripts/install-deps.sh installs the three tools.
EOF
}

run_cpp=0 run_python=0 run_shell=0 format=0
for argument in "$@"; do
  case $argument in
    --cpp) run_cpp=1 ;;
    --python) run_python=1 ;;
    --shell) run_shell=1 ;;
    --format) format=1 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "lint.sh: unknown option $argument (see --help)" >&2; exit 2 ;;
  esac
done
((run_cpp || run_python || run_shell)) || run_cpp=1 run_python=1 run_shell=1

# Tracked files only: build folders, node_modules and generated files stay out.
tracked() { git ls-files -- "$@" | grep -vE '(^|/)node_modules/' || true; }
cpp_files() { tracked 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tests/*.c'; }
# Files whose name has no extension are taken by their first line.
by_first_line() {
  local pattern=$1 file first
  while IFS= read -r file; do
    [[ ${file##*/} != *.* && -f $file ]] || continue
    first=
    IFS= read -r first <"$file" || true
    [[ $first =~ $pattern ]] && printf '%s\n' "$file"
  done < <(tracked)
  return 0
}
python_files() { { tracked '*.py'; by_first_line '^#!.*python'; } | sort -u; }
shell_files() { { tracked '*.sh'; by_first_line '^#!.*(/|env )(ba)?sh( |$)'; } | sort -u; }

need() {
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "lint.sh: $1 is missing; scripts/install-deps.sh installs it" >&2
  exit 2
}

if ((format)); then
  need clang-format-16
  cpp_files | xargs -r clang-format-16 -i
  exit 0
fi

failed=()
# Runs one check over its files; its findings go to the output as they are.
check() {
  local name=$1 count=$2
  shift 2
  local output status=0
  output=$("$@" 2>&1) || status=$?
  if ((status == 0)); then
    printf 'lint: %s: %s files, no finding\n' "$name" "$count"
  else
    printf '%s\n' "$output"
    printf 'lint: %s: %s files, findings above\n' "$name" "$count"
    failed+=("$name")
  fi
}

if ((run_cpp)); then
  need clang-format-16
  mapfile -t files < <(cpp_files)
  check "C++ layout (clang-format-16)" "${#files[@]}" clang-format-16 --dry-run --Werror -- "${files[@]}"
fi
if ((run_python)); then
  need flake8
  mapfile -t files < <(python_files)
  check "Python (flake8)" "${#files[@]}" flake8 -- "${files[@]}"
fi
if ((run_shell)); then
  need shellcheck
  mapfile -t files < <(shell_files)
  check "shell (shellcheck)" "${#files[@]}" shellcheck -f gcc -- "${files[@]}"
fi

if ((${#failed[@]})); then
  printf 'lint: FAILED: %s\n' "$(IFS=,; echo "${failed[*]}")" >&2
  exit 1
fi
