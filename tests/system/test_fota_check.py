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
from test_fota import ANNOUNCEMENT, MAKER, flash_image, make_package, plant, state_record, upload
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
DIGEST_FAILED = 20  # also a package too large for what its partition leaves it
KEPT = "writes a partition that an update may not replace"
# Ids of the partitions that no rollback puts back: the factory record "0:ICO", the backups
# "0:TZ_BACKUP", "0:RPM_BACKUP" and "0:BACKUP", the boot chain's "0:SBL", the partition table
# "0:MIBIB", "0:MBA", the device key's "0:sec", "0:DEVCFG" and the RAM window.
KEPT_PARTITIONS = (5, 6, 7, 8, 10, 11, 13, 17, 18, 19)
# What a phase may change only when it is meant to.
KEPT_ON_THE_WAY = ("ICO", "sec", "TZ", "RPM")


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


def contents(module, names) -> dict:
    """What the partitions hold; None for one never written."""
    return {name: module.partition(name).read_bytes() if module.partition(name).exists() else None
            for name in names}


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


# Each the phases of a package that the module's agent would stop at or that nothing could undo,
# with the one that the check refuses and what it says of it.
APPS_PHASE = {"agent": "raw", "partition": 1, "image": "apps.bin"}
REFUSED = {
    "a delta asking for 0x7FFFFFFF bytes of RAM": (
        [{"agent": "delta", "partition": 1, "data": "record.bin", "old": "apps.bin"}],
        delta_record(HUGE) + bytes(64), 0, "refused by its agent"),
    "an LZO chunk of 0x7FFFFFFF bytes": (
        [{"agent": "data", "type": 1, "partition": QDSP, "data": "record.bin"}],
        lzo_head(HUGE, bytes(16)), 0, "larger than its target"),
    "customisation data larger than a slot": (
        [{"agent": "customisation", "slot": 0, "image": "record.bin"}], bytes(40000), 0,
        "larger than its target"),
    **{f"a raw phase for partition {partition}": (
        [{"agent": "raw", "partition": partition, "image": "record.bin"}], b"\x55" * 4096, 0,
        "writes a partition of the update itself") for partition in (0, 2, 3, 4)},
    **{f"a raw phase for partition {partition}": (
        [{"agent": "raw", "partition": partition, "image": "record.bin"}], b"\x55" * 4096, 0, KEPT)
       for partition in KEPT_PARTITIONS},
    "LZO into the factory record": (
        [{"agent": "lzo", "partition": 5, "image": "record.bin", "block_size": FLASH_BLOCK}],
        b"\x55" * 4096, 0, KEPT),
    # A phase is judged by what the phases before it leave.
    "raw data into the factory record, then a customisation slot": (
        [{"agent": "raw", "partition": 5, "image": "record.bin"},
         {"agent": "customisation", "slot": 0, "image": "record.bin"}], b"\x55" * 4096, 0, KEPT),
    # A cut in the second would leave the boot loader, which starts the new apps by then,
    # nothing whole to start.
    "a write into the apps after a phase asked for the updated apps": (
        [{**APPS_PHASE, "load_updated_apps": True, "reboot": True}, APPS_PHASE], b"", 1,
        "writes the apps that the boot loader starts by then"),
    "a delta for the apps that an earlier phase rewrites": (
        [APPS_PHASE, {"agent": "delta", "partition": 1, "data": "record.bin", "old": "apps.bin"}],
        delta_record(FLASH_BLOCK) + bytes(64), 1, "judged by what an earlier phase rewrites"),
}


@pytest.mark.parametrize("what", REFUSED)
def test_a_phase_its_agent_would_refuse_is_refused_at_the_check(new_module, tmp_path, what):
    phases, data, refused, reason = REFUSED[what]
    module = new_module().start().wait_until_booted()
    apps = module.partition("APPS").read_bytes()
    kept = contents(module, KEPT_ON_THE_WAY)
    (tmp_path / "apps.bin").write_bytes(flash_image(module.partition("APPS")))
    (tmp_path / "record.bin").write_bytes(data)
    package = make_package(tmp_path, {"phases": phases})
    at = module.at()
    mark = start_checked(module, package)
    expect_refused_and_answering(module, at, mark, BAD_PHASE)
    assert re.search(rf"Phase {refused} refused, AgentType \d+: {reason}", module.trace()[mark:])
    assert module.partition("APPS").read_bytes() == apps
    assert contents(module, KEPT_ON_THE_WAY) == kept


