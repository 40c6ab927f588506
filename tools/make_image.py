#!/usr/bin/env python3
"""Wraps a file in the header by which the boot loader knows a whole flash image."""

import argparse
import struct
import zlib
from pathlib import Path


def flash_image(content: bytes) -> bytes:
    return struct.pack("<4sIII", b"RKIM", len(content), zlib.crc32(content), 0) + content


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("source", type=Path)
    parser.add_argument("image", type=Path)
    arguments = parser.parse_args()
    arguments.image.parent.mkdir(parents=True, exist_ok=True)
    arguments.image.write_bytes(flash_image(arguments.source.read_bytes()))


if __name__ == "__main__":
    main()
