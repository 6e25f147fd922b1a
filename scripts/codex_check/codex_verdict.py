"""The release check's verdicts: what a run of one situation shows (from the program's outcome,
the relay's notes of the conversation, config.toml and Local Storage afterwards), judged against
the compatibility table of codex_compat.

Relay notes are one JSON object a line: {"t": seconds since the relay's process was started,
"from": "program" | "codex" | "relay", "line": the line as it passed}. "relay" lines are the
relay's own: "ready" (its own start is over; it starts Codex), "start failed: …" and "exit N".
Notes kept before the relay noted "ready" count from the moment it was ready.
"""

import json
import re
import tomllib
from dataclasses import dataclass, field
from pathlib import Path

from . import codex_compat
from .codex_compat import CATALOG_NOT_ENABLED, Limit

STANDARD_DONE = "已启用简体中文与模型自动发现。现在可以从原来的图标打开 Codex。\n"
SETUP_DONE = "已完成 Tavrine 模型自动发现设置和简体中文。请从原图标打开 Codex。\n"
WRITTEN = {"desktop": {"localeOverride": "zh-CN"}, "features": {"api_key_model_discovery": True}}
CONVERSATION_HEADER = Path(__file__).resolve().parent.parent.parent / "src" / "codex_config" / "conversation.h"


def program_deadline(header_text):
    """The program's conversation deadline in seconds, from its header's line
    `inline constexpr std::chrono::milliseconds kConversationDeadline{N};`."""
    found = re.findall(r"^inline constexpr std::chrono::milliseconds kConversationDeadline\{(\d+)\};$", header_text,
                       re.MULTILINE)
    if len(found) != 1:
        raise ValueError(f"{CONVERSATION_HEADER} has no single line "
                         "`inline constexpr std::chrono::milliseconds kConversationDeadline{N};`")
    return int(found[0]) / 1000


DEADLINE = program_deadline(CONVERSATION_HEADER.read_text(encoding="utf-8"))  # the program's, in seconds
CLOSE = DEADLINE * 3 / 5  # a conversation this long or longer is reported as close to the deadline

# The Local Storage that tools/make_sample_store writes.
STABLE_ID = "5f0c2a8e-93d4-4b7a-a1c6-2e8f4d9b7c31"
LAYER = "72216192"

WORKED, LIMIT, REGRESSION, NOT_RUN = "✔", "known limit", "regression", "not run"


# ---------------------------------------------------------------------------
# Situations

def provider(name, base_url, catalog_url, top_level=True):
    chosen = f'model_provider = "{name}"\n\n' if top_level else ""
    return (f'{chosen}[model_providers.{name}]\nname = "{name.capitalize()}"\n'
            f'base_url = "{base_url}"\nmodel_catalog_url = "{catalog_url}"\nwire_api = "responses"\n')


def merged(base, extra):
    out = dict(base)
    for key, value in extra.items():
        out[key] = merged(out.get(key, {}), value) if isinstance(value, dict) else value
    return out


OWN_SETTINGS = ('# 我的设置\nmodel = "gpt-test"\napproval_policy = "on-request"   # 每次都问\n\n'
                '[projects."/home/张 三/work"]\ntrust_level = "trusted"\n')
DISCOVERY_ON = '# 已经打开\n[features]\napi_key_model_discovery = true\n'


@dataclass
class Situation:
    slug: str
    title: str
    setup: bool
    before: str           # config.toml before the run
    line: str             # the program's line with a Codex that it fully works with
    after: object         # config.toml afterwards, read as TOML, or "unchanged"
    writes: tuple = ()    # the keys that the batch write must carry (empty: not checked)


