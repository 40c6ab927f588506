#!/usr/bin/env python3
"""Makes an update package from a manifest.

The manifest is JSON:

  {"source": "NAME OF THE OLD FIRMWARE", "destination": "NAME OF THE NEW ONE",
   "phases": [PHASE, ...]}

and each phase names its agent and what it needs; paths are relative to the manifest:

  {"agent": "raw", "partition": 1, "image": "apps.bin"}
  {"agent": "lzo", "partition": 16, "image": "qdsp.bin", "block_size": 131072}
  {"agent": "customisation", "slot": 0, "image": "slot0.bin"}
  {"agent": "files", "entries": [{"directory": "/mod/", "name": "a.txt", "content": "a.txt"},
                                 {"directory": "/mod/empty/"}]}
  {"agent": "erase_customisation", "first": 2}
  {"agent": "delta", "partition": 1, "data": "apps.delta", "old": "OLD_APPS.bin", "new": "NEW_APPS.bin"}
  {"agent": "data", "type": 7, "partition": 16, "data": "qdsp.record"}

Optional keys of any phase: "old" and "new" (files whose content the partition holds before and
after the phase: their digests are checked before the update starts and after its last phase;
a delta, which applies to one content only, must name its "old"),
"reboot", "load_updated_apps", "skip" (true: the phase is recorded but not run), and
"customisation_count" (true on a customisation phase: the module must hold as many slots as the
package brings).
"""

import argparse
import ctypes
import ctypes.util
import hashlib
import json
import struct
from pathlib import Path

PACKAGE_HEADER_SIZE = 480
IMAGE_HEADER_SIZE = 256
DIGESTED_FROM = 446
TAG = b"UPD_PKG"
SET = 1
LOAD_UPDATED_APPS = 0xAABB
# The module's state record counts the phases of an update under way up to this many.
MAX_PHASES = 0xF000

AGENTS = {"raw": 0, "lzo": 1, "delta": 2, "customisation": 3, "files": 4, "erase_customisation": 5}
DELTA = AGENTS["delta"]
ICO = 5
COMPRESSOR_MAGIC = b"CompressorX\0"
FILE_ENTRY_HEADER_SIZE = 86
WRITE_FILE = 1


def text_field(text: str, size: int) -> bytes:
    encoded = text.encode()
    if len(encoded) >= size:
        raise SystemExit(f"'{text}' does not fit {size} bytes")
    return encoded.ljust(size, b"\0")


