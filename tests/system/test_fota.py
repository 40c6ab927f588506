"""A firmware update, from a package made by the maker in tools/ to the announcement of the new
firmware. The update is started by a state record that asks for a check and a start, as another
writer of the partition may leave it."""

import fcntl
import json
import os
import re
import struct
import subprocess
import sys
from pathlib import Path

import pytest

from waiting import PATIENCE, wait_until

ROOT = Path(__file__).resolve().parents[2]
MAKER = ROOT / "tools" / "make_update_package.py"
CHECK_AND_START = 0xF800
IMAGE_HEADER = struct.Struct("<4sIII")
ANNOUNCEMENT = b"#OTAEV: Module Upgraded To New Fw"


def state_record(state: int, apps_flag=0xFFFF) -> bytes:
    fields = struct.pack("<8H", state, state ^ 0xFFFF, 0, 3, 0xFFFF, apps_flag, 0, 0xFFFF)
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


@pytest.mark.slow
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
    assert "Ver.2.1, engine ver.10.6.2.1" in trace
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


def test_a_package_uploaded_with_otaupw_is_applied(new_module, tmp_path):
    module = new_module().start().wait_until_booted()
    at = module.at()
    (tmp_path / "big.bin").write_bytes(bytes(range(256)) * 40)
    package = make_package(tmp_path, {"phases": [
        {"agent": "files", "entries": [{"directory": "/mod/", "name": "big.bin", "content": "big.bin"}]}]})
    assert len(package) // 4096 == 2
    assert at.command("AT#OTAUPW=?").result == "OK"
    for refused in ("AT#OTAUPW=2", "AT#OTAUPW=0,1", "AT#OTAUPW=x", "AT#OTAUPW?"):
        assert at.command(refused).result == "ERROR", refused
    at.send("AT#OTAUPW=1")
    at.expect(b"\r\nCONNECT\r\n")
    at.write(package)
    at.expect(b"##")
    module.advance(2)  # The pause before the escape, on the module's clock.
    at.write("++")
    at.write("+")
    at.expect(b"\r\nOK\r\n")
    assert module.partition("Cache_QDSP").read_bytes()[: len(package)] == package
    module.control("power cut")
    module.partition("T_FOTA_STAT").write_bytes(state_record(CHECK_AND_START))
    module.control("power on")
    at.expect(ANNOUNCEMENT)
    assert (module.efs / "mod/big.bin").read_bytes() == bytes(range(256)) * 40


def test_otaupw_ends_with_an_error_when_data_follows_the_pause(module):
    at = module.at()
    at.send("AT#OTAUPW")
    at.expect(b"\r\nCONNECT\r\n")
    at.write(b"\x00" * 100)
    module.advance(2)
    at.write(b"more")
    at.expect(b"\r\nERROR\r\n")
    assert at.command("AT").result == "OK", "the port is back in command mode"


SLOT_DATA_OFFSET = 1024 + 8 + 12  # Slot 0's data in "0:ICO", behind the area's and the slot's header.
FACTORY_RECORD_SIZE = 992
QDSP_BLOCK_SIZE = 131072