def situations(base_urls):
    """The situations for the build's two accepted base URLs."""
    first, second = base_urls
    catalog = "/desktop/codex/models"
    accepted = provider("tavrine", first, first + catalog)
    second_url = provider("tavrine", second, second + catalog)
    slashed = provider("tavrine", first + "/", first + catalog)
    profile = ('profile = "work"\n\n[profiles.work]\nmodel_provider = "tavrine"\n\n'
               + provider("tavrine", first, first + catalog, top_level=False))
    refused = provider("other", "https://models.other.example/v1", "https://models.other.example/v1" + catalog)
    after = {
        "standard-empty": ("", STANDARD_DONE, WRITTEN, ()),
        "standard-own": (OWN_SETTINGS, STANDARD_DONE, merged(tomllib.loads(OWN_SETTINGS), WRITTEN), ()),
        "standard-discovery-on": (DISCOVERY_ON, STANDARD_DONE, merged(tomllib.loads(DISCOVERY_ON), WRITTEN),
                                  ("desktop.localeOverride",)),
        "setup-accepted": (accepted, SETUP_DONE, merged(tomllib.loads(accepted), WRITTEN), ()),
        "setup-second-url": (second_url, SETUP_DONE, merged(tomllib.loads(second_url), WRITTEN), ()),
        "setup-trailing-slash": (slashed, SETUP_DONE, merged(tomllib.loads(slashed), WRITTEN), ()),
        "setup-profile": (profile, SETUP_DONE, merged(tomllib.loads(profile), WRITTEN), ()),
        "setup-refused": (refused, CATALOG_NOT_ENABLED, "unchanged", ()),
    }
    return [Situation(slug, title, mode == "setup", *after[slug]) for slug, title, mode in codex_compat.SITUATIONS]


# ---------------------------------------------------------------------------
# The conversation in the notes

def parse(line):
    try:
        message = json.loads(line)
    except ValueError:
        return None
    return message if isinstance(message, dict) else None


@dataclass
class Exchange:
    method: str
    request: dict
    response: dict | None = None
    sent: float = 0.0
    answered: float | None = None


@dataclass
class Conversation:
    exchanges: list = field(default_factory=list)
    start_failed: str | None = None
    exit_status: str | None = None
    ready: float | None = None   # when the relay was ready, from its process's start
    first: float | None = None   # the first note's time
    last: float | None = None    # the last note's time

    def find(self, method):
        return next((e for e in self.exchanges if e.method == method), None)

    def methods(self):
        return [e.method for e in self.exchanges]

    def seconds(self):
        """Seconds from the relay's start, when the program started the app-server, to the last line."""
        return self.last

    def start_time(self):
        """Seconds until Codex answered "initialize", from the moment the relay was ready to start it."""
        found = self.find("initialize")
        if not found or found.answered is None:
            return None
        return found.answered - (self.ready or 0.0)

    def unanswered(self):
        return [e for e in self.exchanges if e.response is None]


def conversation(notes):
    talk = Conversation()
    open_requests = {}
    for note in notes:
        talk.first = note["t"] if talk.first is None else talk.first
        talk.last = note["t"]
        line = note["line"]
        if note["from"] == "relay":
            if line == "ready":
                talk.ready = note["t"]
            elif line.startswith("start failed"):
                talk.start_failed = line[len("start failed"):].lstrip(": ")
            elif line.startswith("exit "):
                talk.exit_status = line[len("exit "):]
            continue
        message = parse(line)
        if message is None:
            continue
        if note["from"] == "program":
            if "id" in message and "method" in message:
                exchange = Exchange(message["method"], message, sent=note["t"])
                talk.exchanges.append(exchange)
                open_requests[json.dumps(message["id"])] = exchange
        elif "id" in message and "method" not in message:
            exchange = open_requests.pop(json.dumps(message["id"]), None)
            if exchange is not None:
                exchange.response, exchange.answered = message, note["t"]
    return talk


def error_text(error):
    if isinstance(error, dict):
        return str(error.get("message") or json.dumps(error, ensure_ascii=False))
    return json.dumps(error, ensure_ascii=False)


def effective_provider(config):
    """(name, entry or None) of the provider in the configuration that config/read reports."""
    name = config.get("model_provider")
    entry = (config.get("model_providers") or {}).get(name) if isinstance(name, str) else None
    return name, entry


