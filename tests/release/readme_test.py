#!/usr/bin/env python3
"""The read-me in the zip as a guide that a user follows from the top.

Every line that the program or a launcher can print stands in the read-me's
table, verbatim, as a "看到：" line of an entry that says what it means
("意思：") and what to do ("怎么办："); every "看到：" line is such a text. The
program's lines are taken from the tests that pin them, where they are written
out: the outcome table of tests/reliability/user_texts_test.cpp, the lines of
installation discovery in tests/windows_program/discovery_texts_test.py and
the close prompt of tests/platform/console_hold.cmake; so a line added there,
with the program's new outcome, cannot ship unexplained. The launchers' lines
are read from the launchers themselves (each `echo`, and the English lines it
echoes through a variable): the rule is that whatever a launcher can say is
explained, and a line added to a launcher is caught as well.

The zip's own check comes first: its certutil line stands before the first
line that names a launcher and before the instruction to extract.

Some lines have a cause outside the tool, which the entry names with what to
do about it: a security program that stopped the query for the installed
package, or that quarantined the program after extraction. Windows' own
"Smart App Control blocked an app" has an entry of its own ("弹出："), which
says that the tool cannot run while it is on and what turning it off costs."""
import argparse
import ast
import os
import re
import sys
import unittest

README = os.path.join("release", "readme.txt")
LAUNCHERS = {"启用简体中文.cmd": os.path.join("release", "standard.cmd"),
             "Tavrine模型设置.cmd": os.path.join("release", "setup.cmd")}
ZIP_CHECK = "certutil -hashfile tavrine-setup-windows-x64.zip SHA256"
EXTRACT = "全部解压缩"
CJK = re.compile(r"[\u4e00-\u9fff]")
NOT_INSTALLED = "找不到已安装的官方 ChatGPT 或 Codex。请先运行 Tavrine 提供的安装程序。"
MISSING = "找不到 tavrine-setup.exe：请先把整个压缩包解压到一个文件夹，再运行解压出来的脚本。"
SMART_APP_CONTROL = "智能应用控制已阻止可能不安全的应用"
# What an entry says beyond the usual cause: (marker, line, part, phrases that part holds).
CAUSES = (
    ("看到：", NOT_INSTALLED, "意思", ("安全软件",)),
    ("看到：", NOT_INSTALLED, "怎么办", ("安全软件", "白名单", "暂停", "再运行一次脚本")),
    ("看到：", MISSING, "意思", ("安全软件", "隔离")),
    ("看到：", MISSING, "怎么办", ("隔离区", "恢复", "信任", "重新解压")),
    ("弹出：", SMART_APP_CONTROL, "意思", ("数字签名",)),
    ("弹出：", SMART_APP_CONTROL, "怎么办",
     ("无法在这台电脑上运行", "换一台", "关闭智能应用控制", "无法再打开", "重置或重新安装")),
)


def cpp_lines(path, unreadable):
    """The Chinese string literals of a C++ test, each of which must be a line
    ending in a line feed (raw strings, which hold JSON only, are left out);
    any other is added to unreadable."""
    text = re.sub(r'R"\((.*?)\)"', '""', open(path, encoding="utf-8").read(), flags=re.S)
    lines = set()
    for literal in re.findall(r'"((?:[^"\\\n]|\\.)*)"', text):
        if CJK.search(literal):
            if not (literal.endswith("\\n") and "\\" not in literal[:-2]):
                unreadable.append(f"{path}: a Chinese literal that is not one plain line: {literal!r}")
            lines.add(literal[:-2])
    return lines


def python_lines(path):
    """The Chinese string constants at the top level of a Python test."""
    tree = ast.parse(open(path, encoding="utf-8").read())
    return {node.value.value.rstrip("\n") for node in tree.body
            if isinstance(node, ast.Assign) and isinstance(node.value, ast.Constant)
            and isinstance(node.value.value, str) and CJK.search(node.value.value)}


def cmake_lines(path):
    return {value for value in re.findall(r'^set\(\w+ "([^"]*)"\)', open(path, encoding="utf-8").read(), re.M)
            if CJK.search(value)}


def launcher_lines(path, unreadable):
    """What a launcher can print: the text of each `echo`, where an `echo
    %english%` stands for every value that the launcher gives `english`.
    A line that echoes anything else is added to unreadable, not guessed at."""
    lines, echoes_english, english = set(), False, set()
    for line in open(path, encoding="utf-8").read().split("\n"):
        line = line.strip()
        if line.lower() in ("@echo off", "") or line.lower().startswith("rem "):
            continue
        value = re.fullmatch(r'(?:if .* )?set "english=(.*)"', line)
        if value:
            english.add(value.group(1))
            continue
        echoed = re.search(r"(?:^|\s)echo\s+(.*)$", line, re.I)
        if not echoed:
            continue
        text = echoed.group(1)
        if text == "%english%":
            echoes_english = True
        elif re.search(r"[%!^<>|&]", text):
            unreadable.append(f"{path}: a line that this test cannot read: {line!r}")
        else:
            lines.add(text)
    if not (echoes_english and english):
        unreadable.append(f"{path}: the English lines are not echoed through %english%")
    return lines | english


