#!/usr/bin/env python3
"""The release check's verdicts, on relay notes recorded from released Codex versions (notes/, the
config/read results cut down to the provider members): which range of the compatibility table a
version falls in, when an outcome is ✔, a known limit or a regression, the causes in words that a ✘
names, what the after-run checks of config.toml and Local Storage catch, the summary's exit status,
and what a recording is scrubbed of. No download, no build."""
import contextlib
import copy
import dataclasses
import io
import json
import os
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from codex_check import check_codex_version, codex_compat
from codex_check import codex_verdict as v

HERE = Path(__file__).resolve().parent

BASE_URLS = ("https://api.tavrine.example/v1", "https://gateway.tavrine.example/v1")
SITUATIONS = {s.slug: s for s in v.situations(BASE_URLS)}
STANDARD_DONE = "已启用简体中文与模型自动发现。现在可以从原来的图标打开 Codex。\n"
SETUP_DONE = "已完成 Tavrine 模型自动发现设置和简体中文。请从原图标打开 Codex。\n"
CATALOG = "当前配置没有启用 Tavrine 模型目录。请先使用官网的一键导入 Codex。\n"
CONVERSATION = "无法读取或写入官方 Codex 的本机配置。\n"
ITEMS = ("statsig.cached.evaluations.1", "statsig.cached.evaluations.2")


def notes(name):
    return [json.loads(line) for line in (HERE / "notes" / f"{name}.jsonl").read_text().splitlines()]


def record(i18n, other=True, stable="5f0c2a8e", extra=None):
    document = {"layer_configs": {"72216192": {"name": "72216192",
                                               "value": {"enable_i18n": i18n, "other_switch": other, **(extra or {})}}},
                "has_updates": True}
    return json.dumps({"source": "Network", "stableID": stable, "data": json.dumps(document)})


STORE_BEFORE = {"statsig.stable_id.9": '"5f0c2a8e"', ITEMS[0]: record(False), "codex.sidebar.width": "280"}
STORE_DONE = dict(STORE_BEFORE, **{ITEMS[0]: record(True), ITEMS[1]: record(True)})


def config_after(slug):
    """config.toml as a working run of the situation leaves it."""
    before = SITUATIONS[slug].before
    if slug == "standard-discovery-on":
        return (before + '\n[desktop]\nlocaleOverride = "zh-CN"\n').encode()
    return (before + '\n[desktop]\nlocaleOverride = "zh-CN"\n\n[features]\napi_key_model_discovery = true\n').encode()


def observed(status, line, config, talk, store=STORE_DONE, seconds=1.0, also=None, **extra):
    """What a run showed: line on standard output after a success, else on standard error; also
    (stream, text) adds text to the other stream."""
    out, err = (line, "") if status == 0 else ("", line)
    if also == "err":
        err = "warning: the user layer is read-only\n"
    elif also == "out":
        out = "正在写入…\n"
    return v.Observed(status, out, err, config, talk, evaluation_items=ITEMS, run_seconds=seconds,
                      stores={"Default/Local Storage/leveldb": (STORE_BEFORE, store)}, **extra)


def answered_with_error(talk, method, message, error=None):
    """The notes with the answer to `method` turned into an error with that message (or the error
    object given)."""
    talk = copy.deepcopy(talk)
    ids = {json.loads(n["line"])["id"] for n in talk if n["from"] == "program"
           and json.loads(n["line"]).get("method") == method}
    for n in talk:
        if n["from"] == "codex":
            message_ = json.loads(n["line"])
            if message_.get("id") in ids and "method" not in message_:
                n["line"] = json.dumps({"id": message_["id"], "error": error or {"code": -32600, "message": message}},
                                       ensure_ascii=False)
    return talk


def with_read_config(talk, change, whole=False):
    """The notes with change(config) applied to the config that Codex's answer to config/read reports
    (whole: change(result) to the whole result)."""
    talk = copy.deepcopy(talk)
    read_ids = {v.parse(n["line"])["id"] for n in talk if n["from"] == "program"
                and v.parse(n["line"]).get("method") == "config/read"}
    for n in talk:
        message = v.parse(n["line"]) if n["from"] == "codex" else None
        if message and message.get("id") in read_ids and "result" in message:
            change(message["result"] if whole else message["result"]["config"])
            n["line"] = json.dumps(message)
    return talk


def read_id(talk):
    return next(v.parse(n["line"])["id"] for n in talk if n["from"] == "program"
                and v.parse(n["line"]).get("method") == "config/read")


def with_lines_after_read(talk, lines):
    """The notes with lines [(from, line)] right after the program's config/read request, "{id}" in a
    line standing for that request's id."""
    out = []
    for n in talk:
        out.append(n)
        if n["from"] == "program" and v.parse(n["line"]).get("method") == "config/read":
            out += [{"t": n["t"], "from": who, "line": line.replace("{id}", json.dumps(read_id(talk)))}
                    for who, line in lines]
    return out


def with_read_answer_id(talk, new_id):
    """The notes with Codex's answer to config/read carrying new_id instead of the request's."""
    talk = copy.deepcopy(talk)
    wanted = read_id(talk)
    for n in talk:
        message = v.parse(n["line"]) if n["from"] == "codex" else None
        if message and message.get("id") == wanted and "method" not in message:
            message["id"] = new_id
            n["line"] = json.dumps(message)
    return talk


def cut_after(talk, method, last_time, exit_status=None):
    """The notes up to and with the program's request `method`, Codex silent from then on; the last
    note at last_time, then the relay's exit note when exit_status is given."""
    kept = []
    for n in talk:
        if n["from"] == "relay":
            continue
        kept.append(dict(n))
        if n["from"] == "program" and v.parse(n["line"]).get("method") == method:
            break
    kept[-1]["t"] = last_time
    if exit_status is not None:
        kept.append({"t": last_time, "from": "relay", "line": f"exit {exit_status}"})
    return kept