def without_slashes(url):
    return url.rstrip("/") if isinstance(url, str) else ""


def provider_reasons(config, base_urls):
    """(kind, words) of what keeps the effective provider in config/read's configuration from being the
    maker's with its model catalogue (a --setup run's causes)."""
    found = []
    name, entry = effective_provider(config)
    if name is None:
        profile = config.get("profile")
        named = ((config.get("profiles") or {}).get(profile) or {}).get("model_provider") if isinstance(
            profile, str) else None
        found.append(("no-provider", "Codex reports no `model_provider`"
                      + (f", although the active profile {profile!r} names {named!r}" if named else "")))
    elif entry is None:
        found.append(("no-provider-entry", f"Codex reports no `model_providers.{name}` entry"))
    else:
        base = without_slashes(entry.get("base_url"))
        if base not in base_urls:
            found.append(("other-service", f"the effective provider {name!r} has `base_url` "
                                           f"{entry.get('base_url')!r}, not one of the maker's"))
        if "model_catalog_url" not in entry or entry.get("model_catalog_url") is None:
            found.append(("no-catalog-url", f"the effective provider entry `model_providers.{name}` has no "
                                            "`model_catalog_url`"))
        elif without_slashes(entry["model_catalog_url"]) != base + "/desktop/codex/models":
            found.append(("other-catalog", f"the effective provider's `model_catalog_url` is "
                                           f"{entry['model_catalog_url']!r}"))
    return found


def gave_up_on_time(talk, status, run_seconds):
    """Whether the program can have ended the conversation at its deadline: it failed (not stopped by
    the check's own time limit), its run took the deadline or longer, and Codex did not end by itself
    (the relay noted no exit: the deadline's kill of the relay leaves none). reasons() names the
    deadline only where nothing else ended the wait: a request unanswered, or none noted yet."""
    return (status not in (0, "timeout") and run_seconds is not None and run_seconds >= DEADLINE
            and talk.exit_status is None)


def reasons(talk, base_urls, setup, gave_up):
    """(kind, words) of every cause in the conversation why a run did not end as it does with a Codex
    that the program fully works with. The provider analysis is --setup's alone (setup); gave_up: the
    program ended the conversation at its deadline (gave_up_on_time)."""
    found = []
    if talk.start_failed is not None:
        found.append(("start-failed", f"the app-server did not start: {talk.start_failed}"))
        return found
    if gave_up and not talk.exchanges:
        found.append(("deadline", f"the deadline passed: the program gave up after {DEADLINE:g} s, before the relay "
                      + ("noted a request" if talk.ready is not None else "was ready")))
        return found
    if not talk.exchanges:
        found.append(("no-conversation", "the program did not talk to the app-server (it stopped before)"))
        return found
    for exchange in talk.exchanges:
        if exchange.response is not None and "error" in exchange.response:
            message = error_text(exchange.response["error"])
            legacy = "profile" in message and "no longer supported" in message
            found.append(("legacy-profile" if legacy else "error-answer",
                          f"Codex answered {exchange.method} with an error: {message}"))
    read = talk.find("config/read")
    result = read.response.get("result") if read and read.response else None
    if isinstance(result, dict):
        layers = result.get("layers") or []
        strings = [layer.get("name") for layer in layers
                   if isinstance(layer, dict) and isinstance(layer.get("name"), str)]
        if strings:
            found.append(("layer-name-string", f"a layer's `name` is a string ({', '.join(map(repr, strings))}), "
                                               "not an object with its type and file"))
        if setup:  # a standard run does not look at the provider
            found += provider_reasons(result.get("config") if isinstance(result.get("config"), dict) else {},
                                      base_urls)
    unanswered = talk.unanswered()
    if unanswered:
        waiting = unanswered[0]
        if gave_up:
            found.append(("deadline", f"the deadline passed: no answer to {waiting.method} within {DEADLINE:g} s"))
        elif talk.exit_status is not None:
            found.append(("ended", f"Codex ended (exit {talk.exit_status}) before it answered {waiting.method}"))
        else:
            found.append(("unanswered", f"Codex had not answered {waiting.method} when the program ended"))
    return found


