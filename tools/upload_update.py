#!/usr/bin/env python3
"""Uploads an update package to a module's AT port with #OTAUPW, into the package partition:
upload_update.py PORT PACKAGE

PORT is a serial port of the module that no terminal holds (on the virtual module, DIR/ports/usb0).
The package only lies there afterwards: a program checks and starts it (sdk/examples/update.c), and
the module applies it as it reboots. A file that the module's check would refuse whatever firmware
runs, because it is no package, is cut or was changed after it was made, is not uploaded.
"""

import hashlib
import re
import struct
import sys
import termios
import time
from pathlib import Path

from make_update_package import DIGESTED_FROM, PACKAGE_HEADER_SIZE, TAG
from upload_program import RESULT, open_port, wait_for, write_all

# Where tools/make_update_package.py writes the tag and the digest of what follows DIGESTED_FROM.
TAG_OFFSET = 36
TAG_SIZE = 14
DIGEST_OFFSET = 190
CONNECT = re.compile(rb"\r\nCONNECT\r\n|" + RESULT.pattern)
# With AT#OTAUPW=1 the module sends one mark for every block of this size that it has stored.
MARKED_BLOCK = 4096
# The module takes "+++" as the end only after a second without data.
PAUSE = 1.5


def package_problem(content: bytes) -> str | None:
    """What the module's check of the uploaded package would refuse, before it looks at the firmware."""
    if len(content) < PACKAGE_HEADER_SIZE:
        return f"it has {len(content)} bytes, fewer than a package's {PACKAGE_HEADER_SIZE}-byte header"
    if content[TAG_OFFSET:TAG_OFFSET + TAG_SIZE].split(b"\0")[0] != TAG:
        return f"it is no update package: its header has no {TAG.decode()}"
    (digested,) = struct.unpack_from("<I", content, DIGESTED_FROM)
    if DIGESTED_FROM + digested > len(content):
        return f"it is cut: its header counts {DIGESTED_FROM + digested} bytes, the file has {len(content)}"
    if hashlib.sha256(content[DIGESTED_FROM:DIGESTED_FROM + digested]).digest() != \
            content[DIGEST_OFFSET:DIGEST_OFFSET + hashlib.sha256().digest_size]:
        return "its digest does not match: the file was changed after it was made"
    return None


def read_package(package: str) -> bytes:
    try:
        content = Path(package).read_bytes()
    except OSError as error:
        sys.exit(f"cannot read {package}: {error.strerror}")
    if problem := package_problem(content):
        sys.exit(f"{package} is not a package that the module would start: {problem}")
    return content


def main(port_path: str, package: str):
    content = read_package(package)
    port = open_port(port_path)
    write_all(port, b"AT#OTAUPW=1\r")
    answer = wait_for(port, CONNECT)
    if b"CONNECT" not in answer[0]:
        sys.exit(f"the module refused the upload: {answer[0].decode(errors='replace').strip()}")
    write_all(port, content)
    # The pause counts from the module's last byte, not from ours: its marks tell how far it is.
    if blocks := len(content) // MARKED_BLOCK:
        wait_for(port, re.compile(rb"#{%d}" % blocks))
    termios.tcdrain(port)
    time.sleep(PAUSE)
    write_all(port, b"+++")
    result = wait_for(port, RESULT)[1].decode()
    print(f"{len(content)} bytes: {result}")
    sys.exit(result != "OK")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
