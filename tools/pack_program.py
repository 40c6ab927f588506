#!/usr/bin/env python3
"""Puts a customer program's code behind the header that the module checks before it starts it."""

import argparse
import struct
import zlib
from pathlib import Path

MODULE_ID = 0x4D4F4455
HEADER_SIZE = 164
DATA_CRC_OFFSET = 124
HEADER_CRC_OFFSET = 160
MAGIC = b"M2M_VARLO_PONDRIX\0"
MIRRORED = bytes(int(f"{byte:08b}"[::-1], 2) for byte in range(256))


def crc(data: bytes, seed: int) -> int:
    """CRC-32 with the most significant bit first and no inversion: zlib's, seen in a mirror."""
    def mirror(word):
        return int(f"{word:032b}"[::-1], 2)
    return mirror(zlib.crc32(data.translate(MIRRORED), mirror(seed) ^ 0xFFFFFFFF) ^ 0xFFFFFFFF)


def pack(code: bytes) -> bytes:
    seed = crc(MAGIC, 0)
    header = bytearray(HEADER_SIZE)
    struct.pack_into("<III", header, 0, MODULE_ID, len(code), zlib.crc32(code))
    struct.pack_into("<I", header, DATA_CRC_OFFSET, crc(code, seed))
    struct.pack_into("<I", header, HEADER_CRC_OFFSET, crc(header, seed))
    return bytes(header) + code


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("code", type=Path)
    parser.add_argument("program", type=Path)
    arguments = parser.parse_args()
    arguments.program.parent.mkdir(parents=True, exist_ok=True)
    arguments.program.write_bytes(pack(arguments.code.read_bytes()))


if __name__ == "__main__":
    main()