def batch_keys(talk):
    """The key paths of the edits of the config/batchWrite, or None without one."""
    write = talk.find("config/batchWrite")
    if write is None:
        return None
    edits = (write.request.get("params") or {}).get("edits") or []
    return [edit.get("keyPath") for edit in edits if isinstance(edit, dict)]


# ---------------------------------------------------------------------------
# After the run: config.toml and Local Storage

def comments(text):
    return [line.split("#", 1)[1].strip() for line in text.splitlines() if "#" in line]


def config_problems(situation, succeeded, data):
    """What config.toml shows that the run must not have left: on any failure it is byte for byte as
    before; on success it reads back as the situation's expected settings. (problems, notes)"""
    before = situation.before.encode()
    if not succeeded or situation.after == "unchanged":
        return ([] if data == before else ["config.toml changed although the run "
                                           + ("failed" if not succeeded else "must not change it")]), []
    try:
        text = data.decode("utf-8")
        read = tomllib.loads(text)
    except (UnicodeDecodeError, tomllib.TOMLDecodeError) as error:
        return [f"config.toml does not read back: {error}"], []
    problems = [] if read == situation.after else [f"config.toml holds {text!r}"]
    kept = comments(text)
    notes = ["the comments are gone"] if any(c not in kept for c in comments(situation.before)) else []
    return problems, notes


def parse_inspect(text):
    """tools/inspect_store's output as {item name: value text}."""
    items, name = {}, None
    for line in text.splitlines():
        if line.startswith("  data: "):
            continue
        if line.startswith("  ") and name is not None:
            items[name] = line[2:]
        elif line.endswith(")") and " (" in line:
            name = line[:line.rindex(" (")]
    return items


def layer_value(record_text):
    """The value of the layer in a cached-evaluation record's text, or a text that says why there is none."""
    try:
        document = json.loads(json.loads(record_text)["data"])
        return document["layer_configs"][LAYER]["value"]
    except (ValueError, KeyError, TypeError) as error:
        return f"unreadable ({type(error).__name__}: {error})"


def store_problems(evaluation_items, succeeded, before, after):
    """What Local Storage shows that the run must not have left. Every item but the cached evaluations
    stays as it was; on success each of the SDK's cached-evaluation items (evaluation_items, as the SDK
    names them) is there and its layer carries enable_i18n true with its other switches as before."""
    problems = []
    for name, value in before.items():
        if name not in evaluation_items and after.get(name) != value:
            problems.append(f"Local Storage item {name} changed" if name in after
                            else f"Local Storage item {name} is gone")
    if not succeeded:
        return problems
    for name in evaluation_items:
        original = layer_value(before[name]) if name in before else None
        if name not in after:
            problems.append(f"Local Storage has no {name}")
            continue
        value = layer_value(after[name])
        if not isinstance(value, dict):
            problems.append(f"Local Storage {name}: layer {LAYER} {value}")
        elif value.get("enable_i18n") is not True:
            problems.append(f"Local Storage {name}: layer {LAYER} has enable_i18n "
                            f"{json.dumps(value.get('enable_i18n'))}")
        elif isinstance(original, dict) and {k: v for k, v in value.items() if k != "enable_i18n"} != {
                k: v for k, v in original.items() if k != "enable_i18n"}:
            problems.append(f"Local Storage {name}: layer {LAYER}'s other switches changed: {json.dumps(value)}")
        elif name in before and json.loads(after[name]).get("stableID") != json.loads(before[name]).get("stableID"):
            problems.append(f"Local Storage {name}: its stableID changed")
    return problems


# ---------------------------------------------------------------------------
# The verdict

@dataclass
class Observed:
    status: int
    out: str
    err: str
    config: bytes
    notes: list
    evaluation_items: tuple = ()
    run_seconds: float | None = None
    # The profile's stores that were read before and after the run, each judged on its own:
    # {the store's folder below the profile: (items before, items after)}.
    stores: dict = field(default_factory=dict)


