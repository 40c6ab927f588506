#!/usr/bin/env python3
"""Uploads a packed customer program to a module's AT port with #M2MWRITE, as a program, so that it
enters /mod/appcfg.ini:  upload_program.py PORT PROGRAM [NAME]

PORT is a serial port of the module that no terminal holds (on the virtual module, DIR/ports/usb0).
NAME, in /mod, is the program's file name by default. A file that the module would not start, because
it lacks the header that tools/pack_program.py puts in front of the code, its check values do not
match or its code is no object that the module loads, is not uploaded.
"""

import fcntl
import os
import re
import struct
import sys
import termios
import time
import tty
import zlib
from pathlib import Path

from pack_program import DATA_CRC_OFFSET, HEADER_CRC_OFFSET, HEADER_SIZE, MAGIC, MODULE_ID, crc

PATIENCE = 30
ELF_MAGIC = b"\x7fELF"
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
        except OSError as error:
            sys.exit(f"the port went away: {error.strerror}")
        if match := pattern.search(received):
            return match
    sys.exit(f"no answer: {received[-200:]!r}")


def header_problem(content: bytes) -> str | None:
    """What keeps the module from starting the file, as the module checks it before a start."""
    if len(content) < HEADER_SIZE:
        return f"it has {len(content)} bytes, fewer than a program's {HEADER_SIZE}-byte header"
    if struct.unpack_from("<I", content)[0] != MODULE_ID:
        return "it has no program header: make it with rk_customer_program or tools/pack_program.py"
    seed = crc(MAGIC, 0)
    header = bytearray(content[:HEADER_SIZE])
    (header_check,) = struct.unpack_from("<I", header, HEADER_CRC_OFFSET)
    struct.pack_into("<I", header, HEADER_CRC_OFFSET, 0)
    if crc(bytes(header), seed) != header_check:
        return "its header's check value does not match: the header was changed after packing"
    if crc(content[HEADER_SIZE:], seed) != struct.unpack_from("<I", header, DATA_CRC_OFFSET)[0]:
        return "its code's check value does not match: the file was changed or cut after packing"
    # What the loader checks next: the code's size and checksum, and that it is an object it loads.
    code = content[HEADER_SIZE:]
    if struct.unpack_from("<II", header, 4) != (len(code), zlib.crc32(code)):
        return "its header's size or checksum of the code does not match: pack it with tools/pack_program.py"
    if not code.startswith(ELF_MAGIC):
        return "its code is no program the module loads: pack what rk_customer_program builds, not its source"
    return None


def write_all(port: int, data: bytes):
    rest = memoryview(data)
    while rest:
        try:
            rest = rest[os.write(port, rest):]
        except BlockingIOError:
            time.sleep(0.01)


def read_program(program: str) -> bytes:
    try:
        content = Path(program).read_bytes()
    except OSError as error:
        sys.exit(f"cannot read {program}: {error.strerror}")
    if problem := header_problem(content):
        sys.exit(f"{program} is not a program that the module would start: {problem}")
    return content


def open_port(port_path: str) -> int:
    try:
        port = os.open(port_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError as error:
        sys.exit(f"cannot open the port {port_path}: {error.strerror}")
    # A terminal on the same port would read the module's answers, and type into the upload.
    try:
        fcntl.flock(port, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        sys.exit(f"{port_path} is held by another program, such as a terminal: close it or use another port")
    try:
        tty.setraw(port)
        termios.tcflush(port, termios.TCIOFLUSH)
    except termios.error:
        sys.exit(f"{port_path} is not a serial port")
    return port


def main(port_path: str, program: str, name: str | None = None):
    content = read_program(program)
    name = name or Path(program).name
    port = open_port(port_path)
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