class CompatibilityTable(unittest.TestCase):
    """The compatibility table's ranges and the situations' config.toml."""

    def test_each_range_gives_its_outcome_at_both_of_its_bounds(self):
        # (version, slug, the outcome the table gives): each range's bounds from both sides.
        limits = {None: "works", codex_compat.NO_CONFIG_API: "no config API",
                  codex_compat.LAYER_NAME_STRING: "layer name",
                  codex_compat.NO_CATALOG_URL: "no catalogue", codex_compat.PROFILE_NOT_APPLIED: "profile not applied",
                  codex_compat.LEGACY_PROFILE: "legacy profile"}
        cases = [
            ("0.63.9", "standard-empty", "no config API"), ("0.63.9", "setup-accepted", "no config API"),
            ("0.64.0", "standard-empty", "works"), ("0.64.0", "setup-accepted", "layer name"),
            ("0.73.9", "setup-refused", "layer name"), ("0.74.0", "setup-accepted", "works"),
            ("0.74.0", "setup-profile", "profile not applied"), ("0.114.9", "setup-trailing-slash", "works"),
            ("0.115.0", "setup-accepted", "no catalogue"), ("0.115.0", "setup-refused", "works"),
            ("0.115.0", "standard-own", "works"), ("0.133.9", "setup-profile", "profile not applied"),
            ("0.134.0", "setup-profile", "legacy profile"), ("0.155.9", "setup-second-url", "no catalogue"),
            ("0.156.0", "setup-second-url", "works"), ("0.156.0", "setup-profile", "legacy profile"),
            ("0.177.3", "setup-accepted", "works"), ("0.200.0-alpha.2", "setup-accepted", "works"),
            ("1.0.0", "standard-discovery-on", "works"),
        ]
        for version, slug, wanted in cases:
            with self.subTest(version):
                got = codex_compat.expected(version, slug)
                got = limits.get(None if got == "works" else got, repr(got))
                self.assertTrue(got == wanted, f"the table gives {version} {slug} {got!r}, not {wanted!r}")
        for earlier, later in zip(codex_compat.RANGES, codex_compat.RANGES[1:]):
            self.assertTrue(earlier.high == later.low,
                            f"the ranges leave a gap or overlap between {earlier.high} and {later.low}")

    def test_each_situation_starts_from_its_config_toml_spelled_out(self):
        # config.toml before each --setup run, spelled out: the maker's provider chosen at the top level
        # (in the profile for setup-profile), on each accepted base URL.
        first, second = BASE_URLS

        def entry(name, base):
            return (f'[model_providers.{name}]\nname = "{name.capitalize()}"\nbase_url = "{base}"\n'
                    f'model_catalog_url = "{base.rstrip("/")}/desktop/codex/models"\nwire_api = "responses"\n')
        # (slug, config.toml before the run)
        for slug, before in [
            ("setup-accepted", 'model_provider = "tavrine"\n\n' + entry("tavrine", first)),
            ("setup-second-url", 'model_provider = "tavrine"\n\n' + entry("tavrine", second)),
            ("setup-trailing-slash", 'model_provider = "tavrine"\n\n' + entry("tavrine", first + "/")),
            ("setup-profile",
             'profile = "work"\n\n[profiles.work]\nmodel_provider = "tavrine"\n\n' + entry("tavrine", first)),
            ("setup-refused", 'model_provider = "other"\n\n' + entry("other", "https://models.other.example/v1")),
            ("standard-empty", ""),
        ]:
            self.assertTrue(SITUATIONS[slug].before == before,
                            f"{slug}: config.toml before the run is {SITUATIONS[slug].before!r}")


