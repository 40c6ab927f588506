#!/usr/bin/env python3
"""Makes an installer: the bare program WZK with a package and its table of contents appended.

The elements are stored, and later installed, in the order of their options. OUTPUT's name must
hold the model, version and flavour, as RK520C1_WW_30.00.703_RK520-M2M_WZK_V1 does.
"""

import argparse
import enum
import struct
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

MARKER = b"VARLOWZK" * 2
HEADER_MAGIC = 0x12345678
CLOSING_TAG = 0xEDCBA987
ERASE_SIZE = 0xFFFFFFFF
NAME_SIZE = 16
PATH_SIZES = {1: 128, 2: 1184}  # By table version. The last record always has the short path.
MAX_BUNDLE_NAME = 31
IMEI_ITEM = 550


class Type(enum.IntEnum):
    NO_ITEM = 0
    PROGRAM = 1
    MARKER = 2
    PROGRAMMER = 3
    EMERGENCY_PROGRAMMER = 4
    PARTITION_TABLE = 5
    IMAGE = 6
    TOC = 7
    BUNDLE = 8
    LWM2M = 9
    CARRIED_LIST = 10
    FS_FILE = 11


@dataclass
class Element:
    type: Type
    data: bytes | None = b""  # None makes an erase entry.
    name: str = ""
    path: str = ""


def field(text: str, size: int) -> bytes:
    if len(text.encode()) >= size:
        raise ValueError(f"{text!r} is longer than {size - 1} bytes")
    return text.encode().ljust(size, b"\0")


def record(element: Element, offset: int, size: int, version: int) -> bytes:
    numbers = struct.pack("<III", element.type, offset, size)
    return numbers + field(element.name, NAME_SIZE) + field(element.path, PATH_SIZES[version])


def pack(program: bytes, elements: list[Element], version: int = 2) -> bytes:
    elements = [Element(Type.PROGRAM, program, path="WZK"), Element(Type.MARKER, MARKER), *elements]
    # Only a list with an explicit end is taken for one that brings files and no firmware.
    if {element.type for element in elements[2:]} == {Type.FS_FILE}:
        elements.append(Element(Type.NO_ITEM))

    content = bytearray()
    records = bytearray()
    for element in elements:
        size = ERASE_SIZE if element.data is None else len(element.data)
        records += record(element, len(content), size, version)
        content += element.data or b""

    header = struct.pack("<III", HEADER_MAGIC, version, len(elements) + 1)
    last = Element(Type.TOC, name="TOC", path="Last Element")
    trailer = struct.Struct("<II")
    table_size = len(header) + len(records) + len(record(last, 0, 0, 1)) + trailer.size
    records += record(last, len(content), table_size, 1)
    return bytes(content + header + records + trailer.pack(sum(records) % 2**32, CLOSING_TAG))


def stripped(program: Path, tool: str) -> bytes:
    """Stripping rewrites the file, so it must come first: afterwards it would drop the package."""
    with tempfile.TemporaryDirectory() as folder:
        copy = Path(folder) / program.name
        subprocess.run([tool, "-o", copy, program], check=True)
        return copy.read_bytes()


def keyed_file(argument: str) -> tuple[str, Path]:
    key, separator, file = argument.partition("=")
    if not key or not separator:
        raise ValueError(f"{argument!r} is not of the form NAME=FILE")
    return key, Path(file)


def plain(type: Type):
    return lambda file: Element(type, Path(file).read_bytes(), path=Path(file).name)


def image(argument: str) -> Element:
    partition, file = keyed_file(argument)
    return Element(Type.IMAGE, file.read_bytes(), name=partition, path=file.name)


def module_file(type: Type, target: str = ""):
    def make(argument: str) -> Element:
        path, file = keyed_file(argument)
        data = file.read_bytes()
        if not data:
            raise ValueError(f"{file} is empty, and the installer writes no empty files")
        return Element(type, data, name=target, path=path)

    return make


def erasure(target: str):
    return lambda path: Element(Type.FS_FILE, None, name=target, path=path)


def bundle(argument: str) -> Element:
    if argument == "EMPTY":
        return Element(Type.BUNDLE, path="EMPTY")
    element = module_file(Type.BUNDLE)(argument)
    field(element.path, MAX_BUNDLE_NAME + 1)
    return element


def defaults_table(argument: str) -> Element:
    family, file = keyed_file(argument)
    if family not in ("m2m", "gprs"):
        raise ValueError(f"{family!r} is neither m2m nor gprs")
    lines = (line.partition("#")[0] for line in file.read_text().splitlines())
    items = sorted({int(word) for line in lines for word in line.replace(",", " ").split()})
    if IMEI_ITEM not in items:
        raise ValueError(f"{file} lacks item {IMEI_ITEM}, the IMEI")
    text = "".join(f"{item}\n" for item in items)
    return Element(Type.CARRIED_LIST, text.encode(), path=f"default_nv_items_{family}.txt")


ELEMENT_OPTIONS = [
    ("--programmer", "FILE", plain(Type.PROGRAMMER), "the flash programmer"),
    ("--emergency-programmer", "FILE", plain(Type.EMERGENCY_PROGRAMMER), "that for a forced boot"),
    ("--partition-table", "FILE", plain(Type.PARTITION_TABLE), "the partition table"),
    ("--image", "PARTITION=FILE", image, "a partition's image, as 0:APPS=apps.bin"),
    ("--bundle", "NAME=FILE|EMPTY", bundle, "the next variant's customisation, a CNV file"),
    ("--lwm2m", "PATH=FILE", module_file(Type.LWM2M), "an LWM2M file"),
    ("--apps-file", "PATH=FILE", module_file(Type.FS_FILE, "AFS"), "an application file"),
    ("--modem-file", "PATH=FILE", module_file(Type.FS_FILE, "FS"), "a modem file"),
    ("--erase-apps", "PATH", erasure("ERASE_AFS"), "an application file or tree to erase"),
    ("--erase-modem", "PATH", erasure("ERASE_FS"), "a modem file or tree to erase"),
    ("--defaults", "m2m|gprs=FILE", defaults_table, "the NV items that survive a regeneration"),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("program", type=Path)
    parser.add_argument("output", type=Path)
    parser.add_argument("--strip", metavar="TOOL", help="strip the program with this first")
    parser.add_argument("--toc-version", type=int, choices=PATH_SIZES, default=2)
    for option, metavar, make, help in ELEMENT_OPTIONS:
        parser.add_argument(option, metavar=metavar, help=help, dest="elements", action="append",
                            default=[], type=lambda text, make=make: (make, text))
    arguments = parser.parse_args()

    try:
        elements = [make(text) for make, text in arguments.elements]
        program = arguments.program
        code = stripped(program, arguments.strip) if arguments.strip else program.read_bytes()
        installer = pack(code, elements, arguments.toc_version)
    except (OSError, ValueError, subprocess.CalledProcessError) as error:
        parser.exit(1, f"{parser.prog}: {error}\n")
    # An installer that is running cannot be written to, only replaced.
    arguments.output.unlink(missing_ok=True)
    arguments.output.write_bytes(installer)
    arguments.output.chmod(0o755)


if __name__ == "__main__":
    main()
