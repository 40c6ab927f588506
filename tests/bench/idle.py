#!/usr/bin/env python3
"""The share of a core that a booted, idle module takes in real time."""

import sys
import tempfile
import time
from pathlib import Path

sys.path.append(str(Path(__file__).resolve().parents[1] / "system"))
from virtual_module import Module

SECONDS = 10


def main(build: Path):
    with tempfile.TemporaryDirectory() as folder:
        module = Module(build, Path(folder) / "module").start().wait_until_booted()
        before = module.cpu_seconds()
        time.sleep(SECONDS)
        share = (module.cpu_seconds() - before) / SECONDS
        module.stop()
    print(f"goal: idle module: {share:.3%} of a core, below 1%: {'met' if share < 0.01 else 'MISSED'}")


if __name__ == "__main__":
    main(Path(sys.argv[1]).resolve())