class Verdicts(unittest.TestCase):
    """A run's verdict (✔, known limit, regression) and its causes in words."""

    def test_each_outcome_gets_its_mark_and_names_its_causes(self):
        works_177 = notes("0.177.3-setup-accepted")
        catalogue_115 = notes("0.115.0-setup-accepted")
        layer_72 = notes("0.72.0-setup-accepted")
        profile_115 = notes("0.115.0-setup-profile")
        profile_177 = notes("0.177.3-setup-profile")
        accepted = config_after("setup-accepted")
        before = SITUATIONS["setup-accepted"].before.encode()
        # (what, version, slug, observed, mark, every text the verdict's reasons must hold)
        cases = [
            ("works", "0.177.3", "setup-accepted", observed(0, SETUP_DONE, accepted, works_177), "✔", []),
            ("no catalogue on 0.115", "0.115.0", "setup-accepted", observed(1, CATALOG, before, catalogue_115),
             "known limit", ["the effective provider entry `model_providers.tavrine` has no `model_catalog_url`"]),
            ("no catalogue on 0.115, Local Storage as before", "0.115.0", "setup-accepted",
             observed(1, CATALOG, before, catalogue_115, store=STORE_BEFORE),
             "known limit", ["the effective provider entry `model_providers.tavrine` has no `model_catalog_url`"]),
            ("the same on a version that the table says works", "0.156.0", "setup-accepted",
             observed(1, CATALOG, before, catalogue_115), "regression",
             ["exit 1: 当前配置没有启用 Tavrine 模型目录。请先使用官网的一键导入 Codex。",
              "the effective provider entry `model_providers.tavrine` has no `model_catalog_url`"]),
            ("a request named by a part of config/read's method, before it", "0.115.0", "setup-accepted",
             observed(1, CATALOG, before, [{"t": 0.01, "from": "program", "line": '{"id":90,"method":"config"}'},
                                           {"t": 0.02, "from": "codex",
                                            "line": '{"id":90,"result":{}}'}] + catalogue_115),
             "known limit", ["the effective provider entry `model_providers.tavrine` has no `model_catalog_url`"]),
            ("Codex's lines that are no answer: a log line, an object without id or method", "0.115.0",
             "setup-accepted",
             observed(1, CATALOG, before, with_lines_after_read(catalogue_115, [("codex", "WARN codex: slow disk"),
                                                                                ("codex", '{"jsonrpc":"2.0"}')])),
             "known limit", ["the effective provider entry `model_providers.tavrine` has no `model_catalog_url`"]),
            ("a request of Codex's with config/read's id, answered by the program, before Codex's answer", "0.115.0",
             "setup-accepted", observed(1, CATALOG, before, with_lines_after_read(catalogue_115, [
                 ("codex", '{"id":{id},"method":"item/tool/requestUserInput","params":{}}'),
                 ("program", '{"id":{id},"result":{}}')])),
             "known limit", ["the effective provider entry `model_providers.tavrine` has no `model_catalog_url`"]),
            ("config/read answered with the id of no request", "0.115.0", "setup-accepted",
             observed(1, CATALOG, before, with_read_answer_id(catalogue_115, 999)), "regression",
             ["Codex had not answered config/read when the program ended"]),
            ("the limit's line with another cause", "0.115.0", "setup-accepted",
             observed(1, CATALOG, before, works_177), "regression", ["the conversation shows no cause"]),
            ("the limit's line, Codex silent at config/read until the deadline", "0.115.0", "setup-accepted",
             observed(1, CATALOG, before, cut_after(catalogue_115, "config/read", 25.0), seconds=25.2), "regression",
             ["the deadline passed"]),
            ("layer name on 0.72", "0.72.0", "setup-accepted", observed(1, CONVERSATION, before, layer_72),
             "known limit",
             ["a layer's `name` is a string ('sessionFlags', 'user'), not an object with its type and file"]),
            ("layer name on 0.74", "0.74.0", "setup-accepted", observed(1, CONVERSATION, before, layer_72),
             "regression", ["a layer's `name` is a string"]),
            ("the profile on 0.115", "0.115.0", "setup-profile",
             observed(1, CATALOG, SITUATIONS["setup-profile"].before.encode(), profile_115), "known limit",
             ["Codex reports no `model_provider`, although the active profile 'work' names 'tavrine'"]),
            ("Codex's provider entry on another service's base URL", "0.115.0", "setup-accepted",
             observed(1, CATALOG, before,
                      with_read_config(catalogue_115, lambda config: config["model_providers"]["tavrine"]
                                       .update(base_url="https://models.other.example/v1"))),
             "known limit",
             ["the effective provider 'tavrine' has `base_url` 'https://models.other.example/v1', not one of "
              "the maker's"]),
            ("Codex's provider entry with a null `model_catalog_url`", "0.115.0", "setup-accepted",
             observed(1, CATALOG, before,
                      with_read_config(catalogue_115, lambda config: config["model_providers"]["tavrine"]
                                       .update(model_catalog_url=None))),
             "known limit", ["the effective provider entry `model_providers.tavrine` has no `model_catalog_url`"]),
            ("Codex's provider entry with a catalogue URL cut short", "0.115.0", "setup-accepted",
             observed(1, CATALOG, before,
                      with_read_config(catalogue_115, lambda config: config["model_providers"]["tavrine"]
                                       .update(model_catalog_url="https://api.tavrine.example/v1/desktop/codex"))),
             "regression",
             ["the effective provider's `model_catalog_url` is 'https://api.tavrine.example/v1/desktop/codex'"]),
            ("a configuration without `model_providers`", "0.115.0", "setup-accepted",
             observed(1, CATALOG, before,
                      with_read_config(catalogue_115, lambda config: config.pop("model_providers"))),
             "regression", ["Codex reports no `model_providers.tavrine` entry"]),
            ("an active profile that Codex reports no `profiles` for", "0.115.0", "setup-profile",
             observed(1, CATALOG, SITUATIONS["setup-profile"].before.encode(),
                      with_read_config(profile_115, lambda config: config.pop("profiles"))), "known limit",
             ["Codex reports no `model_provider`"]),
            ("an active profile that Codex reports no entry of", "0.115.0", "setup-profile",
             observed(1, CATALOG, SITUATIONS["setup-profile"].before.encode(),
                      with_read_config(profile_115, lambda config: config.update(profiles={}))), "known limit",
             ["Codex reports no `model_provider`"]),
            ("Codex's layers null", "0.115.0", "setup-accepted",
             observed(1, CATALOG, before,
                      with_read_config(catalogue_115, lambda result: result.update(layers=None), whole=True)),
             "known limit", ["the effective provider entry `model_providers.tavrine` has no `model_catalog_url`"]),
            ("Codex's layers given as texts", "0.115.0", "setup-accepted",
             observed(1, CATALOG, before, with_read_config(catalogue_115, lambda result: result.update(layers=["user"]),
                                                           whole=True)),
             "known limit", ["the effective provider entry `model_providers.tavrine` has no `model_catalog_url`"]),
            ("an error naming the profile that does not say it is no longer supported", "0.177.3", "setup-profile",
             observed(1, CONVERSATION, SITUATIONS["setup-profile"].before.encode(),
                      answered_with_error(profile_177, "config/read", "profile `work` not found")),
             "regression", ["Codex answered config/read with an error: profile `work` not found"]),
            ("an error saying something else is no longer supported", "0.177.3", "setup-profile",
             observed(1, CONVERSATION, SITUATIONS["setup-profile"].before.encode(),
                      answered_with_error(profile_177, "config/read",
                                          "`approval_policy = \"never\"` is no longer supported")),
             "regression", ["is no longer supported"]),
            ("the legacy profile on 0.177.3", "0.177.3", "setup-profile",
             observed(1, CONVERSATION, SITUATIONS["setup-profile"].before.encode(), profile_177), "known limit",
             ["Codex answered config/read with an error: failed to resolve feature override precedence: legacy "
              "`profile = \"work\"` config is no longer supported"]),
            ("the write answered with an error", "0.177.3", "setup-accepted",
             observed(1, CONVERSATION, before, answered_with_error(works_177, "config/batchWrite", "version conflict")),
             "regression", ["Codex answered config/batchWrite with an error: version conflict"]),
            ("the write answered with an error without a message", "0.177.3", "setup-accepted",
             observed(1, CONVERSATION, before, answered_with_error(works_177, "config/batchWrite", None,
                                                                   error={"code": -32600, "data": "用户层被锁定"})),
             "regression", ['Codex answered config/batchWrite with an error: {"code": -32600, "data": "用户层被锁定"}']),
            ("the write answered with an error that is a text", "0.177.3", "setup-accepted",
             observed(1, CONVERSATION, before,
                      answered_with_error(works_177, "config/batchWrite", None, error="用户层被锁定")),
             "regression", ['Codex answered config/batchWrite with an error: "用户层被锁定"']),
            ("the deadline passed", "0.177.3", "setup-accepted",
             observed(1, CONVERSATION, before, cut_after(works_177, "config/read", 25.0), seconds=25.2), "regression",
             ["the deadline passed: no answer to config/read within 25 s"]),
            ("Codex ended early", "0.177.3", "setup-accepted",
             observed(1, CONVERSATION, before, cut_after(works_177, "config/read", 24.0, exit_status=101)),
             "regression",
             ["Codex ended (exit 101) before it answered config/read"]),
            ("the child's start failed", "0.177.3", "setup-accepted",
             observed(1, CONVERSATION, before,
                      [{"t": 0.01, "from": "relay", "line": "start failed: [Errno 13] denied"}]),
             "regression", ["the app-server did not start: [Errno 13] denied"]),
            ("a failure that printed nothing", "0.177.3", "standard-empty",
             observed(1, "", b"", []), "regression", ["exit 1: (nothing)"]),
            ("the program stopped before the app-server", "0.177.3", "standard-empty",
             observed(1, "无法识别这份 Codex 本地缓存。\n", b"", []), "regression",
             ["exit 1: 无法识别这份 Codex 本地缓存。", "the program did not talk to the app-server"]),
            # After the run: config.toml and Local Storage.
            ("a failure that changed config.toml", "0.115.0", "setup-accepted",
             observed(1, CATALOG, before + b"\n", catalogue_115), "regression",
             ["config.toml changed although the run failed"]),
            ("a failure that emptied config.toml", "0.115.0", "setup-accepted",
             observed(1, CATALOG, b"", catalogue_115), "regression", ["config.toml changed although the run failed"]),
            ("a refusal that changed config.toml", "0.177.3", "setup-refused",
             observed(1, CATALOG, config_after("setup-accepted"), works_177), "regression",
             ["config.toml changed although the run failed"]),
            ("success with a record still false", "0.177.3", "setup-accepted",
             observed(0, SETUP_DONE, accepted, works_177, store=dict(STORE_DONE, **{ITEMS[1]: record(False)})),
             "regression", ["Local Storage statsig.cached.evaluations.2: layer 72216192 has enable_i18n false"]),
            ("success without a record the SDK reads", "0.177.3", "setup-accepted",
             observed(0, SETUP_DONE, accepted, works_177, store={k: x for k, x in STORE_DONE.items() if k != ITEMS[1]}),
             "regression", ["Local Storage has no statsig.cached.evaluations.2"]),
            ("success that changed another switch", "0.177.3", "setup-accepted",
             observed(0, SETUP_DONE, accepted, works_177,
                      store=dict(STORE_DONE, **{ITEMS[0]: record(True, other=False)})),
             "regression", ["layer 72216192's other switches changed"]),
            ("a run that cut another item short", "0.115.0", "setup-accepted",
             observed(1, CATALOG, before, catalogue_115, store=dict(STORE_BEFORE, **{"codex.sidebar.width": "28"})),
             "regression", ["Local Storage item codex.sidebar.width changed"]),
            ("success with a record whose data is an object, not a text", "0.177.3", "setup-accepted",
             observed(0, SETUP_DONE, accepted, works_177, store=dict(STORE_DONE, **{ITEMS[1]: json.dumps(
                 {"source": "Network", "stableID": "5f0c2a8e",
                  "data": json.loads(json.loads(record(True))["data"])})})),
             "regression", ["Local Storage statsig.cached.evaluations.2: layer 72216192 unreadable (TypeError: "]),
            ("a run that changed another item", "0.115.0", "setup-accepted",
             observed(1, CATALOG, before, catalogue_115, store=dict(STORE_BEFORE, **{"codex.sidebar.width": "300"})),
             "regression", ["Local Storage item codex.sidebar.width changed"]),
            ("success with config.toml that is no TOML", "0.177.3", "setup-accepted",
             observed(0, SETUP_DONE, b"[desktop\n", works_177), "regression", ["config.toml does not read back: "]),
            ("success with config.toml short of a key", "0.177.3", "setup-accepted",
             observed(0, SETUP_DONE, accepted.replace(b"api_key_model_discovery = true\n", b""), works_177),
             "regression", ["config.toml holds"]),
            ("success with the written keys but the user's own settings gone", "0.177.3", "standard-own",
             observed(0, STANDARD_DONE,
                      b'[desktop]\nlocaleOverride = "zh-CN"\n\n[features]\napi_key_model_discovery = true\n',
                      works_177), "regression", ["config.toml holds"]),
            ("success that changed the SDK's stableID", "0.177.3", "setup-accepted",
             observed(0, SETUP_DONE, accepted, works_177,
                      store=dict(STORE_DONE, **{ITEMS[0]: record(True, stable="00000000")})),
             "regression", ["Local Storage statsig.cached.evaluations.1: its stableID changed (the store "
                            "Default/Local Storage/leveldb)"]),
            ("success that cut the SDK's stableID short", "0.177.3", "setup-accepted",
             observed(0, SETUP_DONE, accepted, works_177,
                      store=dict(STORE_DONE, **{ITEMS[0]: record(True, stable="5f0c2a8")})),
             "regression", ["Local Storage statsig.cached.evaluations.1: its stableID changed"]),
            ("success that added a switch named like enable_i18n", "0.177.3", "setup-accepted",
             observed(0, SETUP_DONE, accepted, works_177,
                      store=dict(STORE_DONE, **{ITEMS[0]: record(True, extra={"enable_i18n_beta": True})})),
             "regression", ["layer 72216192's other switches changed"]),
            ("a success that also wrote to standard error", "0.177.3", "setup-accepted",
             observed(0, SETUP_DONE, accepted, works_177, also="err"), "regression",
             ["exit 0: 已完成 Tavrine 模型自动发现设置和简体中文。请从原图标打开 Codex。"]),
            ("the limit's line with something on standard output too", "0.115.0", "setup-accepted",
             observed(1, CATALOG, before, catalogue_115, also="out"), "regression",
             ["the table's known limit here is"]),
            ("discovery already on, written by file path", "0.72.0", "standard-discovery-on",
             observed(0, STANDARD_DONE, config_after("standard-discovery-on"),
                      [dict(n, line=n["line"].replace("config/batchWrite", "config/value/write"))
                       for n in notes("0.177.3-standard-discovery-on")]),
             "✔", []),
            ("discovery already on: the locale alone", "0.177.3", "standard-discovery-on",
             observed(0, STANDARD_DONE, config_after("standard-discovery-on"), notes("0.177.3-standard-discovery-on")),
             "✔", []),
        ]
        for what, version, slug, seen, mark, texts in cases:
            with self.subTest(what):
                verdict = v.judge(version, SITUATIONS[slug], seen, BASE_URLS)
                words = "; ".join(verdict.reasons)
                self.assertTrue(verdict.mark == mark, f"{what}: {verdict.mark}, not {mark} ({words})")
                for text in texts:
                    self.assertTrue(text in words, f"{what}: the reasons do not say {text!r}: {words!r}")
                if mark == "✔":
                    self.assertTrue(verdict.reasons == [], f"{what}: a ✔ with reasons {words!r}")

    def test_the_verdict_says_how_the_program_wrote(self):
        # How the program wrote: into the user layer with a batch write, by file path with value writes.
        layer = notes("0.177.3-standard-discovery-on")
        by_path = [dict(n, line=n["line"].replace("config/batchWrite", "config/value/write")) for n in layer]
        for what, talk, wanted in (("a batch write", layer, "into the user layer"),
                                   ("value writes", by_path, "by file path"),
                                   ("no write", cut_after(layer, "config/read", 1.0), "")):
            with self.subTest(what):
                verdict = v.judge("0.177.3", SITUATIONS["standard-discovery-on"],
                                  observed(0, STANDARD_DONE, config_after("standard-discovery-on"), talk), BASE_URLS)
                self.assertTrue(verdict.how == wanted, f"{what}: how {verdict.how!r}, not {wanted!r}")

    def test_a_run_better_than_the_table_is_a_pass_that_says_to_update_the_table(self):
        works_177 = notes("0.177.3-setup-accepted")
        accepted = config_after("setup-accepted")
        # Better than the table: a run that works where the table gives a limit is ✔, and says to update it.
        verdict = v.judge("0.115.0", SITUATIONS["setup-accepted"], observed(0, SETUP_DONE, accepted, works_177),
                          BASE_URLS)
        wanted = ["better than the table, which gives this range \"Codex's effective provider entry has no "
                  "`model_catalog_url`\": update it"]
        self.assertTrue(verdict.mark == "✔" and verdict.notes == wanted,
                        f"better than the table: {verdict.mark}, {verdict.notes}")

    def test_dropped_comments_of_config_toml_are_noted(self):
        works_177 = notes("0.177.3-setup-accepted")
        # The comments of config.toml: a run that keeps them all is not noted; one that drops any is.
        own = SITUATIONS["standard-own"].before
        written = '\n[desktop]\nlocaleOverride = "zh-CN"\n\n[features]\napi_key_model_discovery = true\n'
        # (what, config.toml afterwards, notes)
        for what, text, wanted in [
            ("every comment kept", own + written, []),
            ("every comment dropped", own.replace("# 我的设置\n", "").replace("   # 每次都问", "") + written,
             ["the comments are gone"]),
            ("one comment dropped", own.replace("   # 每次都问", "") + written, ["the comments are gone"]),
            ("a comment of the user's moved below the written keys", own.replace("# 我的设置\n", "") + written + "# 我的设置\n",
             []),
            ("a comment's words changed", own.replace("我的设置", "他的设置") + written, ["the comments are gone"]),
            ("a comment's words after a second # changed", own.replace("我的设置", "我的设置 #2") + written,
             ["the comments are gone"]),
        ]:
            with self.subTest(what):
                situation = SITUATIONS["standard-own"]
                if "#2" in text:  # the user's comment holds a second #
                    situation = dataclasses.replace(situation, before=own.replace("我的设置", "我的设置 #1"))
                verdict = v.judge("0.177.3", situation, observed(0, STANDARD_DONE, text.encode(), works_177), BASE_URLS)
                self.assertTrue(verdict.mark == "✔" and verdict.notes == wanted,
                                f"config.toml with {what}: {verdict.mark}, notes {verdict.notes}, not {wanted}")

    def test_a_batch_that_writes_more_than_the_locale_is_a_regression(self):
        # The locale alone: a batch that also sets discovery again, or that has no edits or no params, is caught.
        def discovery_again(request):
            request["params"]["edits"].append({"keyPath": "features.api_key_model_discovery", "value": True,
                                               "mergeStrategy": "upsert"})
        for what, change in (("with discovery again", discovery_again),
                             ("without edits", lambda request: request["params"].pop("edits")),
                             ("without params", lambda request: request.pop("params"))):
            with self.subTest(what):
                talk = copy.deepcopy(notes("0.177.3-standard-discovery-on"))
                for n in talk:
                    message = v.parse(n["line"])
                    if n["from"] == "program" and message.get("method") == "config/batchWrite":
                        change(message)
                        n["line"] = json.dumps(message)
                verdict = v.judge("0.177.3", SITUATIONS["standard-discovery-on"],
                                  observed(0, STANDARD_DONE, config_after("standard-discovery-on"), talk), BASE_URLS)
                self.assertTrue(verdict.mark == "regression" and any("desktop.localeOverride "
                                                                     "alone" in r for r in verdict.reasons),
                                f"a batch {what}: {verdict.mark} {verdict.reasons}")

    def test_a_conversation_from_15_seconds_on_is_noted_as_close_to_the_deadline(self):
        works_177 = notes("0.177.3-setup-accepted")
        accepted = config_after("setup-accepted")
        # The run time beside the deadline: 14.9 s is not close, 15 s is.
        for last, close in ((14.9, False), (15.0, True)):
            with self.subTest(last):
                talk = copy.deepcopy(works_177)
                talk[-1]["t"] = last
                verdict = v.judge("0.177.3", SITUATIONS["setup-accepted"], observed(0, SETUP_DONE, accepted, talk),
                                  BASE_URLS)
                said = any("close to the 25-second deadline" in n for n in verdict.notes)
                self.assertTrue(said == close and verdict.conversation == last,
                                f"a conversation of {last} s: close {said}, measured {verdict.conversation}")


