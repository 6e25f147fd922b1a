"""The Python faults of the mutation check: each kind on a small source, with the exact texts it makes."""

import unittest

from mutation.python_faults import mutants


class EachKind(unittest.TestCase):
    CASES = [
        ("ok = a < b\n", [("'<' -> '<='", "ok = a <= b\n")]),
        ("ok = a >= b\n", [("'>=' -> '>'", "ok = a > b\n")]),
        ("ok = a and not b\n", [
            ("'and' -> 'or'", "ok = a or not b\n"),
            ("dropped 'not'", "ok = a and b\n"),
            ("dropped condition 'a'", "ok = not b\n"),
            ("dropped condition 'not b'", "ok = a\n"),
        ]),
        ("ok = a in b\n", [("'in' -> 'not in'", "ok = a not in b\n")]),
        ("ok = a not in b\n", [("'not in' -> 'in'", "ok = a in b\n")]),
        ("ok = a is not None\n", [("'is not' -> 'is'", "ok = a is None\n")]),
        ("flag = True\n", [("True -> False", "flag = False\n")]),
        # Zero does not go below zero.
        ("n = 0\n", [("constant 0 -> 1", "n = 1\n")]),
        ("xs = [a, b]\n", [("list cut short: dropped its last element 'b'", "xs = [a]\n")]),
        ("def f(d):\n    g(d)\n", [("dropped statement", "def f(d):\n    pass\n")]),
        ("def f(x):\n    if x:\n        return\n    g(x)\n", [
            ("dropped early exit", "def f(x):\n    pass\n    g(x)\n"),
            ("dropped statement", "def f(x):\n    if x:\n        return\n    pass\n"),
        ]),
        ("v = d['key']\n", [("text 'key' -> 'kez'", "v = d['kez']\n")]),
        ("def f():\n    raise ValueError(m)\n", [
            ("'raise' -> a warning on standard error",
             "def f():\n    print(ValueError(m), file=__import__('sys').stderr)\n"),
        ]),
        ("ok = name == prefix\n", [
            ("'==' -> '!='", "ok = name != prefix\n"),
            ("'==' -> membership test of 'name == prefix'", "ok = ((name) in (prefix))\n"),
        ]),
        ("ok = name != 'v1'\n", [
            ("'!=' -> '=='", "ok = name == 'v1'\n"),
            ("text 'v1' -> 'v2'", "ok = name != 'v2'\n"),
            ("'!=' -> not prefix test of 'name != 'v1''", "ok = (not (name).startswith('v1'))\n"),
        ]),
        # Two faults of one line that would read alike are told apart by their column.
        ("ok = a == b == c\n", [
            ("'==' -> '!=' at column 8", "ok = a != b == c\n"),
            ("'==' -> '!=' at column 13", "ok = a == b != c\n"),
        ]),
    ]

    def test_each_kind_makes_its_faults(self):
        for source, expected in self.CASES:
            with self.subTest(source=source):
                self.assertEqual([(f.what, f.text) for f in mutants(source)], expected)

    def test_a_fault_names_its_line_the_lines_it_changes_and_its_kind(self):
        fault = mutants("x = 1\ny = a < b\n")[-1]
        self.assertEqual((fault.line, fault.old, fault.new, fault.kind), (2, "y = a < b", "y = a <= b", "python"))

    def test_strings_and_comments_are_left_alone(self):
        self.assertEqual(mutants('print("a < b and not c == 1", f"{x < 2}")  # x == 1 or True\n'), [])


if __name__ == "__main__":
    unittest.main()
