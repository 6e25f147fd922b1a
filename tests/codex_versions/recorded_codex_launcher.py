#!/usr/bin/env python3
"""The `codex` of the end-to-end test's tarballs: a released version as its recordings play it.

  recorded_codex_launcher.py FAKE SCRIPTS app-server

Started by the release check's relay in the Codex home (the program's working directory for the
app-server), it takes the situation from config.toml as it is at the start (SCRIPTS/situations.json
maps each situation's config.toml to its script), writes that script, with the run's own paths in
place of <home> and <run>, as script.txt, and runs FAKE (tests/fakes/fake_app_server) on it, every
line passed on unchanged. Codex writes config.toml itself when it answers a write with a result:
so does this launcher, with the edits of the write (TOML tables and keys, strings and booleans),
just before it passes the answer on; an answer with an error leaves the file as it is.

SCRIPTS/store-changes.json may name situations where Local Storage changes while the program talks
to Codex (the program has written and closed it by then): "unreadable", every database of the
sample user's is left unreadable (its CURRENT names no file); "sample again", the sample's own items
are written again into the profile's Default database with its "maker" (tools/make_sample_store),
which puts the SDK record that the sample holds back as it was before the program's run.

A Codex that sees a CODEX_ or OPENAI_ variable other than the CODEX_HOME that the program sets runs
under the maker's own settings: the launcher then says so and exits with 3, as without a recording.
"""
import json
import os
import subprocess
import sys
import threading
from pathlib import Path

from codex_check import codex_relay  # its line passing, as the check's relay does it


def set_key(text, key_path, value):
    """config.toml's text with `key_path` (table.key) set to value."""
    *tables, key = key_path.split(".")
    header = "[" + ".".join(tables) + "]"
    entry = f"{key} = {json.dumps(value, ensure_ascii=False)}"
    lines = text.splitlines()
    if header not in (line.strip() for line in lines):
        return text + ("\n" if text.strip() else "") + f"{header}\n{entry}\n"
    at = next(i for i, line in enumerate(lines) if line.strip() == header) + 1
    end = next((i for i in range(at, len(lines)) if lines[i].lstrip().startswith("[")), len(lines))
    for i in range(at, end):
        if lines[i].split("=", 1)[0].strip() == key:
            lines[i] = entry
            break
    else:
        lines.insert(at, entry)
    return "\n".join(lines) + "\n"


def edits_of(request):
    params = request.get("params") or {}
    if request.get("method") == "config/batchWrite":
        return [(edit["keyPath"], edit["value"]) for edit in params.get("edits") or []]
    if request.get("method") == "config/value/write":
        return [(params["keyPath"], params["value"])]
    return None


def main():
    fake, scripts = sys.argv[1], Path(sys.argv[2])
    leaked = sorted(k for k in os.environ if k.startswith(("CODEX_", "OPENAI_")) and k != "CODEX_HOME")
    if leaked:
        sys.stderr.write(f"recorded codex: the maker's {', '.join(leaked)} reached Codex\n")
        return 3
    home = Path.cwd()
    config = home / "config.toml"
    situations = json.loads((scripts / "situations.json").read_text(encoding="utf-8"))
    slug = situations.get(config.read_text(encoding="utf-8") if config.exists() else "")
    if slug is None:
        sys.stderr.write("recorded codex: no recording for this config.toml\n")
        return 3
    script = (scripts / f"{slug}.txt").read_text(encoding="utf-8")
    script = script.replace("<run>", str(home.parent.parent)).replace("<home>", str(home.parent))
    (home / "script.txt").write_text(script, encoding="utf-8")
    store = json.loads((scripts / "store-changes.json").read_text())
    change = store["changes"].get(slug)
    for current in home.parent.rglob("Local Storage/leveldb/CURRENT") if change else []:
        if change == "unreadable":
            current.write_text("MANIFEST-999999\n")
        elif current.parent.parent.parent.name == "Default":
            subprocess.run([store["maker"], str(current.parent.parent.parent.parent)], check=True,
                           stdout=subprocess.DEVNULL)

    child = subprocess.Popen([fake, *sys.argv[3:]], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    writes, lock = {}, threading.Lock()

    def decoded(raw):
        try:
            message = json.loads(raw)
        except ValueError:
            return None
        return message if isinstance(message, dict) else None

    def from_program(raw):
        message = decoded(raw)
        if message is not None and "id" in message and edits_of(message) is not None:
            with lock:
                writes[json.dumps(message["id"])] = edits_of(message)

    def from_fake(raw):
        message = decoded(raw)
        if message is not None and "result" in message and "method" not in message:
            with lock:
                edits = writes.pop(json.dumps(message.get("id")), None)
            if edits:
                text = config.read_text(encoding="utf-8") if config.exists() else ""
                for key_path, value in edits:
                    text = set_key(text, key_path, value)
                config.write_text(text, encoding="utf-8")

    codex_relay.pass_lines(child, from_program, from_fake)
    return child.wait()


if __name__ == "__main__":
    sys.exit(main())