class DeadlineAndStandardReasons(unittest.TestCase):
    """Reasons that must point the right way: the deadline by the program's run time whatever the
    relay noted, the relay's start apart from Codex's, and no provider analysis for a standard run."""

    def test_each_regression_names_its_own_cause_and_not_another(self):
        works_177 = notes("0.177.3-setup-accepted")
        standard_177 = notes("0.177.3-standard-discovery-on")
        before = SITUATIONS["setup-accepted"].before.encode()
        standard_before = SITUATIONS["standard-discovery-on"].before.encode()
        standard_failed = "无法通过官方 Codex 保存语言偏好与模型发现设置，请确认客户端已完全退出。\n"
        ready_only = [{"t": 0.66, "from": "relay", "line": "ready"}]
        # (what, slug, observed, texts the reasons hold, texts they must not hold)
        cases = [
            ("a standard run's failed write", "standard-discovery-on",
             observed(1, standard_failed, standard_before,
                      answered_with_error(standard_177, "config/batchWrite", "version conflict")),
             ["Codex answered config/batchWrite with an error: version conflict"], ["model_provider", "deadline"]),
            ("given up before the relay was ready", "setup-accepted",
             observed(1, CONVERSATION, before, [], seconds=25.0),
             ["the deadline passed: the program gave up after 25 s, before the relay was ready"],
             ["did not talk to the app-server"]),
            ("stopped before the app-server, just short of the deadline", "setup-accepted",
             observed(1, CONVERSATION, before, [], seconds=24.99),
             ["the program did not talk to the app-server"], ["deadline"]),
            ("given up with the relay ready and no request noted", "setup-accepted",
             observed(1, CONVERSATION, before, ready_only, seconds=25.3),
             ["the deadline passed: the program gave up after 25 s, before the relay noted a request"], []),
            ("given up while the notes end early", "setup-accepted",
             observed(1, CONVERSATION, before, cut_after(works_177, "config/read", 3.0), seconds=25.0),
             ["the deadline passed: no answer to config/read within 25 s"], ["had not answered"]),
            ("Codex silent from initialize on", "setup-accepted",
             observed(1, CONVERSATION, before, cut_after(works_177, "initialize", 3.0), seconds=25.1),
             ["the deadline passed: no answer to initialize within 25 s"], ["had not answered"]),
            ("unanswered, the run short of the deadline", "setup-accepted",
             observed(1, CONVERSATION, before, cut_after(works_177, "config/read", 3.0), seconds=24.99),
             ["Codex had not answered config/read when the program ended"], ["deadline"]),
            ("Codex ended by itself, the run past the deadline", "setup-accepted",
             observed(1, CONVERSATION, before, cut_after(works_177, "config/read", 24.0, exit_status=101),
                      seconds=26.0),
             ["Codex ended (exit 101) before it answered config/read"], ["deadline"]),
            ("every request answered, one with an error, the run past the deadline", "setup-accepted",
             observed(1, CONVERSATION, before, answered_with_error(works_177, "config/batchWrite", "version conflict"),
                      seconds=25.5),
             ["Codex answered config/batchWrite with an error: version conflict"], ["deadline"]),
            ("a refusal that succeeded, config.toml as before", "setup-refused",
             observed(0, SETUP_DONE, SITUATIONS["setup-refused"].before.encode(), works_177),
             ["exit 0: 已完成 Tavrine 模型自动发现设置和简体中文。请从原图标打开 Codex。"], ["config.toml"]),
            ("the check's own time limit", "setup-accepted", observed("timeout", "", before, [], seconds=300.0),
             ["the program did not talk to the app-server"], ["deadline"]),
        ]
        for what, slug, seen, present, absent in cases:
            with self.subTest(what):
                verdict = v.judge("0.177.3", SITUATIONS[slug], seen, BASE_URLS)
                words = "; ".join(verdict.reasons)
                self.assertTrue(verdict.mark == "regression", f"{what}: {verdict.mark}, not regression ({words})")
                for text in present:
                    self.assertTrue(text in words, f"{what}: the reasons do not say {text!r}: {words!r}")
                for text in absent:
                    self.assertTrue(text not in words, f"{what}: the reasons say {text!r}: {words!r}")

    def test_the_relay_start_is_measured_apart_from_the_app_server_start(self):
        works_177 = notes("0.177.3-setup-accepted")
        # The relay's start apart from Codex's: ready at 0.66 s, initialize answered at 0.96 s.
        talk = [{"t": 0.66, "from": "relay", "line": "ready"}] + [dict(n) for n in works_177]
        offset = 0.96 - next(n["t"] for n in works_177 if n["from"] == "codex")
        for n in talk[1:]:
            n["t"] = round(n["t"] + offset, 4)
        verdict = v.judge("0.177.3", SITUATIONS["setup-accepted"],
                          observed(0, SETUP_DONE, config_after("setup-accepted"), talk), BASE_URLS)
        self.assertTrue(verdict.mark == "✔" and verdict.relay_start == 0.66 and abs(verdict.start - 0.30) < 1e-9
                        and verdict.conversation == talk[-1]["t"],
                        f"the relay's start: {verdict.mark}, relay {verdict.relay_start}, app-server {verdict.start}, "
                        f"conversation {verdict.conversation} (last note {talk[-1]['t']})")

    def test_the_deadline_comes_from_the_program_header_line_alone(self):
        # The deadline comes from the program's header line, in milliseconds, and from that line alone.
        line = "inline constexpr std::chrono::milliseconds kConversationDeadline{%s};\n"
        self.assertTrue(v.program_deadline("// x\n" + line % "50" + "struct A {};\n") == 0.05,
                        f"a 50 ms deadline reads as {v.program_deadline(line % '50')}")
        self.assertTrue(v.DEADLINE == 25.0, f"the program's deadline reads as {v.DEADLINE} s, not 25 s")
        for text in (line % "50" + line % "25000", "  " + line % "50", line.replace("kConversation", "kOther") % "50",
                     ""):
            try:
                got = v.program_deadline(text)
            except ValueError:
                continue
            self.fail(f"a header {text!r} gave a deadline of {got} s")


