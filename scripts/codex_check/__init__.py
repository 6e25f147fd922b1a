"""The release check: how the program fares with released versions of the Codex CLI.

Run as `python3 -m codex_check` with scripts/ on PYTHONPATH (scripts/check-codex-version.sh does so).
"""