def lzo_compress(block: bytes) -> bytes:
    name = ctypes.util.find_library("lzo2") or "liblzo2.so.2"
    library = ctypes.CDLL(name)
    work = ctypes.create_string_buffer(16384 * ctypes.sizeof(ctypes.c_void_p))
    out = ctypes.create_string_buffer(len(block) + len(block) // 16 + 64 + 3)
    out_size = ctypes.c_ulong(len(out))
    if library.lzo1x_1_compress(block, ctypes.c_ulong(len(block)), out, ctypes.byref(out_size), work):
        raise SystemExit("LZO compression failed")
    return out.raw[: out_size.value]


def lzo_stream(image: bytes, block_size: int) -> bytes:
    stream = bytearray(COMPRESSOR_MAGIC + bytes(4))
    for offset in range(0, len(image), block_size):
        block = image[offset : offset + block_size].ljust(block_size, b"\xff")
        compressed = lzo_compress(block)
        stream += struct.pack("<II", len(block), len(compressed)) + compressed
    return bytes(stream + struct.pack("<II", 0, 0))


def file_entries(entries: list, folder: Path) -> bytes:
    data = bytearray(struct.pack("<I", len(entries)))
    for entry in entries:
        directory = entry["directory"].encode() + b"\0"
        name = (entry["name"].encode() + b"\0") if "content" in entry else b""
        content = (folder / entry["content"]).read_bytes() if "content" in entry else b""
        operation = WRITE_FILE if "content" in entry else 0
        data += bytes(64) + struct.pack("<H", operation) + bytes(8)
        data += struct.pack("<III", len(content), len(directory), len(name))
        data += directory + name + content
    return bytes(data)


def agent_data(phase: dict, folder: Path) -> tuple[int, int, bytes]:
    """Agent type, partition field and data of a phase."""
    agent = phase["agent"]
    if agent == "data":
        return phase["type"], phase.get("partition", 0), (folder / phase["data"]).read_bytes()
    if agent == "delta":
        return AGENTS[agent], phase["partition"], (folder / phase["data"]).read_bytes()
    if agent == "raw":
        return AGENTS[agent], phase["partition"], (folder / phase["image"]).read_bytes()
    if agent == "lzo":
        image = (folder / phase["image"]).read_bytes()
        return AGENTS[agent], phase["partition"], lzo_stream(image, phase["block_size"])
    if agent == "customisation":
        return AGENTS[agent], phase["slot"], (folder / phase["image"]).read_bytes()
    if agent == "files":
        return AGENTS[agent], 0, file_entries(phase["entries"], folder)
    if agent == "erase_customisation":
        return AGENTS[agent], ICO, b""
    raise SystemExit(f"unknown agent '{agent}'")


def digest_of(phase: dict, key: str, folder: Path) -> tuple[int, bytes, int]:
    """Size, digest and check flag of one side of a phase."""
    if key not in phase:
        return 0, bytes(32), 0
    content = (folder / phase[key]).read_bytes()
    return len(content), hashlib.sha256(content).digest(), SET


def image_header(phase: dict, folder: Path, data_offset: int) -> tuple[bytes, bytes]:
    agent, partition, data = agent_data(phase, folder)
    if agent == DELTA and "old" not in phase:
        # Without it the check cannot tell a delta made for another build, which then fails at
        # every boot of the update.
        raise SystemExit("a delta phase needs \"old\": the content it was made from")
    old_size, old_digest, old_check = digest_of(phase, "old", folder)
    new_size, new_digest, new_check = digest_of(phase, "new", folder)
    if phase["agent"] == "customisation" and phase.get("customisation_count"):
        cnv = SET
    elif phase["agent"] == "erase_customisation":
        cnv = 0
    else:
        cnv = 0xFFFF
    header = bytes(16) + struct.pack("<HII", partition, old_size, new_size)
    header += old_digest + new_digest + bytes(128)
    header += struct.pack(
        "<IIHHHHHHHh",
        len(data),
        data_offset,
        agent,
        old_check,
        new_check,
        0 if phase.get("skip") else SET,
        SET if phase.get("reboot") else 0,
        cnv,
        LOAD_UPDATED_APPS if phase.get("load_updated_apps") else 0,
        phase.get("first", 0),
    )
    header += bytes(IMAGE_HEADER_SIZE - len(header))
    assert len(header) == IMAGE_HEADER_SIZE
    return header, data


def package(manifest: dict, folder: Path) -> bytes:
    phases = manifest["phases"]
    if len(phases) > MAX_PHASES:
        raise SystemExit(f"{len(phases)} phases: a module applies at most {MAX_PHASES}")
    data_offset = PACKAGE_HEADER_SIZE + IMAGE_HEADER_SIZE * len(phases)
    headers = bytearray()
    data = bytearray()
    for phase in phases:
        header, phase_data = image_header(phase, folder, data_offset + len(data))
        headers += header
        data += phase_data
    digested = struct.pack("<IH", PACKAGE_HEADER_SIZE - DIGESTED_FROM + len(headers) + len(data),
                           len(phases))
    digested += bytes(PACKAGE_HEADER_SIZE - DIGESTED_FROM - len(digested)) + headers + data
    front = bytes(36) + text_field(TAG.decode(), 14)
    front += text_field(manifest.get("source", ""), 64) + text_field(manifest.get("destination", ""), 64)
    front += bytes(12) + hashlib.sha256(digested).digest() + bytes(224)
    assert len(front) == DIGESTED_FROM
    return front + digested


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("manifest", type=Path)
    parser.add_argument("package", type=Path)
    arguments = parser.parse_args()
    manifest = json.loads(arguments.manifest.read_text())
    arguments.package.write_bytes(package(manifest, arguments.manifest.parent))


if __name__ == "__main__":
    main()
