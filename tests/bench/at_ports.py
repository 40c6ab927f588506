#!/usr/bin/env python3
"""A local command's round trip and an upload's rate, each beside a bare pty with `cat` behind it,
and a long answer to a host that reads at 9600 bit/s beside the time that its bytes take on such a
line."""

import os
import pty
import random
import statistics
import subprocess
import sys
import tempfile
import time
import tty
from contextlib import contextmanager
from pathlib import Path

sys.path.append(str(Path(__file__).resolve().parents[1] / "system"))
from virtual_module import Module

# Its time includes the card-status query, which the simulated modem answers after 20 us.
COMMAND = b"AT+IFC?\r"
# The two sides take turns, so that both meet the same load.
ROUNDS = 7
TRIPS = 500
UPLOAD = random.Random(0).randbytes(4 << 20)
# A text file of 64 KiB, read by a host that takes 96 bytes every 100 ms: 9600 bit/s at 10 bits a
# byte.
SLOW_FILE = b"".join(b"%05d a line of the file that a slow host reads\n" % index
                     for index in range(1400))[:64 << 10]
SLOW_PIECE = 96
SLOW_PAUSE = 0.1
LINE_BYTES_PER_SECOND = 9600 / 10


@contextmanager
def bare_pty(output=None):
    """The host's end of a raw pty. What `cat` reads at the other goes back, or to `output`."""
    device, host = pty.openpty()
    tty.setraw(host)
    with subprocess.Popen(["cat"], stdin=device, stdout=output or device) as cat:
        yield host
        cat.terminate()
    os.close(device)
    os.close(host)


def read_until(port: int, end: bytes):
    received = b""
    while not received.endswith(end):
        received += os.read(port, 4096)


def write_all(port: int, data: bytes):
    rest = memoryview(data)
    while rest:
        rest = rest[os.write(port, rest):]


def round_trips(port: int, end: bytes):
    for _ in range(TRIPS):
        start = time.perf_counter()
        os.write(port, COMMAND)
        read_until(port, end)
        yield time.perf_counter() - start


def bare_upload(path: Path) -> float:
    with path.open("wb") as file, bare_pty(file) as port:
        start = time.perf_counter()
        write_all(port, UPLOAD)
        while path.stat().st_size < len(UPLOAD):
            pass
        return time.perf_counter() - start


def upload(port: int) -> float:
    os.write(port, b"AT#M2MWRITE=bench,%d\r" % len(UPLOAD))
    read_until(port, b">>>\r\n")
    start = time.perf_counter()
    write_all(port, UPLOAD)
    read_until(port, b"OK\r\n")
    return time.perf_counter() - start


def read_slowly(port: int, end: bytes) -> bytes:
    """At SLOW_PIECE bytes each SLOW_PAUSE, on a schedule that does not drift."""
    received = b""
    next_read = time.perf_counter()
    while not received.endswith(end):
        next_read += SLOW_PAUSE
        time.sleep(max(next_read - time.perf_counter(), 0))
        try:
            received += os.read(port, SLOW_PIECE)
        except BlockingIOError:
            pass
    return received


def slow_read(port: int) -> float:
    os.set_blocking(port, False)
    start = time.perf_counter()
    os.write(port, b"AT#M2MREAD=/slow.txt\r")
    read_slowly(port, b"\r\nOK\r\n")
    os.set_blocking(port, True)
    return time.perf_counter() - start


def report(text: str, met: bool):
    print(f"goal: {text}: {'met' if met else 'MISSED'}", flush=True)


def compare_round_trips(name: str, port: int):
    bare, ours = [], []
    with bare_pty() as echo:
        for _ in range(ROUNDS):
            bare += round_trips(echo, COMMAND)
            ours += round_trips(port, b"OK\r\n")
    echo_time, command_time = statistics.median(bare), statistics.median(ours)
    ratio = command_time / echo_time
    report(f"local command on {name}: {command_time * 1e6:.0f} us, {ratio:.1f} times a bare echo "
           f"({echo_time * 1e6:.0f} us), at most 5", ratio <= 5)


def compare_uploads(name: str, port: int, folder: Path):
    times = [(bare_upload(folder / "bare"), upload(port)) for _ in range(ROUNDS)]
    bare, ours = (len(UPLOAD) / statistics.median(side) / 1e6 for side in zip(*times))
    report(f"#M2MWRITE of 4 MiB on {name}: {ours:.0f} MB/s, {ours / bare:.2f} of a bare pty "
           f"({bare:.0f} MB/s), at least 0.25", ours >= bare / 4)


def compare_slow_read(name: str, port: int):
    took = slow_read(port)
    line_time = len(SLOW_FILE) / LINE_BYTES_PER_SECOND
    ratio = took / line_time
    print(f"figure: #M2MREAD of 64 KiB to a 9600 bit/s reader on {name}: {took:.1f} s", flush=True)
    report(f"#M2MREAD of 64 KiB to a 9600 bit/s reader on {name}: {ratio:.2f} times its bytes "
           f"at 9600 bit/s ({line_time:.1f} s), at most 1.2", ratio <= 1.2)


def main(build: Path):
    with tempfile.TemporaryDirectory() as folder:
        module = Module(build, Path(folder) / "module").start().wait_until_booted()
        (module.efs / "slow.txt").write_bytes(SLOW_FILE)
        try:
            for name in ("tty0", "usb0"):
                port = os.open(module.port(name), os.O_RDWR | os.O_NOCTTY)
                compare_round_trips(name, port)
                compare_uploads(name, port, Path(folder))
                if name == "tty0":
                    compare_slow_read(name, port)
                os.close(port)
        finally:
            module.stop()


if __name__ == "__main__":
    main(Path(sys.argv[1]).resolve())