class BothStores(unittest.TestCase):
    """The profile's two Local Storage databases, each judged on its own."""

    def test_each_store_is_judged_on_its_own_and_named_in_its_reasons(self):
        # A profile's two stores are judged each on its own: a run that edits the first alone, or that
        # changes another item in the second, is a regression that names the second store.
        works_177 = notes("0.177.3-setup-accepted")
        first, second = "Default/Local Storage/leveldb", "Local Storage/leveldb"
        other_changed = dict(STORE_DONE, **{"codex.sidebar.width": "300"})
        beta = {"enable_i18n_beta": True}
        beta_before = dict(STORE_BEFORE, **{ITEMS[0]: record(False, extra=beta)})
        beta_done = dict(STORE_DONE, **{ITEMS[0]: record(True, extra=beta)})
        # (what, {store: (before, after)}, mark, texts the reasons hold)
        cases = [
            ("both edited", {first: (STORE_BEFORE, STORE_DONE), second: (STORE_BEFORE, STORE_DONE)}, "✔", []),
            ("the first alone", {first: (STORE_BEFORE, STORE_DONE), second: (STORE_BEFORE, STORE_BEFORE)}, "regression",
             ["Local Storage statsig.cached.evaluations.1: layer 72216192 has enable_i18n false (the store "
              "Local Storage/leveldb)",
              "Local Storage has no statsig.cached.evaluations.2 (the store Local Storage/leveldb)"]),
            ("the second alone", {first: (STORE_BEFORE, STORE_BEFORE), second: (STORE_BEFORE, STORE_DONE)},
             "regression",
             ["has enable_i18n false (the store Default/Local Storage/leveldb)"]),
            ("a switch named like enable_i18n kept as it was",
             {first: (beta_before, beta_done), second: (beta_before, beta_done)},
             "✔", []),
            ("another item changed in the second",
             {first: (STORE_BEFORE, STORE_DONE), second: (STORE_BEFORE, other_changed)},
             "regression", ["Local Storage item codex.sidebar.width changed (the store Local Storage/leveldb)"]),
        ]
        for what, stores, mark, texts in cases:
            with self.subTest(what):
                seen = v.Observed(0, SETUP_DONE, "", config_after("setup-accepted"), works_177, evaluation_items=ITEMS,
                                  run_seconds=1.0, stores=stores)
                verdict = v.judge("0.177.3", SITUATIONS["setup-accepted"], seen, BASE_URLS)
                words = "; ".join(verdict.reasons)
                self.assertTrue(verdict.mark == mark, f"two stores, {what}: {verdict.mark}, not {mark} ({words})")
                for text in texts:
                    self.assertTrue(text in words, f"two stores, {what}: the reasons do not say {text!r}: {words!r}")


