"""A firmware update, from a package made by the maker in tools/ to the announcement of the new
firmware. The update is started by a state record that asks for a check and a start, as another
writer of the partition may leave it."""

import json
import struct
import subprocess
import sys
from pathlib import Path

from waiting import wait_until

ROOT = Path(__file__).resolve().parents[2]
MAKER = ROOT / "tools" / "make_update_package.py"
CHECK_AND_START = 0xF800
IMAGE_HEADER = struct.Struct("<4sIII")
ANNOUNCEMENT = b"#OTAEV: Module Upgraded To New Fw"


def state_record(state: int) -> bytes:
    fields = struct.pack("<8H", state, state ^ 0xFFFF, 0, 3, 0xFFFF, 0xFFFF, 0, 0xFFFF)
    return fields + b"\xff" * (244 - len(fields)) + b"higi"


def flash_image(partition: Path) -> bytes:
    """The whole image at the start of a partition, with the header that tells its length."""
    content = partition.read_bytes()
    _, length, _, _ = IMAGE_HEADER.unpack_from(content)
    return content[: IMAGE_HEADER.size + length]


def make_package(folder: Path, manifest: dict) -> bytes:
    (folder / "manifest.json").write_text(json.dumps(manifest))
    subprocess.run([sys.executable, MAKER, folder / "manifest.json", folder / "package.bin"], check=True)
    return (folder / "package.bin").read_bytes()


def plant(module, package: bytes):
    """What a download leaves: the package in its partition and a request to start it."""
    # A partition has no file until something is written into it.
    with module.partition("Cache_QDSP").open("ab") as partition:
        partition.truncate(0)
        partition.write(package)
    module.partition("T_FOTA_STAT").write_bytes(state_record(CHECK_AND_START))


def test_a_package_is_checked_applied_and_announced(new_module, tmp_path):
    module = new_module().start().wait_until_booted()
    apps = flash_image(module.partition("APPS"))
    (tmp_path / "apps.bin").write_bytes(apps)
    (tmp_path / "hello.txt").write_bytes(b"from the update\n")
    package = make_package(tmp_path, {
        "source": "RK520 old", "destination": "RK520 new",
        "phases": [
            {"agent": "raw", "partition": 1, "image": "apps.bin", "old": "apps.bin", "new": "apps.bin",
             "reboot": True},
            {"agent": "files", "entries": [{"directory": "/mod/fota/", "name": "hello.txt",
                                             "content": "hello.txt"}]},
        ]})
    module.control("power cut")
    plant(module, package)
    at = module.at()
    module.control("power on")
    at.expect(ANNOUNCEMENT)
    assert (module.efs / "mod/fota/hello.txt").read_bytes() == b"from the update\n"
    wait_until(lambda: (module.efs / "FOTA_SUCCESS").exists(), "the success flag")
    trace = module.trace()
    assert "starting 0:APPS_BACKUP" in trace, "the old firmware's copy ran during the update"
    assert "Update OK" in trace
    assert flash_image(module.partition("APPS")) == apps


def test_a_damaged_package_is_refused_and_the_old_firmware_boots(new_module, tmp_path):
    module = new_module().start().wait_until_booted()
    (tmp_path / "new.bin").write_bytes(b"\x55" * 4096)
    package = bytearray(make_package(tmp_path, {"phases": [{"agent": "raw", "partition": 1, "image": "new.bin"}]}))
    package[446 + 100] ^= 0x01
    apps = module.partition("APPS").read_bytes()
    module.control("power cut")
    plant(module, bytes(package))
    module.control("power on")
    module.wait_for_trace("UP Header CRC Error")
    module.wait_until_booted()
    assert module.partition("APPS").read_bytes() == apps
    assert not (module.efs / "FOTA_SUCCESS").exists()