def with_skipped_phases(package: bytes, count: int) -> bytes:
    """The package of one phase followed by skipped ones up to `count` phases, which the maker
    refuses to make."""
    header = bytearray(package[PACKAGE_HEADER_SIZE:PACKAGE_HEADER_SIZE + 256])
    data = package[PACKAGE_HEADER_SIZE + 256:]
    added = 256 * (count - 1)
    offset, = struct.unpack_from("<I", header, 222)
    struct.pack_into("<I", header, 222, offset + added)
    skipped = bytearray(256)
    struct.pack_into("<H", skipped, 226, 1000)  # no agent, and not run either
    front = bytearray(package[:PACKAGE_HEADER_SIZE])
    digested, = struct.unpack_from("<I", front, DIGESTED_FROM)
    struct.pack_into("<IH", front, DIGESTED_FROM, digested + added, count)
    changed = front + header + bytes(skipped) * (count - 1) + data
    changed[DIGEST_AT:DIGEST_AT + 32] = hashlib.sha256(changed[DIGESTED_FROM:]).digest()
    return bytes(changed)


def test_a_package_of_more_phases_than_the_state_counts_is_refused(new_module, tmp_path):
    """After the last of them the state would be past those of an update under way: no
    destination check would run, nor the rollback, and the broken apps would stay."""
    module = new_module().start().wait_until_booted()
    apps = module.partition("APPS").read_bytes()
    (tmp_path / "broken.bin").write_bytes(b"\x55" * 4096)
    package = make_package(tmp_path, {"phases": [
        {"agent": "raw", "partition": 1, "image": "broken.bin", "reboot": True}]})
    at = module.at()
    mark = start_checked(module, with_skipped_phases(package, 0xF002))
    expect_refused_and_answering(module, at, mark, BAD_PHASE)
    assert "Too many phases: 61442" in module.trace()[mark:]
    assert module.partition("APPS").read_bytes() == apps


def test_a_package_reaching_the_scratch_blocks_is_refused_as_too_large(new_module, tmp_path):
    """Here the staged image that a q6zip copy names fills the partition: the package, whose
    digest is right, would be overwritten."""
    module = new_module().start().wait_until_booted()
    (tmp_path / "record.bin").write_bytes(struct.pack("<5I", 0, 0, 0, 0, 64 << 20)
                                          + struct.pack("<3I", 0, 0, 2))
    package = make_package(tmp_path, {"phases": [
        {"agent": "data", "type": 7, "partition": QDSP, "data": "record.bin"}]})
    at = module.at()
    mark = start_checked(module, package)
    expect_refused_and_answering(module, at, mark, DIGEST_FAILED)
    assert "Package reaches the scratch blocks" in module.trace()[mark:]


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
    """Flash that fails in the middle of a phase: the state that would start putting the old
    firmware back cannot be stored either, so the update waits for the next power-on to repeat
    the phase. The diagnostic port answers."""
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
    module.wait_for_trace("Update halted: state not stored")
    assert "Agent RAW Error -6" in module.boot_trace()
    assert module.state == "on"
    version = installer.run(module, "version", "timeout=20000")
    assert version.status == 0 and version.code == 0 and "Ver: 30.00.703" in version.output, version
    module.control("power cycle")
    at.expect(ANNOUNCEMENT)
    assert module.partition("QDSP").read_bytes()[:len(qdsp)] == qdsp


# Phases that write what the boot loader would not start, where the maker vouched for no result:
# the update ends on the old build instead of handing the module over to it.
UNSTARTABLE = {
    "apps cut short": {"agent": "raw", "partition": 1, "image": "broken.bin", "reboot": True},
    "apps cut short, and asked for": {"agent": "raw", "partition": 1, "image": "broken.bin",
                                      "reboot": True, "load_updated_apps": True},
    "apps cut short, unpacked": {"agent": "lzo", "partition": 1, "image": "broken.bin",
                                 "block_size": FLASH_BLOCK},
    "the secure application cut short": {"agent": "raw", "partition": 12, "image": "broken.bin"},
}