class Summary(unittest.TestCase):
    """The summary's state, counts and exit status."""

    def test_the_exit_status_and_state_follow_the_worst_mark(self):
        def made(*marks):
            return [v.Verdict(mark, [], []) for mark in marks]
        # (marks, exit status, state)
        cases = [
            (("✔", "✔"), 0, "works"), (("✔", "known limit"), 0, "known limits only"),
            (("✔", "not run"), 2, "NOT COMPLETE"), (("known limit", "not run"), 2, "NOT COMPLETE"),
            (("✔", "regression"), 1, "REGRESSION"), (("not run", "regression", "known limit"), 1, "REGRESSION"),
            ((), 2, "NOT COMPLETE"),
        ]
        for marks, status, state in cases:
            with self.subTest(marks):
                self.assertTrue(v.exit_status(made(*marks)) == status,
                                f"{marks}: exit {v.exit_status(made(*marks))}, not {status}")
                self.assertTrue(v.state(made(*marks)) == state, f"{marks}: {v.state(made(*marks))!r}, not {state!r}")
        self.assertTrue(v.summary(made("regression", "✔", "✔", "not run")) == "2 ✔, 1 regression, 1 not run",
                        f"the summary counts: {v.summary(made('regression', '✔', '✔', 'not run'))!r}")


class RelayNotes(unittest.TestCase):
    """The relay's notes as the check reads them."""

    def test_a_missing_log_gives_no_notes_and_a_line_cut_short_is_left_out(self):
        # The relay's notes as the check reads them: none when the relay never started (no log), and a
        # last line cut short by a kill left out.
        import tempfile
        with tempfile.TemporaryDirectory() as temporary:
            log = Path(temporary) / "relay.jsonl"
            self.assertTrue(check_codex_version.read_notes(log) == [], "a missing log gave notes")
            log.write_bytes(b'{"t": 0.1, "from": "relay", "line": "ready"}\n{"t": 0.2, "from": "progr')
            got = check_codex_version.read_notes(log)
            self.assertTrue(got == [{"t": 0.1, "from": "relay", "line": "ready"}], f"a log cut short gave {got}")


