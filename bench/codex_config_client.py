#!/usr/bin/env python3
"""A minimal app-server client in Python's standard library, for comparison:
the same child environment, handshake and requests as the standard edit, and
the same ending (close the input, kill, wait). Prints the elapsed seconds.

usage: codex_config_client.py CODEX HOME CONFIG_PATH
"""
import json
import os
import subprocess
import sys
import time

PROXY = "http://127.0.0.1:1"


def main():
    codex, home, config_path = sys.argv[1:4]
    start = time.perf_counter()
    env = dict(os.environ, CODEX_HOME=home)
    for name in ("HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        env[name] = env[name.lower()] = PROXY
    env["NO_PROXY"] = env["no_proxy"] = ""
    child = subprocess.Popen([codex, "app-server"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, cwd=home, env=env)
    counter = 0

    def request(method, params=None):
        nonlocal counter
        message = {"method": method}
        if params is not None:
            message["params"] = params
        if method != "initialized":
            counter += 1
            message["id"] = counter
        child.stdin.write(json.dumps(message, separators=(",", ":"), sort_keys=True).encode() + b"\n")
        child.stdin.flush()
        if method == "initialized":
            return True, None
        for line in child.stdout:
            try:
                response = json.loads(line)
            except ValueError:
                continue
            if isinstance(response, dict) and response.get("id") == counter:
                ok = "result" in response and "error" not in response
                return ok, response.get("result")
        return False, None

    def edit(key, value):
        return {"keyPath": key, "mergeStrategy": "upsert", "value": value}

    locale = edit("desktop.localeOverride", "zh-CN")
    discovery = edit("features.api_key_model_discovery", True)
    ok = request("initialize", {"clientInfo": {"name": "tavrine_setup", "version": "1.1.0"}})[0]
    ok = ok and request("initialized")[0]
    if ok:
        read_ok, result = request("config/read", {"includeLayers": True})
        layer = None
        if read_ok and isinstance(result, dict):
            for candidate in result.get("layers") or []:
                name = candidate.get("name") or {}
                if (name.get("type") == "user" and not name.get("profile") and not candidate.get("disabledReason")
                        and candidate.get("version")):
                    layer = candidate
                    break
        if layer is not None:
            features = (layer.get("config") or {}).get("features") or {}
            edits = [locale] if features.get("api_key_model_discovery") is True else [locale, discovery]
            ok = request("config/batchWrite", {"edits": edits, "expectedVersion": layer["version"]})[0]
        else:
            ok = request("config/value/write", dict(locale, filePath=config_path))[0]
            ok = ok and request("config/value/write", dict(discovery, filePath=config_path))[0]
    child.stdin.close()
    child.kill()
    child.wait()
    elapsed = time.perf_counter() - start
    print(f"{elapsed:.6f}" if ok else "failed")


if __name__ == "__main__":
    main()
