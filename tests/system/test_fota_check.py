"""Packages that could never be applied are refused by the check, and a phase that fails anyway
ends the update on the old firmware: no package leaves the module silent."""

import hashlib
import json
import re
import struct
import subprocess
import sys

import pytest

from installer_run import Installer
from test_delta_update import FLASH_BLOCK, apps_version
from test_fota import ANNOUNCEMENT, MAKER, flash_image, make_package, plant, upload
from virtual_module import program_command
from waiting import wait_until

BAD_PHASE = 23
FAILED = b"#OTAEV: Module Upgrade Failed"
PACKAGE_HEADER_SIZE = 480
DIGESTED_FROM = 446
DIGEST_AT = 190
SOURCE_CHECK_AT = 228  # in an image header
HUGE = 0x7FFFFFFF
QDSP = 16


def delta_record(ram: int, backups=2) -> bytes:
    return struct.pack("<III", ram, FLASH_BLOCK, backups)


def lzo_head(decompressed: int, compressed: bytes) -> bytes:
    return (b"CompressorX\0" + bytes(4) + struct.pack("<II", decompressed, len(compressed)) + compressed
            + struct.pack("<II", 0, 0))


def without_source_check(package: bytes, phase=0) -> bytes:
    """The package as another maker may write it: the phase vouches for no source."""
    changed = bytearray(package)
    at = PACKAGE_HEADER_SIZE + 256 * phase + SOURCE_CHECK_AT
    changed[at:at + 2] = b"\0\0"
    changed[DIGEST_AT:DIGEST_AT + 32] = hashlib.sha256(changed[DIGESTED_FROM:]).digest()
    return bytes(changed)


def idle(module) -> bool:
    """No update under way: a state record never written, or one that says so."""
    record = module.partition("T_FOTA_STAT")
    return not record.exists() or record.read_bytes()[:2] == b"\xff\xff"


def start_checked(module, package: bytes) -> int:
    """Plants the package with a request to check and start it, and powers on: the check's boot.
    Gives where that boot's trace begins."""
    module.control("power cut")
    plant(module, package)
    mark = len(module.trace())
    module.control("power on")
    return mark


def expect_refused_and_answering(module, at, mark: int, code: int):
    """The check refuses, clears the request and restarts the module on its firmware."""
    boots = module.boots
    wait_until(lambda: re.search(rf"fota_main:\d+ Error {code}\b", module.trace()[mark:]),
               f"the refusal {code}")
    module.wait_for_restart(boots)
    assert at.command("AT").result == "OK"
    assert idle(module)


# Each a phase that the module's agent would stop at, with what the check says of it.
REFUSED = {
    "a delta asking for 0x7FFFFFFF bytes of RAM": (
        {"agent": "delta", "partition": 1, "data": "record.bin", "old": "apps.bin"},
        delta_record(HUGE) + bytes(64), "refused by its agent"),
    "an LZO chunk of 0x7FFFFFFF bytes": (
        {"agent": "data", "type": 1, "partition": QDSP, "data": "record.bin"},
        lzo_head(HUGE, bytes(16)), "larger than its target"),
    "customisation data larger than a slot": (
        {"agent": "customisation", "slot": 0, "image": "record.bin"}, bytes(40000),
        "larger than its target"),
    **{f"a raw phase for partition {partition}": (
        {"agent": "raw", "partition": partition, "image": "record.bin"}, b"\x55" * 4096,
        "writes a partition of the update itself") for partition in (0, 2, 3, 4)},
}


@pytest.mark.parametrize("what", REFUSED)
def test_a_phase_its_agent_would_refuse_is_refused_at_the_check(new_module, tmp_path, what):
    phase, data, reason = REFUSED[what]
    module = new_module().start().wait_until_booted()
    apps = module.partition("APPS").read_bytes()
    (tmp_path / "apps.bin").write_bytes(flash_image(module.partition("APPS")))
    (tmp_path / "record.bin").write_bytes(data)
    package = make_package(tmp_path, {"phases": [phase]})
    at = module.at()
    mark = start_checked(module, package)
    expect_refused_and_answering(module, at, mark, BAD_PHASE)
    assert re.search(rf"Phase 0 refused, AgentType \d+: {reason}", module.trace()[mark:])
    assert module.partition("APPS").read_bytes() == apps


def test_a_program_is_told_that_an_uploaded_package_cannot_apply(new_module, tmp_path):
    """The path that a customer program takes: AT#OTAUPW, then the check through the FOTA calls."""
    module = new_module().install_program("fota_checks").start().wait_until_booted()
    at = module.at()
    module.wait_for_trace("FOTA READY")
    (tmp_path / "chunk.bin").write_bytes(lzo_head(HUGE, bytes(16)))
    package = make_package(tmp_path, {"phases": [
        {"agent": "data", "type": 1, "partition": QDSP, "data": "chunk.bin"}]})
    upload(at, package.ljust(4096, b"\0"), module)
    at.wait_for_command("#FOTAGO")
    boots = module.boots
    mark = len(module.trace())
    assert at.command("AT#FOTAGO").result == "OK"
    # The program goes on to restart the module whatever the check said.
    module.wait_for_restart(boots)
    trace = module.trace()[mark:]
    assert "CHECK FAILED: kvax_fota_update_package_check_setup" in trace
    assert "CHECK FAILED: kvax_fota_start" in trace
    assert "larger than its target" in trace
    assert at.command("AT").result == "OK"
    assert idle(module)


