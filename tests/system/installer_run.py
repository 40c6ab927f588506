"""The installer against a virtual module: packing, running and reading what it left."""

import os
import re
import subprocess
import struct
import sys
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
NAME = "RK520C1_WW_30.00.703_RK520-M2M_WZK_V1"
PACKAGE = ROOT / "tools/package"
SPEED = 10
CODE = "592847"


def flash_image(content: bytes) -> bytes:
    """As tools/make_image.py makes one."""
    return struct.pack("<4sIII", b"RKIM", len(content), zlib.crc32(content), 0) + content


class Installer:
    """One installer file and the folder it runs in."""

    def __init__(self, build: Path, folder: Path):
        self.build = build
        self.folder = folder
        self.work = folder / "work"
        self.work.mkdir(parents=True, exist_ok=True)
        self.program = folder / NAME

    def pack(self, *options, programmer: bytes | None = None, apps: bytes | None = None):
        """This build's package, with more elements. Options name files relative to the folder."""
        programmer_file = self.folder / "programmer.bin"
        programmer_file.write_bytes(programmer or flash_image((PACKAGE / "programmer.txt").read_bytes()))
        apps_file = self.folder / "APPS.bin"
        apps_file.write_bytes(apps or (self.build / "images/APPS.bin").read_bytes())
        command = [sys.executable, ROOT / "tools/make_installer.py", self.build / "bin/WZK", self.program,
                   "--strip", "strip", "--programmer", programmer_file,
                   "--partition-table", PACKAGE / "partition_table.txt",
                   "--image", f"0:APPS={apps_file}",
                   "--defaults", f"m2m={PACKAGE / 'default_nv_items_m2m.txt'}", *options]
        subprocess.run(command, cwd=self.folder, check=True)
        return self

    def start(self, module, *words, **variables):
        """With no module, the installer looks for the port itself."""
        environment = os.environ | {"RK_CLOCK_SPEED": str(SPEED)} | variables
        port = [f"port={module.port('diag')}"] if module else []
        return subprocess.Popen([self.program, *words, *port],
                                cwd=self.work, env=environment, text=True, errors="replace",
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)

    def run(self, module, *words, **variables) -> "Outcome":
        process = self.start(module, *words, **variables)
        output = process.communicate(timeout=300)[0]
        return Outcome(process.returncode, output)

    def files(self) -> dict:
        return {path.name: path.read_bytes() for path in self.work.iterdir()}

    def result(self) -> str:
        """The first line of the newest result file, which is named dbgLog_... without an IMEI."""
        logs = sorted([*self.work.glob("*_????????_????.log"), *self.work.glob("*_????????_????_*.log")],
                      key=lambda path: path.stat().st_mtime)
        return logs[-1].read_text(errors="replace").splitlines()[0] if logs else ""


class Outcome:
    def __init__(self, status: int, output: str):
        self.status = status
        self.output = output
        found = re.search(r">>> ERROR \((0x[0-9A-F]{8})\)", output)
        self.code = int(found.group(1), 16) if found else 0

    @property
    def done(self) -> bool:
        return self.status == 0 and ">>> Done" in self.output

    def __repr__(self):
        return f"status {self.status}, code {self.code:#x}:\n{self.output[-3000:]}"


def holds(module, partition: str, image: bytes) -> bool:
    """Whether flash holds the image, and nothing but erased bytes behind it."""
    path = module.partition(partition)
    stored = path.read_bytes() if path.exists() else b""
    return stored[:len(image)] == image and not stored[len(image):].strip(b"\xff")