@pytest.mark.parametrize("what", UNSTARTABLE)
def test_a_phase_leaving_an_image_that_cannot_start_ends_on_the_old_build(new_module, tmp_path,
                                                                         what):
    module = new_module().start().wait_until_booted()
    at = module.at()
    images = {name: flash_image(module.partition(name)) for name in ("APPS", "TZ")}
    kept = contents(module, ("ICO", "sec", "RPM"))
    (tmp_path / "broken.bin").write_bytes(b"\x55" * 4096)
    mark = start_checked(module, make_package(tmp_path, {"phases": [UNSTARTABLE[what]]}))
    at.expect(FAILED)
    trace = module.trace()[mark:]
    assert "Update failed: an image that the boot loader would not start" in trace
    assert "no whole image" not in trace and "secure storage is not whole" not in trace
    assert (module.efs / "FOTA_FAILED").exists() and not (module.efs / "FOTA_SUCCESS").exists()
    assert {name: flash_image(module.partition(name)) for name in images} == images
    assert contents(module, ("ICO", "sec", "RPM")) == kept
    assert idle(module)


def plant_failing_update(module, build, folder, load_updated_apps: bool) -> bytes:
    """Leaves the module switched off as a passed check leaves it, with a package whose phase 0
    writes the next build into "0:APPS" and reboots, and whose phase 1 only its agent finds
    broken. The backups of "0:TZ" and "0:RPM" went bad since: nothing may copy them back. Gives
    the old image of apps."""
    apps = flash_image(module.partition("APPS"))
    (folder / "new.bin").write_bytes((build / "updates" / "APPS.bin").read_bytes())
    (folder / "garbled.bin").write_bytes(lzo_head(FLASH_BLOCK, b"\xee" * 64))
    package = make_package(folder, {"phases": [
        {"agent": "raw", "partition": 1, "image": "new.bin", "reboot": True,
         "load_updated_apps": load_updated_apps},
        {"agent": "data", "type": 1, "partition": QDSP, "data": "garbled.bin"},
    ]})
    module.control("power cut")
    plant(module, package)
    module.partition("T_FOTA_STAT").write_bytes(state_record(0))
    module.partition("APPS_BACKUP").write_bytes(module.partition("APPS").read_bytes())
    for damaged in ("TZ_BACKUP", "RPM_BACKUP"):
        module.partition(damaged).write_bytes(b"\x5a" * FLASH_BLOCK)
    return apps


def expect_a_sound_update(module, at, folder):
    (folder / "note.txt").write_bytes(b"after the rollback\n")
    package = make_package(folder, {"phases": [
        {"agent": "files", "entries": [{"directory": "/mod/", "name": "note.txt",
                                         "content": "note.txt"}]}]})
    start_checked(module, package)
    at.expect(ANNOUNCEMENT)
    assert (module.efs / "mod/note.txt").read_bytes() == b"after the rollback\n"


# A cut at any flash operation of the rollback's boot (0: none) ends on the old build, and every
# power-on on the way finds a whole image to start, with or without the updated apps asked for.
# The first 200 operations or so store the state that says the rollback is under way.
@pytest.mark.slow
@pytest.mark.parametrize("cut, load_updated_apps",
                         [(0, True), (1, True), (200, True), (1000, True), (200, False)])
def test_a_rollback_cut_anywhere_ends_on_the_old_build(new_module, build, tmp_path, cut,
                                                      load_updated_apps):
    module = new_module().start().wait_until_booted()
    at = module.at()
    old_version = apps_version(at)
    kept = contents(module, KEPT_ON_THE_WAY)
    apps = plant_failing_update(module, build, tmp_path, load_updated_apps)
    boots = module.boots
    module.control("power on")
    if cut:
        # Phase 0 writes megabytes and then waits two seconds before its reboot: the fault waits
        # for the next power-on, the rollback's.
        module.control(f"at-boot fault power-cut {cut}")
        wait_until(lambda: module.boots == boots + 2 and module.state == "cut", "the cut")
        assert "Update failed: agent failed" in module.boot_trace()
        module.control("power on")
    wait_until(lambda: (module.efs / "FOTA_FAILED").exists(), "the failure's flag")
    assert "no whole image" not in module.trace()
    assert flash_image(module.partition("APPS")) == apps
    assert apps_version(at) == old_version
    assert contents(module, KEPT_ON_THE_WAY) == kept, "nothing that no phase wrote has changed"
    assert "secure storage is not whole" not in module.trace()
    expect_a_sound_update(module, at, tmp_path)
