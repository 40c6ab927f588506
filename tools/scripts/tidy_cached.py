#!/usr/bin/python3
"""Runs clang-tidy on each source named on stdin (NUL-separated), skipping those it found clean before.

usage: tidy_cached.py BUILD_DIR < files

A file's verdict depends on what the compiler sees of it and on the checks, so a clean verdict is
kept under a digest of its preprocessed text (as clang sees it, with the repository's own path taken
out, so that clones share it), its compile command, the configuration and clang-tidy's version.
Files with findings are not kept: they run again, and show their findings each time. What
clang-tidy prints goes to stdout; the exit status is 1 when any run failed.
"""

import hashlib
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CACHE = Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "rk520-tidy"
# Verdicts that no run has used for this long are removed.
KEPT_DAYS = 30


def compile_commands(build: Path) -> dict:
    commands = {}
    for entry in json.loads((build / "compile_commands.json").read_text()):
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        commands[path] = entry
    return commands


def local(text: str) -> str:
    """The same text in any clone."""
    return text.replace(f"{ROOT}/", "").replace(str(ROOT), "")


def common_key() -> bytes:
    version = subprocess.run(["clang-tidy", "--version"], capture_output=True, check=True).stdout
    configs = subprocess.run(["git", "ls-files", "-z", "*.clang-tidy"], cwd=ROOT,
                             capture_output=True, check=True).stdout.split(b"\0")
    return version + b"".join(c + b"\0" + (ROOT / c.decode()).read_bytes() for c in configs if c)


def preprocessed(entry: dict) -> bytes | None:
    """The translation unit as clang sees it, or None when clang cannot make it."""
    arguments = shlex.split(entry["command"])[1:]
    if "-o" in arguments:
        del arguments[arguments.index("-o"):arguments.index("-o") + 2]
    result = subprocess.run(["clang", *arguments, "-E", "-o", "-"], cwd=entry["directory"],
                            capture_output=True)
    return result.stdout if result.returncode == 0 else None


def key_of(entry: dict, common: bytes) -> str | None:
    text = preprocessed(entry)
    if text is None:
        return None
    digest = hashlib.sha256(common)
    digest.update(local(entry["command"]).encode() + b"\0")
    digest.update(local(text.decode("latin-1")).encode("latin-1"))
    return digest.hexdigest()


def tidy(build: Path, file: str, entry: dict | None, common: bytes) -> tuple[bool, str]:
    key = key_of(entry, common) if entry else None
    verdict = CACHE / key[:2] / key if key else None
    if verdict and verdict.exists():
        verdict.touch()
        return True, ""
    result = subprocess.run(["clang-tidy", "-p", str(build), "--quiet", file],
                            capture_output=True, text=True, errors="replace")
    clean = result.returncode == 0 and ": warning: " not in result.stdout \
        and ": error: " not in result.stdout
    if clean and verdict:
        try:
            verdict.parent.mkdir(parents=True, exist_ok=True)
            verdict.touch()
        except OSError:  # A full disk costs the next run its time, not this run its verdict.
            pass
    return result.returncode == 0, result.stdout


def forget_old_verdicts():
    subprocess.run(["find", CACHE, "-type", "f", "-mtime", f"+{KEPT_DAYS}", "-delete"], check=False)


def main() -> int:
    build = Path(sys.argv[1]).resolve()
    files = [f for f in sys.stdin.read().split("\0") if f]
    commands = compile_commands(build)
    common = common_key()
    jobs = int(os.environ.get("JOBS") or os.cpu_count())
    with ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(
            lambda f: tidy(build, f, commands.get(os.path.normpath(ROOT / f)), common), files))
    for _, output in results:
        sys.stdout.write(output)
    forget_old_verdicts()
    return 0 if all(passed for passed, _ in results) else 1


if __name__ == "__main__":
    sys.exit(main())