@dataclass
class Verdict:
    mark: str
    reasons: list
    notes: list
    how: str = ""
    start: float | None = None          # Codex's start: from the relay's "ready" to the answer to initialize
    conversation: float | None = None   # from the relay's process start to the last note
    relay_start: float | None = None    # the relay's own start, within the conversation


def limit_holds(limit, observed, kinds):
    return (observed.status, observed.out, observed.err) == (1, "", limit.line) and limit.reason in kinds


def judge(version, situation, observed, base_urls):
    success = situation.line in (STANDARD_DONE, SETUP_DONE)
    wanted = (0, situation.line, "") if success else (1, "", situation.line)
    outcome_ok = (observed.status, observed.out, observed.err) == wanted
    succeeded = observed.status == 0
    talk = conversation(observed.notes)
    after, notes = config_problems(situation, succeeded, observed.config)
    for folder, (store_before, store_after) in observed.stores.items():
        after += [f"{problem} (the store {folder})" for problem in
                  store_problems(observed.evaluation_items, succeeded, store_before, store_after)]
    keys = batch_keys(talk)
    if success and outcome_ok and situation.writes and keys is not None and sorted(keys) != sorted(situation.writes):
        after.append(f"the batch write carries {', '.join(map(str, keys))}, not {', '.join(situation.writes)} alone")
    gave_up = gave_up_on_time(talk, observed.status, observed.run_seconds)
    found = reasons(talk, base_urls, situation.setup, gave_up) if not outcome_ok else []
    kinds = [kind for kind, _ in found]
    words = [text for _, text in found]
    if not outcome_ok:
        said = (observed.out or observed.err).strip() or "(nothing)"
        if not words:
            words = ["the conversation shows no cause"]
        words = [f"exit {observed.status}: {said}"] + words
    expected = codex_compat.expected(version, situation.slug)
    if isinstance(expected, Limit) and limit_holds(expected, observed, kinds) and not after:
        mark = LIMIT
    elif outcome_ok and not after:
        mark = WORKED
        if isinstance(expected, Limit):
            notes.append(f"better than the table, which gives this range {expected.name!r}: update it")
    else:
        mark = REGRESSION
        if isinstance(expected, Limit):
            words.append(f"the table's known limit here is {expected.name!r}")
    how = ""
    if "config/batchWrite" in talk.methods():
        how = "into the user layer"
    elif "config/value/write" in talk.methods():
        how = "by file path"
    seconds = talk.seconds()
    if seconds is not None and seconds >= CLOSE:
        notes.append(f"the conversation took {seconds:.1f} s, close to the {DEADLINE:g}-second deadline")
    return Verdict(mark, words + after, notes, how, talk.start_time(), seconds, talk.ready)


def not_run(why):
    return Verdict(NOT_RUN, [why], [])


def summary(verdicts):
    """'2 ✔, 1 known limit' for a list of verdicts, in a fixed order."""
    counts = [(mark, sum(v.mark == mark for v in verdicts)) for mark in (WORKED, LIMIT, REGRESSION, NOT_RUN)]
    return ", ".join(f"{n} {mark}" for mark, n in counts if n) or "nothing"


def state(verdicts):
    """What a set of verdicts comes to: the worst of them."""
    marks = {v.mark for v in verdicts}
    if REGRESSION in marks:
        return "REGRESSION"
    if NOT_RUN in marks or not verdicts:
        return "NOT COMPLETE"
    if LIMIT in marks:
        return "known limits only"
    return "works"


def exit_status(verdicts):
    """0 when nothing is a regression and nothing asked for was left unrun; 1 with a regression; 2
    when something was not run but nothing is a regression."""
    marks = {v.mark for v in verdicts}
    if REGRESSION in marks:
        return 1
    if NOT_RUN in marks or not verdicts:
        return 2
    return 0