def test_the_maker_refuses_a_delta_without_its_source(tmp_path):
    (tmp_path / "apps.delta").write_bytes(delta_record(0x20000))
    for phase in ({"agent": "delta", "partition": 1, "data": "apps.delta"},
                  {"agent": "data", "type": 2, "partition": 1, "data": "apps.delta"}):
        (tmp_path / "manifest.json").write_text(json.dumps({"phases": [phase]}))
        made = subprocess.run([sys.executable, MAKER, tmp_path / "manifest.json", tmp_path / "p.bin"],
                              capture_output=True, text=True)
        assert made.returncode != 0 and '"old"' in made.stderr, phase


@pytest.mark.slow
def test_a_delta_for_another_build_is_refused_even_without_its_source_digest(new_module, build,
                                                                            tmp_path):
    module = new_module().start().wait_until_booted()
    apps = flash_image(module.partition("APPS"))
    other = bytearray(apps)
    other[len(other) // 2:len(other) // 2 + 4096] = b"\xA5" * 4096
    new = (build / "updates" / "APPS.bin").read_bytes()
    (tmp_path / "other.bin").write_bytes(bytes(other))
    (tmp_path / "new.bin").write_bytes(new)
    subprocess.run([*program_command(build, "make_delta"), "--agent-record", str(FLASH_BLOCK),
                    tmp_path / "other.bin", tmp_path / "new.bin", tmp_path / "apps.delta"], check=True)
    package = make_package(tmp_path, {"phases": [
        {"agent": "delta", "partition": 1, "data": "apps.delta", "old": "other.bin", "reboot": True}]})
    at = module.at()
    for refused, code in ((package, 21), (without_source_check(package), BAD_PHASE)):
        mark = start_checked(module, refused)
        expect_refused_and_answering(module, at, mark, code)
    assert "Source not verified" in module.trace()[mark:]
    assert flash_image(module.partition("APPS")) == apps


@pytest.mark.slow
def test_a_phase_that_fails_ends_the_update_on_the_old_build(new_module, build, tmp_path):
    """Only the agent finds that a chunk does not unpack: by then the new apps is written."""
    module = new_module().start().wait_until_booted()
    at = module.at()
    old_version = apps_version(at)
    apps = flash_image(module.partition("APPS"))
    qdsp = module.partition("QDSP")
    assert not qdsp.exists(), "nothing written there yet"
    (tmp_path / "new.bin").write_bytes((build / "updates" / "APPS.bin").read_bytes())
    (tmp_path / "garbled.bin").write_bytes(lzo_head(FLASH_BLOCK, b"\xee" * 64))
    package = make_package(tmp_path, {"phases": [
        {"agent": "raw", "partition": 1, "image": "new.bin", "reboot": True},
        {"agent": "data", "type": 1, "partition": QDSP, "data": "garbled.bin"},
    ]})
    start_checked(module, package)
    at.expect(FAILED)
    wait_until(lambda: (module.efs / "FOTA_FAILED").exists(), "the failure's flag")
    assert "Agent Compressor Error -8" in module.trace()
    assert not (module.efs / "FOTA_SUCCESS").exists()
    assert flash_image(module.partition("APPS")) == apps, "the old build is back"
    assert not qdsp.exists() or set(qdsp.read_bytes()) == {0xFF}
    assert apps_version(at) == old_version
    assert idle(module)


@pytest.mark.slow
def test_an_update_waiting_for_the_next_power_on_still_answers_the_installer(new_module, build,
                                                                           tmp_path):
    """Flash that fails in the middle of a phase: the old firmware cannot be put back either, so
    the update waits for the next power-on to repeat the phase. The diagnostic port answers."""
    installer = Installer(build, tmp_path / "installer").pack()
    module = new_module().start().wait_until_booted()
    qdsp = bytes(range(256)) * 600
    (tmp_path / "qdsp.bin").write_bytes(qdsp)
    package = make_package(tmp_path, {"phases": [{"agent": "raw", "partition": QDSP, "image": "qdsp.bin"}]})
    at = module.at()
    start_checked(module, package)
    # The check's boot sleeps a second before it looks at the package, and then restarts into
    # the update: the fault waits for that power-on.
    module.control("at-boot fault flash 1 1000000")
    module.wait_for_trace("Update halted: old firmware not restored")
    assert "Agent RAW Error -6" in module.boot_trace()
    assert module.state == "on"
    version = installer.run(module, "version", "timeout=20000")
    assert version.status == 0 and version.code == 0 and "Ver: 30.00.703" in version.output, version
    module.control("power cycle")
    at.expect(ANNOUNCEMENT)
    assert module.partition("QDSP").read_bytes()[:len(qdsp)] == qdsp
