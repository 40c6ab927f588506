#!/usr/bin/env python3
"""Two registered agents through a day of the module's time: the real time it takes, and OsHeap.

The module's clock is let forward a few seconds at a time, and each step waits until both servers
have answered what came in, so that no answer arrives after the client gave up on it however loaded
the machine is. The heap in use after the first hour, outside any exchange, is the level that the day must end at.
"""

import sys
import tempfile
import time
from pathlib import Path

sys.path.append(str(Path(__file__).resolve().parents[1] / "system"))
from test_lwm2m_agents import answer_register_and_update, configure, posts
from udp_relay import Relay
from virtual_module import Module
from waiting import wait_until

HOURS = 24
HOUR_SECONDS = 3600
# Well inside the 2 s after which the client sends a request again.
STEP_SECONDS = 1
REAL_SECONDS_GOAL = 60
# The default lifetime of 300 s gives an Update every 276 s, the first that long after the Register.
UPDATES_PER_DAY = (HOURS * HOUR_SECONDS - 276) // 276
# An exchange in flight holds memory for a moment: the level of an hour is the least of its last
# few steps.
QUIET_STEPS = 5
# The pool that m2m_app makes.
DEFAULT_OS_HEAP = 0xE8000


def answered(relay) -> bool:
    seen = list(relay.seen)
    return sum(sent for sent, _ in seen) == sum(not sent for sent, _ in seen)


def heap_in_use(module) -> int:
    return int(module.control("heap"))


def main(build: Path):
    relays = [Relay(), Relay()]
    with tempfile.TemporaryDirectory() as folder:
        module = Module(build, Path(folder) / "module")
        try:
            for relay in relays:
                answer_register_and_update(relay)
            nv = module.folder / "modem/nv"
            nv.mkdir(parents=True)
            (nv / "50107.bin").write_bytes(b"TMO\0")
            configure(module, f"coap://127.0.0.1:{relays[0].port}")
            configure(module, f"coap://127.0.0.1:{relays[1].port}", agent="TMO", name="dev2")
            module.start()
            wait_until(lambda: module.boot_trace().count("Client status REGISTERED") == 2, "both agents")

            started = time.monotonic()
            levels = []
            for _ in range(HOURS):
                quiet = []
                for step in range(HOUR_SECONDS // STEP_SECONDS):
                    module.advance(STEP_SECONDS)
                    wait_until(lambda: all(answered(relay) for relay in relays), "the servers' answers")
                    if step >= HOUR_SECONDS // STEP_SECONDS - QUIET_STEPS:
                        quiet.append(heap_in_use(module))
                levels.append(min(quiet))
            # The last Updates of the day may still be on their way.
            wait_until(lambda: all(len(posts(relay, registers=False)) >= UPDATES_PER_DAY for relay in relays),
                       "a day of Updates")
            elapsed = time.monotonic() - started
            updates = [len(posts(relay, registers=False)) for relay in relays]
            registers = [len(posts(relay)) for relay in relays]
            level = levels[-1]
        finally:
            module.stop()
            for relay in relays:
                relay.close()

    print(f"figure: two agents, a day: {elapsed:.1f} s real time, Updates {updates}, Registers {registers}")
    print(f"figure: OsHeap in use after each hour: {levels}")
    fast = elapsed < REAL_SECONDS_GOAL
    print(f"goal: two registered agents run a day in under {REAL_SECONDS_GOAL} s: {elapsed:.1f} s: "
          f"{'met' if fast and registers == [1, 1] else 'MISSED'}")
    print(f"goal: within the default OsHeap of {DEFAULT_OS_HEAP} bytes: at most {max(levels)} in use: "
          f"{'met' if max(levels) < DEFAULT_OS_HEAP else 'MISSED'}")
    print(f"goal: OsHeap ends the day at its level after the first hour: {level} of {levels[0]} bytes: "
          f"{'met' if level <= levels[0] else 'MISSED'}")


if __name__ == "__main__":
    main(Path(sys.argv[1]).resolve())