class Recordings(unittest.TestCase):
    """What a recording is scrubbed of, and how notes become a fake app-server's script."""

    def test_host_names_installation_ids_and_times_are_scrubbed_and_paths_replaced(self):
        line = ('{"method":"remoteControl/status/changed","params":{"status":"disabled","serverName":"vm-7.lab",'
                '"installationId":"46673e1f-14ba-4aff-bfdd-e12f816e0a95","environmentId":null},'
                '"emittedAtMs":1797489544318}')
        wanted = ('{"method":"remoteControl/status/changed","params":{"status":"disabled",'
                  '"serverName":"recording-host",'
                  '"installationId":"00000000-0000-4000-8000-000000000000","environmentId":null},'
                  '"emittedAtMs":1700000000000}')
        got = check_codex_version.scrub(line)
        self.assertTrue(got == wanted, f"scrubbed into {got!r}")
        untouched = '{"id":2,"result":{"version":"sha256:28bc","model_auto_compact_token_limit":12345}}'
        self.assertTrue(check_codex_version.scrub(untouched) == untouched, f"a line without them changed: "
                        f"{check_codex_version.scrub(untouched)!r}")
        script = check_codex_version.fake_script([
            {"t": 0, "from": "program", "line": '{"id":1,"method":"initialize"}'},
            {"t": 1, "from": "codex", "line": '{"id":1,"result":{"codexHome":"Z:\\\\tmp\\\\r\\\\u\\\\.codex"}}'},
            {"t": 1, "from": "codex", "line": line},
            {"t": 2, "from": "relay", "line": "exit 0"},
        ], check_codex_version.placeholders_for([("Z:\\tmp\\r\\u", "<home>")]))
        self.assertTrue(script == '---\n{"id":{id},"result":{"codexHome":"<home>\\\\.codex"}}\n' + wanted + "\n",
                        f"the recording reads {script!r}")

    def test_a_chinese_path_is_replaced_as_utf_8_and_with_unicode_escapes(self):
        # A path with Chinese in it, as Codex writes it (UTF-8) and with \u escapes: both become the placeholder.
        script = check_codex_version.fake_script([
            {"t": 0, "from": "codex", "line": '{"a":"/r/张 三/.codex","b":"/r/\\u5f20 \\u4e09/x"}'},
        ], check_codex_version.placeholders_for([("/r/张 三", "<home>")]))
        self.assertTrue(script == '{"a":"<home>/.codex","b":"<home>/x"}\n',
                        f"the recording of a Chinese path reads {script!r}")

    def test_each_platforms_paths_of_a_run_become_placeholders(self):
        # The paths of a run, as each platform's Codex writes them, become placeholders: on Windows wine's
        # Z: paths, with their backslashes escaped.
        user, run, codex = Path("/tmp/r/张 三"), Path("/tmp/r"), Path("/c/0.177.3/windows/codex.exe")
        for where, line, wanted in [
            ("linux", '{"a":"/tmp/r/张 三/.codex","b":"/tmp/r/relay.jsonl","c":"/c/0.177.3/windows/codex.exe"}',
             '{"a":"<home>/.codex","b":"<run>/relay.jsonl","c":"<codex>/codex.exe"}'),
            ("windows", '{"a":"Z:\\\\tmp\\\\r\\\\张 三\\\\.codex","b":"Z:\\\\tmp\\\\r\\\\relay.jsonl",'
                        '"c":"Z:\\\\c\\\\0.177.3\\\\windows\\\\codex.exe"}',
             '{"a":"<home>\\\\.codex","b":"<run>\\\\relay.jsonl","c":"<codex>\\\\codex.exe"}'),
        ]:
            with self.subTest(where):
                script = check_codex_version.fake_script(
                    [{"t": 0, "from": "codex", "line": line}],
                    check_codex_version.placeholders_for(check_codex_version.recording_paths(where, user, run, codex)))
                self.assertTrue(script == wanted + "\n", f"a {where} recording reads {script!r}, not {wanted!r}")

    def test_the_answers_id_becomes_a_placeholder_and_other_lines_stay_as_they_are(self):
        # (what, the notes, the placeholders, the recording they give)
        recordings = [
            # The answer's id becomes {id} in a line with spaces between its tokens too; a line that is no
            # JSON object stays as it is, even where it holds an "id" member's text.
            ("spaced and odd lines", [
                {"t": 0, "from": "program", "line": '{"id":1,"method":"initialize"}'},
                {"t": 1, "from": "codex", "line": '{ "jsonrpc" : "2.0" ,\t"id" : 1 , "result" : {} }'},
                {"t": 1, "from": "codex", "line": '>"id":1'},
            ], [], '---\n{ "jsonrpc" : "2.0" ,\t"id" : {id} , "result" : {} }\n>"id":1\n'),
            # A program line that is no JSON is no request; a Codex line that starts as JSON but is none
            # stays as it is.
            ("lines that are no JSON", [
                {"t": 0, "from": "program", "line": '{"id":1,"method":"initialize"}'},
                {"t": 0, "from": "program", "line": "not json"},
                {"t": 1, "from": "codex", "line": '{"id":nope}'},
                {"t": 1, "from": "codex", "line": '{"id":1,"result":{}}'},
            ], [], '---\n{"id":nope}\n{"id":{id},"result":{}}\n'),
            # A path inside another is replaced first, whatever the lengths of their placeholders.
            ("nested paths", [{"t": 0, "from": "codex", "line": '{"a":"/r/u/x","b":"/r/y"}'}],
             check_codex_version.placeholders_for([("/r", "<the run>"), ("/r/u", "<u>")]),
             '{"a":"<u>/x","b":"<the run>/y"}\n'),
            # An answer with a null id before the program's first request stays as it is.
            ("a null id before any request", [
                {"t": 0, "from": "codex", "line": '{"id":null,"error":{"code":-32700,"message":"Parse error"}}'},
            ], [], '{"id":null,"error":{"code":-32700,"message":"Parse error"}}\n'),
            # The program's answer to a request of Codex's begins no section; a line that starts like a
            # section mark without being one stays as it is.
            ("a request of Codex's answered", [
                {"t": 0, "from": "program", "line": '{"id":1,"method":"initialize"}'},
                {"t": 1, "from": "codex", "line": '{"id":0,"method":"item/tool/requestUserInput","params":{}}'},
                {"t": 1, "from": "program", "line": '{"id":0,"result":{}}'},
                {"t": 1, "from": "codex", "line": "--- not a mark"},
                {"t": 2, "from": "codex", "line": '{"id":1,"result":{}}'},
            ], [], '---\n{"id":0,"method":"item/tool/requestUserInput","params":{}}\n--- not a mark\n'
                   '{"id":{id},"result":{}}\n'),
            # The id after another member; a request of Codex's that has the program's id stays as it is.
            ("an id after another member", [
                {"t": 0, "from": "program", "line": '{"id":1,"method":"initialize"}'},
                {"t": 1, "from": "codex", "line": '{"id":1,"method":"item/tool/requestUserInput","params":{}}'},
                {"t": 1, "from": "codex", "line": '{"jsonrpc":"2.0","id":1,"result":{}}'},
            ], [], '---\n{"id":1,"method":"item/tool/requestUserInput","params":{}}\n'
                   '{"jsonrpc":"2.0","id":{id},"result":{}}\n'),
        ]
        for what, notes, placeholders, wanted in recordings:
            with self.subTest(what):
                script = check_codex_version.fake_script(notes, placeholders)
                self.assertTrue(script == wanted, f"the recording of {what} reads {script!r}")

    def test_a_line_the_fake_app_server_would_not_print_as_it_is_is_refused(self):
        # Lines that the fake app-server would not print as they are: a section mark, a directive, an {id}.
        for odd in ("---", "@exit", '{"id":1,"result":"{id}"}'):
            with self.subTest(odd):
                try:
                    check_codex_version.fake_script([{"t": 0, "from": "codex", "line": odd}], [])
                except ValueError:
                    continue
                self.fail(f"a recording took Codex's line {odd!r} as it is")


