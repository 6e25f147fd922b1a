"""The C++ faults of the mutation check: each kind on a small source, with the exact texts it makes."""

import unittest

from mutation.cpp_faults import KINDS, mutants


def made(source, kind):
    """(label, whole mutated text) of every fault of one kind."""
    return [(fault.what, fault.text) for fault in mutants(source, [kind])]


class EachKind(unittest.TestCase):
    CASES = [
        ("relational", "if (a < b) f(c >= d);", [
            ("'<' -> '<='", "if (a <= b) f(c >= d);"),
            ("'>=' -> '>'", "if (a < b) f(c > d);"),
        ]),
        ("logical", "bool ok = !done && (x || y);", [
            ("'&&' -> '||'", "bool ok = !done || (x || y);"),
            ("'||' -> '&&'", "bool ok = !done && (x && y);"),
            ("dropped '!'", "bool ok = done && (x || y);"),
        ]),
        ("logical", "f(true, false);", [
            ("true -> false", "f(false, false);"),
            ("false -> true", "f(true, true);"),
        ]),
        ("constants", "int n = 0x10 + 2;", [
            ("constant 0x10 -> 0x11", "int n = 0x11 + 2;"),
            ("constant 0x10 -> 0xf", "int n = 0xf + 2;"),
            ("constant 2 -> 3", "int n = 0x10 + 3;"),
            ("constant 2 -> 1", "int n = 0x10 + 1;"),
        ]),
        # Zero does not go below zero; a mode is not a constant.
        ("constants", "::mkdir(path, 0700) == 0;", [("constant 0 -> 1", "::mkdir(path, 0700) == 1;")]),
        ("modes", "::mkdir(path, 0700);", [("mode 0700 -> 0755", "::mkdir(path, 0755);")]),
        ("prefix-tests", "return name == kPrefix;", [
            ("'name == kPrefix' -> prefix test", "return name.starts_with(kPrefix);"),
            ("'name == kPrefix' -> suffix test", "return name.ends_with(kPrefix);"),
            ("'name == kPrefix' -> substring test", "return (name.find(kPrefix) != std::string_view::npos);"),
        ]),
        # A count has no prefix.
        ("prefix-tests", "return name.size() == n;", []),
        ("anchors", 'const std::regex pattern("^v[0-9]+$");', [
            ("dropped '^' anchor", 'const std::regex pattern("v[0-9]+$");'),
            ("dropped '$' anchor", 'const std::regex pattern("^v[0-9]+");'),
        ]),
        # A device name ending in `$` on a line without a regex is no pattern.
        ("anchors", 'open(L"CONIN$");', []),
        ("texts", 'say("已完成");', [("text character '已' -> '请'", 'say("请完成");')]),
        ("texts", 'say("done");', []),
        ("if-conditions", "if (a && b) return;", [
            ("dropped condition 'a'", "if (b) return;"),
            ("dropped condition 'b'", "if (a) return;"),
        ]),
        ("statements", "void f() {\n  first();\n  second();\n}", [
            ("dropped statement", "void f() {\n  second();\n}"),
            ("two statements swapped", "void f() {\n  second();\n  first();\n}"),
            ("dropped statement", "void f() {\n  first();\n}"),
        ]),
        # An early exit is a statement too: dropped once.
        ("statements", "void f() {\n  if (done) return;\n}", [("dropped statement", "void f() {\n}")]),
        # A variable used further on is not dropped, and its use does not move before it.
        ("statements", "int f() {\n  int n = g();\n  return n;\n}", []),
        ("list-elements", 'run({"a", "b", "c"});', [
            ("dropped list element '\"a\"'", 'run({"b", "c"});'),
            ("dropped list element '\"b\"'", 'run({"a", "c"});'),
            ("dropped list element '\"c\"'", 'run({"a", "b"});'),
        ]),
        ("loop-cuts", "for (int i = 0; i < n; ++i) total += i;", [
            ("loop cut after its first pass", "for (int i = 0; i < n; ++i) { total += i; break; }"),
        ]),
        ("literal-lengths", 'return s.starts_with("ab");', [
            ('starts_with("ab") -> a length test', "return (s.size() >= 2);"),
        ]),
        ("literal-lengths", 'return s == "user";',
         [("'s == \"user\"' -> only the length compared", "return s.size() == 4;")]),
        ("separators", 'return a + "/" + b;', [("separator \"/\" dropped from a joined string", "return a + b;")]),
        ("separators", "out += ';';", [("separator ';' not appended", "{}")]),
        ("empty-values", "return home && !home->empty();", [("an empty home counts as present", "return home;")]),
        ("empty-values", 'return s.empty() ? "." : s;', [("the fallback of an empty s dropped", "return s;")]),
        ("off-by-one", "return s.substr(p, n);", [
            ("argument 'p' of substr() + 1", "return s.substr(p + 1, n);"),
            ("argument 'p' of substr() - 1", "return s.substr(p - 1, n);"),
            ("argument 'n' of substr() + 1", "return s.substr(p, n + 1);"),
            ("argument 'n' of substr() - 1", "return s.substr(p, n - 1);"),
        ]),
        ("off-by-one", "return v[i];", [
            ("index [i] -> [i + 1]", "return v[i + 1];"),
            ("index [i] -> [i - 1]", "return v[i - 1];"),
        ]),
        ("arguments", "void f(std::string a, std::string b) {\n  g(a, b);\n  g(b, a);\n}", [
            ("argument 1 of g() 'a' -> 'b' (another argument)",
             "void f(std::string a, std::string b) {\n  g(b, b);\n  g(b, a);\n}"),
            ("argument 2 of g() 'b' -> 'a' (another argument)",
             "void f(std::string a, std::string b) {\n  g(a, a);\n  g(b, a);\n}"),
            ("argument 1 of g() 'b' -> 'a' (another argument)",
             "void f(std::string a, std::string b) {\n  g(a, b);\n  g(a, a);\n}"),
            ("argument 2 of g() 'a' -> 'b' (another argument)",
             "void f(std::string a, std::string b) {\n  g(a, b);\n  g(b, b);\n}"),
        ]),
        # Not a number for a text.
        ("arguments", "void f(std::string a, int n) {\n  g(a, n);\n  g(a, n);\n}", []),
        ("chain-conditions", "bool ok = a && b;", [
            ("dropped '&&' condition 'a'", "bool ok = b;"),
            ("dropped '&&' condition 'b'", "bool ok = a;"),
        ]),
    ]

    def test_each_kind_makes_its_faults(self):
        for kind, source, expected in self.CASES:
            with self.subTest(kind=kind, source=source):
                self.assertEqual(made(source, kind), expected)

    def test_every_kind_has_a_case(self):
        self.assertEqual(sorted({kind for kind, _, _ in self.CASES}), sorted(KINDS))

    def test_a_fault_names_its_first_line_and_the_lines_it_changes(self):
        fault = mutants("int f() {\n  return a < b;\n}", ["relational"])[0]
        self.assertEqual((fault.line, fault.old, fault.new, fault.kind),
                         (2, "  return a < b;", "  return a <= b;", "relational"))


