#!/usr/bin/env python3
"""Uploads a packed customer program to a module's AT port with #M2MWRITE, as a program, so that it
enters /mod/appcfg.ini:  upload_program.py PORT PROGRAM [NAME]

PORT is a serial port of the module that no terminal holds (on the virtual module, DIR/ports/usb0).
NAME, in /mod, is the program's file name by default.
"""

import os
import re
import sys
import termios
import time
import tty
from pathlib import Path

PATIENCE = 30
PROMPT = b">>>"
RESULT = re.compile(rb"\r\n(OK|ERROR|\+CME ERROR: [^\r]*)\r\n")


def wait_for(port: int, pattern: re.Pattern) -> re.Match:
    received = b""
    end = time.monotonic() + PATIENCE
    while time.monotonic() < end:
        try:
            received += os.read(port, 4096)
        except BlockingIOError:
            time.sleep(0.05)
        if match := pattern.search(received):
            return match
    sys.exit(f"no answer: {received[-200:]!r}")


def write_all(port: int, data: bytes):
    rest = memoryview(data)
    while rest:
        try:
            rest = rest[os.write(port, rest):]
        except BlockingIOError:
            time.sleep(0.01)


def main(port_path: str, program: str, name: str | None = None):
    content = Path(program).read_bytes()
    name = name or Path(program).name
    port = os.open(port_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(port)
    termios.tcflush(port, termios.TCIOFLUSH)
    write_all(port, f'AT#M2MWRITE="{name}",{len(content)},1\r'.encode())
    answer = wait_for(port, re.compile(re.escape(PROMPT) + b"|" + RESULT.pattern))
    if answer[0] != PROMPT:
        sys.exit(f"the module refused {name}: {answer[0].decode(errors='replace').strip()}")
    write_all(port, content)
    result = wait_for(port, RESULT)[1].decode()
    print(f"/mod/{name}: {result}")
    sys.exit(result != "OK")


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    main(*sys.argv[1:])