class RunPieces(unittest.TestCase):
    """The pieces of a run around the verdict: the environment a run gets, the line that reports it,
    the build's cache values, a build step that fails, the build folder's lock, and sample makers that fail."""

    def test_a_run_gets_the_environment_without_the_makers_codex_settings_and_proxies(self):
        saved = dict(os.environ)
        os.environ.update({"CODEX_HOME": "/maker/.codex", "OPENAI_API_KEY": "sk-maker", "HTTP_PROXY": "http://p:1",
                           "https_proxy": "http://p:2", "ALL_PROXY": "socks5://p:3", "no_proxy": "localhost",
                           "PATH": "/usr/bin", "HOME": "/home/maker", "LANG": "de_DE.UTF-8", "LC_ALL": "de_DE.UTF-8"})
        try:
            env = check_codex_version.clean_environment(Path("/r/张 三"))
        finally:
            os.environ.clear()
            os.environ.update(saved)
        got = {k: env.get(k) for k in ("CODEX_HOME", "OPENAI_API_KEY", "HTTP_PROXY", "https_proxy", "ALL_PROXY",
                                       "no_proxy", "PATH", "HOME", "LANG", "LC_ALL")}
        self.assertTrue(got == {"CODEX_HOME": None, "OPENAI_API_KEY": None, "HTTP_PROXY": None, "https_proxy": None,
                                "ALL_PROXY": None,
                                "no_proxy": "localhost", "PATH": "/usr/bin", "HOME": "/r/张 三", "LANG": "C.UTF-8",
                                "LC_ALL": "C.UTF-8"},
                        f"a run's environment: {got}")

    def test_the_report_line_gives_what_the_program_said_first_and_the_times(self):
        # The report line: what the program said first (standard output, else standard error, else
        # nothing), the relay's and Codex's starts, the program's time and the conversation's.
        verdict = v.Verdict(v.REGRESSION, ["a reason"], ["a note"], how="how", start=0.5, conversation=2.25,
                            relay_start=0.125)
        idle = v.Verdict(v.NOT_RUN, [], [])
        for case, verdict_of, out, err, wanted in [
            ("standard output first", verdict, "\n out line\nmore\n", "err line\n",
             "regression how; a reason; a note | exit 1: out line | relay start 0.12 s, app-server start 0.50 s"
             " | program 3.00 s, conversation 2.25 s of 25 s"),
            ("standard error when the output is empty", verdict, " \n", "err line\n",
             "regression how; a reason; a note | exit 1: err line | relay start 0.12 s, app-server start 0.50 s"
             " | program 3.00 s, conversation 2.25 s of 25 s"),
            ("nothing said, nothing timed", idle, "", "", "not run | exit 1: (nothing) | relay start not ready, "
             "app-server start no answer | program 3.00 s, conversation none of 25 s"),
        ]:
            with self.subTest(case):
                said = io.StringIO()
                with contextlib.redirect_stdout(said):
                    check_codex_version.report("0.177.3", "linux", "standard, empty config.toml", verdict_of,
                                               v.Observed(1, out, err, b"", [], run_seconds=3.0))
                line = "0.177.3   linux   standard, empty config.toml      " + wanted + "\n"
                self.assertTrue(said.getvalue() == line,
                                f"the report line with {case}: {said.getvalue()!r}, not {line!r}")

    def test_a_run_that_outlasts_its_time_is_killed_keeping_what_it_said(self):
        # A run that outlasts its time: killed, with what it had said (nothing, or a line on each stream).
        for case, script, wanted in [("silent", "exec sleep 60", ("timeout", b"", b"(killed after 3 s)")),
                                     ("having said a line", "echo out; echo err >&2; exec sleep 60",
                                      ("timeout", b"out\n", b"err\n(killed after 3 s)"))]:
            with self.subTest(case):
                got = check_codex_version.run_program(["sh", "-c", script], dict(os.environ), seconds=3)
                self.assertTrue(got == wanted, f"a {case} run that outlasts its time: {got!r}")
        got = check_codex_version.run_program(["sh", "-c", "echo out; echo err >&2; exit 5"], dict(os.environ))
        self.assertTrue(got == (5, b"out\n", b"err\n"), f"a run that ends: {got!r}")

    def test_a_cache_value_is_read_whole_and_a_missing_one_is_a_build_error(self):
        build = Path(self.enterContext(tempfile.TemporaryDirectory()))
        (build / "CMakeCache.txt").write_text(
            "TAVRINE_BASE_URLS_OLD:STRING=x\n"
            "TAVRINE_BASE_URLS:STRING=https://a.example/v1?k=v;https://b.example/v1\n")
        got = check_codex_version.cache_value(build, "TAVRINE_BASE_URLS")
        self.assertTrue(got == "https://a.example/v1?k=v;https://b.example/v1",
                        f"a cache value with '=' in it: {got!r}")
        try:
            got = check_codex_version.cache_value(build, "TAVRINE_STATSIG_CLIENT_KEY")
        except check_codex_version.BuildError as error:
            got = str(error)
        self.assertTrue(got == f"{build}/CMakeCache.txt has no TAVRINE_STATSIG_CLIENT_KEY",
                        f"a cache value that is not there: {got!r}")

    def test_a_failing_build_step_shows_its_last_25_lines_and_raises(self):
        # A build step that fails: its last 25 lines on standard error, and a BuildError.
        said = io.StringIO()
        try:
            with contextlib.redirect_stderr(said):
                check_codex_version.quiet_step("a step", ["sh", "-c", "seq 1 30; exit 3"])
            got = None
        except check_codex_version.BuildError as error:
            got = str(error)
        self.assertTrue(got == "a step failed (its last lines are on standard error)",
                        f"a failing build step raised {got!r}")
        wanted = ("check-codex-version: a step failed (exit 3); its last lines:\n"
                  + "".join(f"  {n}\n" for n in range(6, 31)))
        self.assertTrue(said.getvalue() == wanted, f"a failing build step said {said.getvalue()!r}")

    def test_a_second_check_on_one_build_folder_waits_for_the_first_and_says_so(self):
        build = Path(self.enterContext(tempfile.TemporaryDirectory()))
        # The build folder's lock, made with its folder: a second check waits for the first, and says so.
        folder = build / "a" / "build"
        order = []
        said = io.StringIO()

        def second():
            with check_codex_version.build_lock(folder):
                order.append("second")

        with check_codex_version.build_lock(folder):
            with contextlib.redirect_stdout(said):
                waiting = threading.Thread(target=second)
                waiting.start()
                deadline = time.monotonic() + 60
                while waiting.is_alive() and not said.getvalue() and time.monotonic() < deadline:
                    time.sleep(0.01)
                waiting.join(timeout=0.5)  # a second check that did not wait ends here
            order.append("first done")
        waiting.join(timeout=60)
        self.assertTrue(order == ["first done", "second"] and said.getvalue() == "waiting for another check's build "
                        f"in {folder}\n",
                        f"two checks on one build folder: {order}, said {said.getvalue()!r}")

    def test_a_sample_maker_that_fails_stops_the_run(self):
        build = Path(self.enterContext(tempfile.TemporaryDirectory()))
        # A sample maker that fails stops the run (node's asar maker, the store maker).
        (build / "fail.js").write_text("process.exit(4)\n")
        (build / "fail.sh").write_text("#!/bin/sh\nexit 4\n")
        (build / "fail.sh").chmod(0o755)
        (build / "fine.sh").write_text("#!/bin/sh\nexit 0\n")
        (build / "fine.sh").chmod(0o755)
        fine_asar = HERE.parent.parent / "tools" / "make_sample_asar.js"
        for case, asar_maker, store_maker in [("the asar maker", build / "fail.js", build / "fine.sh"),
                                              ("the store maker", fine_asar, build / "fail.sh")]:
            with self.subTest(case):
                tools = check_codex_version.Tools(build=build, program=build / "tavrine-setup", store_maker=store_maker,
                                                  store_reader=build / "inspect_store", asar_maker=asar_maker,
                                                  base_urls=BASE_URLS, evaluation_items=ITEMS)
                root = Path(tempfile.mkdtemp(dir=build))
                try:
                    check_codex_version.sample_installation(root, tools, dict(os.environ))
                    got = None
                except subprocess.CalledProcessError as error:
                    got = error.returncode
                self.assertTrue(got == 4, f"{case} failing: {got!r}")


if __name__ == "__main__":
    unittest.main()