class StringsAndComments(unittest.TestCase):
    def test_operators_in_strings_and_comments_are_left_alone(self):
        # Only the 2 in code changes; the kinds that change literals on purpose are left out.
        source = 'log("a < b && c == 1 || !d", 2);  // e >= 2 && f(x, y) 0700 true\n'
        kinds = [k for k in KINDS if k not in ("texts", "anchors")]
        self.assertEqual([fault.text for fault in mutants(source, kinds)], [
            'log("a < b && c == 1 || !d", 3);  // e >= 2 && f(x, y) 0700 true\n',
            'log("a < b && c == 1 || !d", 1);  // e >= 2 && f(x, y) 0700 true\n',
        ])

    def test_block_comments_and_raw_strings_are_left_alone(self):
        source = 'f(R"(a < b)", x);\n/* if (a && b) return; */\n'
        self.assertEqual(mutants(source, ["relational", "if-conditions", "chain-conditions"]), [])

    def test_a_prefixed_character_literal_is_a_literal_and_a_digit_separator_is_not(self):
        self.assertEqual(made("bool ok = c != L'=' && n > 1'000;", "chain-conditions"), [
            ("dropped '&&' condition 'c != L'=''", "bool ok = n > 1'000;"),
            ("dropped '&&' condition 'n > 1'000'", "bool ok = c != L'=';"),
        ])

    def test_texts_and_anchors_are_not_changed_in_comments(self):
        self.assertEqual(mutants('f();  // "^已$" std::regex\n', ["texts", "anchors"]), [])


class LoopCuts(unittest.TestCase):
    CASES = [
        # The break goes after the last statement of the loop's own block, past an inner block.
        ("for (auto x : xs) {\n  if (x) {\n    continue;\n  }\n  g(x);\n}",
         ["for (auto x : xs) {\n  if (x) {\n    continue;\n  }\n  g(x);\n  break;  // cut\n}"]),
        ("for (auto x : xs) {\n  if (x) {\n    continue;\n  }\n}",
         ["for (auto x : xs) {\n  if (x) {\n    continue;\n  }\n  break;  // cut\n}"]),
        # The loop's brace on the line of an inner one: the break still lands in the loop's block.
        ("for (auto x : xs) {\n  if (x) {\n    continue;\n  } }",
         ["for (auto x : xs) {\n  if (x) {\n    continue;\n  } break; }"]),
        # A body that ends in a jump: the break would never be reached.
        ("for (auto x : xs) {\n  g(x);\n  return x;\n}", []),
        ("for (auto x : xs) {\n  g(x);\n  continue;\n}", []),
        # A loop that ends only through its jumps, last in a function that returns a value: after a break
        # the function would end without its value, which the build refuses.
        ("int f() {\n  for (;;) {\n    if (g()) return 1;\n  }\n}", []),
        ("int f() {\n  while (true) {\n    if (g()) return 1;\n    h();\n  }\n}", []),
        # ... but one that returns nothing, or with code after the loop, gets its cut.
        ("void f() {\n  for (;;) {\n    if (g()) return;\n  }\n}",
         ["void f() {\n  for (;;) {\n    if (g()) return;\n    break;  // cut\n  }\n}"]),
        ("int f() {\n  for (;;) {\n    if (g()) break;\n  }\n  return 2;\n}",
         ["int f() {\n  for (;;) {\n    if (g()) break;\n    break;  // cut\n  }\n  return 2;\n}"]),
        ("int f() {\n  for (int i = 0; i < n; ++i) {\n    if (g(i)) return i;\n  }\n}",
         ["int f() {\n  for (int i = 0; i < n; ++i) {\n    if (g(i)) return i;\n    break;  // cut\n  }\n}"]),
        # A one-line loop with a trailing comment: the break goes in the code, before the comment.
        ("while (p < n && !sep(s[p])) ++p;  // server",
         ["while (p < n && !sep(s[p])) { ++p; break; }  // server"]),
        ("for (char& c : s)\n  c = up(c);  // each",
         ["for (char& c : s) {\n  c = up(c);  // each\n  break;\n}"]),
    ]

    def test_a_loop_is_cut_where_the_break_builds_and_is_reached(self):
        for source, expected in self.CASES:
            with self.subTest(source=source):
                self.assertEqual([text for _, text in made(source, "loop-cuts")], expected)


if __name__ == "__main__":
    unittest.main()
