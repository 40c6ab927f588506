#!/usr/bin/env python3
"""Two registered agents through a day of the module's time: the real time it takes, and OsHeap.

The module's clock is let forward a second at a time. Between two steps the benchmark answers,
itself, whatever the agents sent: a datagram that the module sends lies in the server's socket once
the step is over, and the answer lies in the module's before the next step begins. So every answer
comes in time, however loaded the machine is. Servers on threads of their own could be left behind
by the clock, and an Update that is answered late is sent again: the client then keeps one more
request open for a while, and its list of open requests keeps the room that it grew to.

The heap in use after the first hour, outside any exchange, is the level that the day must end at.
"""

import socket
import sys
import tempfile
import time
from pathlib import Path

sys.path.append(str(Path(__file__).resolve().parents[1] / "system"))
from test_lwm2m_agents import configure, posts
from test_lwm2m_peers import ACK_CHANGED, ACK_CREATED, is_request
from virtual_module import Module
from waiting import wait_until

HOURS = 24
HOUR_SECONDS = 3600
# Well inside the 12 s after which the client sends an Update again.
STEP_SECONDS = 1
REAL_SECONDS_GOAL = 60
# The default lifetime of 300 s gives an Update every 276 s, the first that long after the Register.
UPDATES_PER_DAY = (HOURS * HOUR_SECONDS - 276) // 276
# The level of an hour is the least of its last few steps, in case an exchange is under way.
QUIET_STEPS = 5
# The pool that m2m_app makes.
DEFAULT_OS_HEAP = 0xE8000


class Server:
    """Answers Register and Update when asked to, on the caller's thread. `seen` is kept as a relay
    keeps it, so that the system tests' helpers read it."""

    def __init__(self):
        self._socket = socket.socket(type=socket.SOCK_DGRAM)
        self._socket.bind(("127.0.0.1", 0))
        self._socket.setblocking(False)
        self.port = self._socket.getsockname()[1]
        self.seen = []  # (from the client?, datagram)

    def answer(self):
        """Answers every datagram that has come."""
        while True:
            try:
                datagram, client = self._socket.recvfrom(65536)
            except BlockingIOError:
                return
            self.seen.append((True, datagram))
            if not is_request(datagram):
                continue
            mid = datagram[2:4]
            reply = ACK_CREATED + mid + b"\x82rd\x02id" if b"ep=" in datagram else ACK_CHANGED + mid
            self._socket.sendto(reply, client)
            self.seen.append((False, reply))

    def close(self):
        self._socket.close()


def heap_in_use(module) -> int:
    return int(module.control("heap"))


def run_day(module, servers) -> list:
    """The level of OsHeap after each hour."""
    levels = []
    for _ in range(HOURS):
        quiet = []
        for step in range(HOUR_SECONDS // STEP_SECONDS):
            module.advance(STEP_SECONDS)
            for server in servers:
                server.answer()
            if step >= HOUR_SECONDS // STEP_SECONDS - QUIET_STEPS:
                quiet.append(heap_in_use(module))
        levels.append(min(quiet))
    return levels


def both_registered(module, servers) -> bool:
    for server in servers:
        server.answer()
    return module.boot_trace().count("Client status REGISTERED") == 2


def main(build: Path):
    servers = [Server(), Server()]
    with tempfile.TemporaryDirectory() as folder:
        module = Module(build, Path(folder) / "module")
        try:
            nv = module.folder / "modem/nv"
            nv.mkdir(parents=True)
            (nv / "50107.bin").write_bytes(b"TMO\0")
            configure(module, f"coap://127.0.0.1:{servers[0].port}")
            configure(module, f"coap://127.0.0.1:{servers[1].port}", agent="TMO", name="dev2")
            module.start()
            wait_until(lambda: both_registered(module, servers), "both agents")

            started = time.monotonic()
            levels = run_day(module, servers)
            elapsed = time.monotonic() - started
            updates = [len(posts(server, registers=False)) for server in servers]
            registers = [len(posts(server)) for server in servers]
        finally:
            module.stop()
            for server in servers:
                server.close()

    level = levels[-1]
    print(f"figure: two agents, a day: {elapsed:.1f} s real time, Updates {updates}, Registers {registers}")
    print(f"figure: OsHeap in use after each hour: {levels}")
    fast = elapsed < REAL_SECONDS_GOAL
    whole = registers == [1, 1] and all(count >= UPDATES_PER_DAY for count in updates)
    print(f"goal: two registered agents run a day in under {REAL_SECONDS_GOAL} s: {elapsed:.1f} s: "
          f"{'met' if fast and whole else 'MISSED'}")
    print(f"goal: within the default OsHeap of {DEFAULT_OS_HEAP} bytes: at most {max(levels)} in use: "
          f"{'met' if max(levels) < DEFAULT_OS_HEAP else 'MISSED'}")
    print(f"goal: OsHeap ends the day at its level after the first hour: {level} of {levels[0]} bytes: "
          f"{'met' if level <= levels[0] else 'MISSED'}")


if __name__ == "__main__":
    main(Path(sys.argv[1]).resolve())
