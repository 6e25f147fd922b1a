#!/usr/bin/env python3
"""The README's compatibility table ("Codex versions") is the table that the release check judges
with: its rows are, line for line and with nothing before or after them, what
`python3 -m codex_check.codex_compat` prints. Also the README's word on the check's exit statuses."""
import subprocess
import sys
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent


def readme_section(text):
    """The README's "Codex versions" section."""
    return text.split("\n## Codex versions\n", 1)[1].split("\n## ", 1)[0]


def readme_table(text):
    """The lines of the first table in the README's "Codex versions" section."""
    lines = readme_section(text).splitlines()
    first = next(i for i, line in enumerate(lines) if line.startswith("|"))
    end = next((i for i in range(first, len(lines)) if not lines[i].startswith("|")), len(lines))
    return lines[first:end]


class ReadmeTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.readme = (ROOT / "README.md").read_text(encoding="utf-8")
        cls.printed = subprocess.run([sys.executable, "-m", "codex_check.codex_compat"], capture_output=True,
                                     text=True, check=True).stdout.splitlines()

    def test_the_readme_table_is_the_printed_table_line_for_line(self):
        table = readme_table(self.readme)
        self.assertEqual(len(table), len(self.printed), "the README's table and the script's differ in length")
        for number, (ours, theirs) in enumerate(zip(table, self.printed), 1):
            with self.subTest(line=number):
                self.assertEqual(ours, theirs, f"line {number} of the table differs (README, script)")

    def test_the_printed_table_begins_with_its_head(self):
        self.assertEqual(self.printed[:2], ["| Codex | standard run | `--setup` |", "|---|---|---|"])

    def test_the_section_names_the_exit_statuses_and_the_main_options(self):
        section = readme_section(self.readme)
        for text in ("exits with 0", "1 when", "2 when", "`--jobs N`", "`--prune`", "`latest`"):
            with self.subTest(text=text):
                self.assertIn(text, section, "the README's Codex versions section does not say it")


if __name__ == "__main__":
    unittest.main()