def upload(at, package: bytes, module):
    at.send("AT#OTAUPW=1")
    at.expect(b"\r\nCONNECT\r\n")
    at.write(package)
    at.expect(b"#" * (len(package) // 4096))
    module.advance(2)  # The pause before the escape, on the module's clock.
    at.write("+++")
    at.expect(b"\r\nOK\r\n")


@pytest.mark.slow
def test_a_program_starts_an_uploaded_package_with_all_agents(new_module, tmp_path):
    module = new_module().install_program("fota_checks").start().wait_until_booted()
    at = module.at()
    module.wait_for_trace("FOTA READY")
    apps = flash_image(module.partition("APPS"))
    ico = module.partition("ICO").read_bytes()
    files = {"apps.bin": apps, "qdsp.bin": bytes(range(251)) * 700, "slot0.bin": b"\x5a" * 700,
             "note.txt": b"from the update\n"}
    for name, content in files.items():
        (tmp_path / name).write_bytes(content)
    package = make_package(tmp_path, {
        "source": "RK520 old", "destination": "RK520 new",
        "phases": [
            {"agent": "raw", "partition": 1, "image": "apps.bin", "old": "apps.bin", "new": "apps.bin",
             "reboot": True},
            {"agent": "lzo", "partition": 16, "image": "qdsp.bin", "block_size": QDSP_BLOCK_SIZE},
            {"agent": "customisation", "slot": 0, "image": "slot0.bin"},
            {"agent": "files", "entries": [{"directory": "/mod/fota/", "name": "note.txt",
                                             "content": "note.txt"}]},
            {"agent": "erase_customisation", "first": 1},
        ]})
    upload(at, package, module)
    at.wait_for_command("#FOTAGO")
    assert at.command("AT#FOTAGO").result == "OK"
    at.expect(ANNOUNCEMENT)
    wait_until(lambda: (module.efs / "FOTA_SUCCESS").exists(), "the success flag")

    assert flash_image(module.partition("APPS")) == apps
    qdsp = files["qdsp.bin"]
    assert module.partition("QDSP").read_bytes()[: len(qdsp)] == qdsp
    new_ico = module.partition("ICO").read_bytes()
    assert new_ico[:FACTORY_RECORD_SIZE] == ico[:FACTORY_RECORD_SIZE], "the factory record is kept"
    assert new_ico[SLOT_DATA_OFFSET : SLOT_DATA_OFFSET + 700] == files["slot0.bin"]
    assert (module.efs / "mod/fota/note.txt").read_bytes() == files["note.txt"]
    assert module.partition("T_FOTA_STAT").read_bytes()[:2] == b"\xff\xff", "the state is idle"
    module.wait_for_trace("FOTA READY")  # The program again, in the updated firmware.
    trace = module.trace()
    assert "FOTA STARTED" in trace and "CHECK FAILED" not in trace
    assert "starting 0:APPS_BACKUP" in trace, "the old firmware's copy ran during the update"


def walkthrough(page: Path, title: str) -> list:
    """The code blocks of one section of a page, as (kind, lines): "sh" for a shell, "" for the
    terminal."""
    section = page.read_text().split(f"### {title}\n", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"```(\w*)\n(.*?)```", section, re.S)
    return [(kind, [line.strip() for line in text.splitlines()]) for kind, text in blocks]


def test_the_upload_walkthrough_runs_as_written(new_module, build, tmp_path):
    """In a folder laid out as the repository is, with the module that ./run would start."""
    (tmp_path / "tools").symlink_to(ROOT / "tools")
    (tmp_path / "build").mkdir()
    (tmp_path / "build/release").symlink_to(build)
    module = new_module("module").start().wait_until_booted()
    at = module.at()
    at.wait_for_command("#M2MRUN")
    for kind, lines in walkthrough(ROOT / "docs/firmware-update.md", "An upload, step by step"):
        if kind == "sh":
            for line in lines:
                if line.startswith("cmake "):
                    continue  # The build under test is made already.
                run = subprocess.run(line, shell=True, cwd=tmp_path, capture_output=True, text=True,
                                     timeout=PATIENCE)
                assert run.returncode == 0, (line, run)
            continue
        while lines:
            line = lines.pop(0)
            if not line.startswith("AT"):
                at.expect(line.encode())  # A notice, such as the announcement after the reboot.
                continue
            name = re.match(r"AT([#+]\w+)", line)[1]
            at.wait_for_command(name)
            answer = at.command(line)
            expected = []
            while lines[0] not in ("OK", "ERROR"):
                expected.append(lines.pop(0))
            assert (answer.lines, answer.result) == (expected, lines.pop(0)), line
    assert (module.efs / "mod/hello.txt").read_text() == "from the update\n"


def test_the_upload_tool_sends_no_package_that_the_check_would_refuse_nor_to_a_held_port(
        new_module, tmp_path):
    module = new_module().start().wait_until_booted()
    module.at().wait_for_command("#OTAUPW")
    (tmp_path / "hello.txt").write_text("hello")
    package = make_package(tmp_path, {"phases": [{"agent": "files", "entries": [
        {"directory": "/mod/", "name": "hello.txt", "content": "hello.txt"}]}]})
    port = module.port("usb0")
    partition = module.partition("Cache_QDSP")
    stored = partition.read_bytes() if partition.exists() else None

    def upload(*arguments):
        return subprocess.run([sys.executable, ROOT / "tools/upload_update.py", *map(str, arguments)],
                              capture_output=True, text=True, timeout=PATIENCE)

    changed = bytearray(package)
    changed[-1] ^= 1
    tag = bytearray(package)
    tag[36 + 7] = ord("X")  # "UPD_PKGX" is no tag.
    for name, content, text in [("short.bin", package[:100], "fewer than a package's 480-byte header"),
                                ("tag.bin", tag, "no update package"),
                                ("cut.bin", package[:-1], "it is cut"),
                                ("changed.bin", changed, "its digest does not match")]:
        (tmp_path / name).write_bytes(content)
        run = upload(port, tmp_path / name)
        assert run.returncode == 1 and text in run.stderr and "Traceback" not in run.stderr, (name, run)
    # A terminal that holds the port would read the module's answers.
    held = os.open(port, os.O_RDWR | os.O_NOCTTY)
    try:
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        run = upload(port, tmp_path / "package.bin")
        assert run.returncode == 1 and "held by another program" in run.stderr, run
    finally:
        os.close(held)
    assert (partition.read_bytes() if partition.exists() else None) == stored, "nothing was uploaded"
    run = upload(port, tmp_path / "package.bin")
    assert run.returncode == 0 and run.stdout == f"{len(package)} bytes: OK\n", run
