#!/usr/bin/env python3
"""Uploads an update package to a module's AT port with #OTAUPW, into the package partition:
upload_update.py PORT PACKAGE

PORT is a serial port of the module that no terminal holds (on the virtual module, DIR/ports/usb0).
The package only lies there afterwards: a program checks and starts it (sdk/examples/update.c), and
the module applies it as it reboots.
"""

import re
import sys
import termios
import time
from pathlib import Path

from make_update_package import TAG
from upload_program import RESULT, open_port, wait_for, write_all

TAG_OFFSET = 36  # Behind the header's first fields, as tools/make_update_package.py writes it.
CONNECT = re.compile(rb"\r\nCONNECT\r\n|" + RESULT.pattern)
# With AT#OTAUPW=1 the module sends one mark for every block of this size that it has stored.
MARKED_BLOCK = 4096
# The module takes "+++" as the end only after a second without data.
PAUSE = 1.5


def read_package(package: str) -> bytes:
    try:
        content = Path(package).read_bytes()
    except OSError as error:
        sys.exit(f"cannot read {package}: {error.strerror}")
    if content[TAG_OFFSET:TAG_OFFSET + len(TAG)] != TAG:
        sys.exit(f"{package} is no update package: its header has no {TAG.decode()}")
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
