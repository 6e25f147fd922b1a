#!/usr/bin/env python3
"""The README's compatibility table ("Codex versions") is the table that the release check judges
with: its rows are, line for line and with nothing before or after them, what
`python3 scripts/codex_check/codex_compat.py` prints. Also the README's word on the check's exit statuses."""
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
from checks import exit_code, expect


def readme_table(text):
    """The lines of the first table in the README's "Codex versions" section."""
    section = text.split("\n## Codex versions\n", 1)[1].split("\n## ", 1)[0]
    lines = section.splitlines()
    first = next(i for i, line in enumerate(lines) if line.startswith("|"))
    end = next((i for i in range(first, len(lines)) if not lines[i].startswith("|")), len(lines))
    return lines[first:end]


readme = (ROOT / "README.md").read_text(encoding="utf-8")
table = readme_table(readme)
printed = subprocess.run([sys.executable, "-m", "codex_check.codex_compat"], capture_output=True,
                         text=True, check=True).stdout.splitlines()
expect(len(table) == len(printed), f"the README's table has {len(table)} lines, the script's {len(printed)}")
for number, (ours, theirs) in enumerate(zip(table, printed), 1):
    expect(ours == theirs, f"line {number} of the table differs:\n  README: {ours}\n  script: {theirs}")
expect(printed[:2] == ["| Codex | standard run | `--setup` |", "|---|---|---|"],
       f"the table's head reads {printed[:2]!r}")
for text in ("exits with 0", "1 when", "2 when", "`--jobs N`", "`--prune`", "`latest`"):
    expect(text in readme.split("\n## Codex versions\n", 1)[1].split("\n## ", 1)[0],
           f"the README's Codex versions section does not say {text!r}")
sys.exit(exit_code())