def entries(readme, marker="看到："):
    """The read-me's table: for each "看到：" text (or another marker's), the
    lines of its entry (from the first marker line of a run of them to the
    line before the next entry or the next blank line)."""
    found, current, in_sightings = {}, None, False
    for line in readme.split("\n"):
        if line.startswith(marker):
            if not in_sightings:
                current = []
            current.append(line)
            found.setdefault(line[len(marker):], []).append(current)
            in_sightings = True
        else:
            in_sightings = False
            if not line.strip():
                current = None
            elif current is not None:
                current.append(line)
    return found


def parts(entry):
    """An entry's "意思" and "怎么办", each with its continued rows joined
    (the read-me wraps Chinese text anywhere)."""
    found, label = {}, None
    for row in entry:
        row = row.strip()
        head, colon, rest = row.partition("：")
        if colon and head in ("意思", "怎么办"):
            label = head
            found[label] = rest
        elif label is not None:
            found[label] += row
    return found


ROOT = None


class ReadmeExplainsEveryLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.readme = open(os.path.join(ROOT, README), encoding="utf-8").read()
        cls.unreadable = []
        cls.sources = {
            "the run's outcome table": cpp_lines(os.path.join(ROOT, "tests", "reliability", "user_texts_test.cpp"),
                                                 cls.unreadable),
            "discovery's lines": python_lines(os.path.join(ROOT, "tests", "windows_program",
                                                           "discovery_texts_test.py")),
            "the close prompt": cmake_lines(os.path.join(ROOT, "tests", "platform", "console_hold.cmake")),
        }
        for name, path in LAUNCHERS.items():
            cls.sources[name] = launcher_lines(os.path.join(ROOT, path), cls.unreadable)
        cls.table = entries(cls.readme)

    def test_every_source_of_lines_is_read(self):
        self.assertEqual(self.unreadable, [])
        for source, lines in self.sources.items():
            with self.subTest(source=source):
                self.assertTrue(lines, f"{source}: no line found (has the file changed its form?)")

    def test_every_printable_line_has_an_entry_saying_what_it_means_and_what_to_do(self):
        for source, lines in self.sources.items():
            for line in sorted(lines):
                with self.subTest(source=source, line=line):
                    self.assertIn(line, self.table, f"{source}: the read-me does not explain {line!r}")
                    for entry in self.table[line]:
                        labels = [row.strip().split("：", 1)[0] for row in entry if "：" in row]
                        self.assertTrue("意思" in labels and "怎么办" in labels,
                                        f"the read-me's entry of {line!r} says what it means and what to do: {entry}")

    def test_no_entry_explains_a_line_that_nothing_prints(self):
        printable = set().union(*self.sources.values())
        self.assertEqual(sorted(set(self.table) - printable), [], "lines that the read-me explains but nothing prints")

    def test_causes_outside_the_tool_are_named_in_the_entry(self):
        for marker, line, part, phrases in CAUSES:
            with self.subTest(entry=marker + line, part=part):
                found = entries(self.readme, marker).get(line, [])
                self.assertEqual(len(found), 1, f"the read-me has one entry of {marker}{line}: {found}")
                text = parts(found[0]).get(part, "")
                self.assertEqual([p for p in phrases if p not in text], [],
                                 f"phrases missing from the {part} of {marker}{line}: {text!r}")

    def test_the_zip_is_checked_before_it_is_extracted_and_before_a_launcher_is_named(self):
        rows = [row.strip() for row in self.readme.split("\n")]
        self.assertIn(ZIP_CHECK, rows, "the read-me gives the zip's check as a command line")
        check = rows.index(ZIP_CHECK)
        named = [number for number, row in enumerate(rows) if any(name in row for name in LAUNCHERS)]
        self.assertTrue(named, "the read-me names a launcher")
        self.assertLess(check, named[0], f"the zip's check (line {check + 1}) comes before the first line that "
                                         f"names a launcher (line {named[0] + 1}): {rows[named[0]]!r}")
        extract = [number for number, row in enumerate(rows) if EXTRACT in row]
        self.assertTrue(extract, f"the read-me says {EXTRACT!r}")
        self.assertLess(check, extract[0], f"the zip's check (line {check + 1}) comes before the extraction "
                                           f"(line {extract[0] + 1})")

    def test_says_which_buttons_of_windows_warnings_to_press(self):
        for advice in ("点“更多信息”，再点“仍要运行”", "点“运行”", "不要右键选择“以管理员身份运行”"):
            with self.subTest(advice=advice):
                self.assertIn(advice, self.readme)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    options, rest = parser.parse_known_args()
    ROOT = options.root
    unittest.main(argv=[sys.argv[0], *rest])
