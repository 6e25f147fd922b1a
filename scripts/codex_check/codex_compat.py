"""Which Codex versions the program works with, and how it fails with the others: the one table
that the README's "Codex versions" table is made from (`python3 scripts/codex_check/codex_compat.py` prints
it) and that the release check judges every run against.

A range gives each situation of the check either WORKS (the outcome of a Codex that the program
fully works with) or a Limit: the program's line and the cause, in the relay's notes, with which
it stops there. Anything else is a regression.
"""

import re
import sys
from dataclasses import dataclass, field

CONVERSATION_FAILED = "无法读取或写入官方 Codex 的本机配置。\n"
CATALOG_NOT_ENABLED = "当前配置没有启用 Tavrine 模型目录。请先使用官网的一键导入 Codex。\n"

WORKS = "works"

# The situations of the check, in the order they run: (slug, title, mode).
SITUATIONS = [
    ("standard-empty", "standard, empty config.toml", "standard"),
    ("standard-own", "standard, own settings", "standard"),
    ("standard-discovery-on", "standard, discovery already on", "standard"),
    ("setup-accepted", "setup, accepted provider", "setup"),
    ("setup-second-url", "setup, second accepted URL", "setup"),
    ("setup-trailing-slash", "setup, base URL ending in /", "setup"),
    ("setup-profile", "setup, maker's active profile", "setup"),
    ("setup-refused", "setup, refused provider", "setup"),
]


@dataclass(frozen=True)
class Limit:
    """A known limit: the program stops with `line` (on standard error, exit status 1) because of
    the cause `reason`, one of the reason kinds of codex_verdict."""
    name: str
    line: str
    reason: str


NO_CONFIG_API = Limit("the app-server has no configuration requests", CONVERSATION_FAILED, "error-answer")
LAYER_NAME_STRING = Limit("a layer's `name` is a string", CONVERSATION_FAILED, "layer-name-string")
PROFILE_NOT_APPLIED = Limit("Codex reports the active profile's provider only under `profiles`", CATALOG_NOT_ENABLED,
                            "no-provider")
LEGACY_PROFILE = Limit("Codex no longer reads a legacy `profile = …`", CONVERSATION_FAILED, "legacy-profile")
NO_CATALOG_URL = Limit("Codex's effective provider entry has no `model_catalog_url`", CATALOG_NOT_ENABLED,
                       "no-catalog-url")


@dataclass(frozen=True)
class Range:
    low: str | None   # the first version of the range, None: from the first release
    high: str | None  # the first version after it, None: up to the newest
    standard_text: str
    setup_text: str
    standard: object = WORKS
    setup: object = WORKS
    exceptions: dict = field(default_factory=dict)  # slug -> outcome, where a situation differs from its mode


PROFILE_WORDS = ("with an active `profile = \"…\"` whose provider is the maker's, refused with "
                 "`当前配置没有启用 Tavrine 模型目录。…`: Codex reports that provider only under `profiles`")
LEGACY_WORDS = ("with an active `profile = \"…\"`, stops with `无法读取或写入官方 Codex 的本机配置。`: "
                "Codex refuses a legacy `profile` in `config.toml`")
REFUSES_ALL = ("refuses every provider with `当前配置没有启用 Tavrine 模型目录。…`: Codex's effective provider entry "
               "has no `model_catalog_url`")

RANGES = [
    Range(None, "0.64",
          "not supported: the app-server has no configuration requests", "not supported",
          standard=NO_CONFIG_API, setup=NO_CONFIG_API),
    Range("0.64", "0.74",
          "works, writing by file path (0.64–0.66 drop the comments of `config.toml` when they write)",
          "stops with `无法读取或写入官方 Codex 的本机配置。`: a layer's `name` is a string",
          setup=LAYER_NAME_STRING),
    Range("0.74", "0.115", "works",
          "works (Codex passes `model_providers` on as written, though it knows no model catalogue); " + PROFILE_WORDS,
          exceptions={"setup-profile": PROFILE_NOT_APPLIED}),
    Range("0.115", "0.134", "works", REFUSES_ALL + " (" + PROFILE_WORDS.replace(", refused with "
                                                                                "`当前配置没有启用 Tavrine 模型目录。…`", "")
          + ")",
          setup=NO_CATALOG_URL, exceptions={"setup-refused": WORKS, "setup-profile": PROFILE_NOT_APPLIED}),
    Range("0.134", "0.156", "works", REFUSES_ALL + "; " + LEGACY_WORDS,
          setup=NO_CATALOG_URL, exceptions={"setup-refused": WORKS, "setup-profile": LEGACY_PROFILE}),
    Range("0.156", None, "works", "works; " + LEGACY_WORDS, exceptions={"setup-profile": LEGACY_PROFILE}),
]


def version_key(version):
    """(major, minor, patch) of "0.115.0", "0.115" or "0.120.0-alpha.3" (the pre-release is ignored)."""
    numbers = re.match(r"(\d+)(?:\.(\d+))?(?:\.(\d+))?", version)
    if numbers is None:
        raise ValueError(f"not a version number: {version!r}")
    return tuple(int(part or 0) for part in numbers.groups())


NEWEST_MEASURED = "0.177.3"


def label(entry):
    """The range as the README names it: "before 0.64", "0.64–0.73", "0.156 and later (…)"."""
    if entry.low is None:
        return f"before {entry.high}"
    if entry.high is None:
        return f"{entry.low} and later (up to {NEWEST_MEASURED}, the newest measured)"
    major, minor, _ = version_key(entry.high)
    return f"{entry.low}–{major}.{minor - 1}"


def range_of(version):
    key = version_key(version)
    for entry in RANGES:
        if ((entry.low is None or key >= version_key(entry.low))
                and (entry.high is None or key < version_key(entry.high))):
            return entry
    raise ValueError(f"no range holds {version}")


def expected(version, slug):
    """WORKS or the Limit that the table gives the situation at that version."""
    entry = range_of(version)
    if slug in entry.exceptions:
        return entry.exceptions[slug]
    mode = next(mode for s, _, mode in SITUATIONS if s == slug)
    return entry.standard if mode == "standard" else entry.setup


def readme_table():
    """The README's table, line by line."""
    lines = ["| Codex | standard run | `--setup` |", "|---|---|---|"]
    lines += [f"| {label(entry)} | {entry.standard_text} | {entry.setup_text} |" for entry in RANGES]
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    import argparse
    argparse.ArgumentParser(prog="python3 -m codex_check.codex_compat",
                            description="Prints the README's compatibility table (\"Codex versions\"), "
                                        "made from the ranges that the release check judges with.").parse_args()
    sys.stdout.write(readme_table())
