"""Every maintenance command of WZK against a virtual module, with its effect checked there."""

import datetime
import fcntl
import os
import struct
from pathlib import Path

import pytest

from installer_run import SPEED, Installer
from waiting import PATIENCE, wait_until

ITEM = 6828
IMEI_ITEM = 550
UNSET_ITEM = 6829
# The simulated modem's operating modes.
ONLINE, OFFLINE = "0", "3"
COREDUMP_SETTINGS = ("nv/item_files/dnt/err/err_fatal_action",
                     "nv/item_files/dnt/err/err_hw_reset_detect_enable",
                     "nv/item_files/hsusb/device_composition")
VALUE = bytes(range(128))
TREE = {"t/a.bin": b"\x7e" * 700, "t/b/c.bin": b"\x7d" * 3, "t/b/d/e.bin": b"e"}


@pytest.fixture
def rig(build, tmp_path, new_module):
    installer = Installer(build, tmp_path / "installer").pack()
    module = new_module().start(speed=SPEED).wait_until_booted()
    module.control(f"nv {ITEM} {VALUE.hex()}")
    return installer, module


def ok(rig, *words) -> str:
    installer, module = rig
    outcome = installer.run(module, *words, "timeout=20000")
    assert outcome.status == 0 and outcome.code == 0, outcome
    return outcome.output


def nv(module, item=ITEM) -> bytes:
    return bytes.fromhex(module.control(f"nv {item}"))


def pc(rig, name) -> bytes:
    return (rig[0].work / name).read_bytes()


def put(rig, name, data):
    (rig[0].work / name).write_bytes(data)


def queries(rig):
    module = rig[1]
    boots = module.boots
    ok(rig, "status")
    assert (module.control("mode"), module.boots) == (ONLINE, boots), "a status only looks"
    ok(rig, "esn")
    assert module.control("mode") == OFFLINE
    assert "Ver: 30.00.703" in ok(rig, "version")
    assert "device_name: NAND" in ok(rig, "get_flash_data")
    assert "ICO USN: 0x" in ok(rig, "get_ico_usn")
    assert "#FWSWITCH: 0,1" in ok(rig, "get_fw_switch")
    assert "wzkModelName: [RK520C1_WW_30]" in ok(rig, "get_wzk_info")
    listed = ok(rig, "list_nv_items").splitlines()
    assert f"{ITEM:05d}" in listed and f"{IMEI_ITEM:05d}" in listed
    assert f"{UNSET_ITEM:05d}" not in listed
    wait_until(lambda: module.boots > boots, "the reset that ends the survey")
    module.wait_until_booted()
    assert module.control("mode") == ONLINE


def reboot(rig):
    boots = rig[1].boots
    ok(rig, "reboot")
    wait_until(lambda: rig[1].boots > boots, "the restart")


def cnv(rig):
    module = rig[1]
    ok(rig, "cnv_backup", "saved.bin")
    module.control(f"nv {ITEM} {'00' * 128}")
    ok(rig, "cnv_restore", "saved.bin")
    assert nv(module) == VALUE
    assert pc(rig, "saved.bin").startswith(b"CNV*")


def damaged_cnv(rig):
    installer, module = rig
    ok(rig, "cnv_backup", "saved.bin")
    damaged = bytearray(pc(rig, "saved.bin"))
    damaged[12] ^= 1
    put(rig, "damaged.bin", bytes(damaged))
    module.control(f"nv {ITEM} {'22' * 128}")
    outcome = installer.run(module, "cnv_restore", "damaged.bin", "timeout=20000")
    assert outcome.status != 0 and "error during cnv restore!" in outcome.output, outcome
    assert nv(module) == b"\x22" * 128


def imei(rig):
    module = rig[1]
    ok(rig, "get_imei", "imei.bin")
    assert pc(rig, "imei.bin") == nv(module, 550)
    other = bytearray(pc(rig, "imei.bin"))
    other[8] ^= 0x10
    put(rig, "other.bin", bytes(other))
    ok(rig, "set_imei", "other.bin")
    assert nv(module, 550) == bytes(other)
    ok(rig, "set_imei", "imei.bin")
    assert nv(module, 550) == pc(rig, "imei.bin")


def cefs(rig):
    module = rig[1]
    assert "NOT valid" in ok(rig, "check_cefs_backup")
    ok(rig, "cefs_backup")
    assert "NOT valid" not in ok(rig, "check_cefs_backup")
    module.control(f"nv {ITEM} {'11' * 128}")
    ok(rig, "cefs_restore")
    assert nv(module) == VALUE


def switch(rig):
    module = rig[1]
    ok(rig, "set_fw_switch", "2")
    assert "#FWSWITCH: 2,1" in ok(rig, "get_fw_switch")
    ok(rig, "cust_backup")
    bundle = (module.folder / "modem/efs/varlo_backup_restore.bin").read_bytes()
    (module.folder / "modem/cust2.cnv").write_bytes(bundle)  # As the factory leaves a variant's.
    ok(rig, "dump_cust")
    assert pc(rig, "cust_bck.cnv") == bundle
    ok(rig, "erase_cust_backup", "2")
    assert not (module.folder / "modem/cust2.cnv").exists()


def files(rig):
    module = rig[1]
    for path, data in TREE.items():
        put(rig, "piece", data)
        ok(rig, "write_file", "piece", "/" + path)
    assert {path: (module.efs / path).read_bytes() for path in TREE} == TREE
    ok(rig, "read_file", "/t/a.bin", "back.bin")
    assert pc(rig, "back.bin") == TREE["t/a.bin"]
    listing = ok(rig, "list_folder", "/t", "apps_fs", "debug=1")
    assert all(name in listing for name in ("a.bin", "c.bin", "e.bin"))
    assert "[b]" in ok(rig, "test", "/t", "apps_fs")
    ok(rig, "erase_folder", "/t", "apps_fs")
    assert not (module.efs / "t").exists()


def modem_files(rig):
    module = rig[1]
    source = rig[0].work / "nv_file"  # Its path on the module too.
    source.write_bytes(b"\x7e\x7d" * 40)
    ok(rig, "write_file_ext", str(source), "modem")
    assert (module.folder / "modem/efs" / source.relative_to("/")).read_bytes() == source.read_bytes()
    ok(rig, "check_modem_fs")
    ok(rig, "read_nv", str(source), "0")
    assert pc(rig, "nv_file.bin") == source.read_bytes()
    ok(rig, "read_nv", str(ITEM), "0")
    assert pc(rig, f"{ITEM}.bin") == VALUE


def cleaning(rig):
    module = rig[1]
    for path in ("lwm2m/lwm2m.ini", *COREDUMP_SETTINGS, "nv/item_files/dnt/err/kept"):
        (module.efs / path).parent.mkdir(parents=True, exist_ok=True)
        (module.efs / path).write_text("old")
    put(rig, "program.bin", b"program")
    ok(rig, "qz_inject", "program.bin")
    assert (module.efs / "core/file_load").read_bytes() == b"program"
    ok(rig, "clean_lwm2m")
    assert not (module.efs / "lwm2m/lwm2m.ini").exists()
    boots = module.boots
    ok(rig, "clean_coredump")
    assert not any((module.efs / path).exists() for path in COREDUMP_SETTINGS)
    assert (module.efs / "nv/item_files/dnt/err/kept").read_text() == "old"
    wait_until(lambda: module.boots > boots, "the reset after the clean-up")
    # Again, with nothing left to delete.
    module.wait_until_booted()
    ok(rig, "clean_coredump")


def package(rig):
    installer, module = rig
    ok(rig, "cnv_backup", "saved.bin")
    assert "item id: 6828" in ok(rig, "cnv_dump", "saved.bin")
    ok(rig, "extract_defaults_from_cnv", "saved.bin")
    assert b"CNV*" in pc(rig, "default_cnv.bin")
    assert "DE_RAMLOADER" in ok(rig, "dump_toc")
    ok(rig, "get_cust_info")
    ok(rig, "force_efs_rebuild", "1")
    assert "#FWSWITCH: 1,1" in ok(rig, "get_fw_switch")
    ok(rig, "sku_cstm")
    # Without port=, as on a PC: the module lists its USB functions.
    listed = installer.run(module, "discover_ports", RK_PORT_LIST=str(module.port("list")))
    assert "RK520C1 USB Diagnostics" in listed.output, listed
    found = installer.run(None, "version", "timeout=20000", RK_PORT_LIST=str(module.port("list")))
    assert found.status == 0 and "Ver: 30.00.703" in found.output, found
    # A folder opens as a file that holds nothing: it is no list of no ports. A device may never
    # end, and a pipe that nobody writes never opens.
    pipe = installer.work / "pipe"
    os.mkfifo(pipe)
    for unreadable in (installer.work / "missing.txt", installer.work, Path("/dev/null"),
                       Path("/dev/zero"), pipe):
        failed = installer.run(module, "discover_ports", RK_PORT_LIST=str(unreadable))
        assert failed.status == 255 and f"ERROR: cannot read the port list {unreadable}" in failed.output, \
            failed


def test_wrong_ports_and_options_are_named_and_none_passes_for_the_module(rig):
    installer, module = rig
    # AT ports echo what they get, the version request included, which is no answer.
    for name in ("usb1", "tty0"):
        outcome = installer.run(None, "status", f"port={module.port(name)}", "timeout=20000")
        assert outcome.status != 0 and "error getting modem status!" in outcome.output, (name, outcome)
        assert "is this an AT port?" in (installer.work / "dbgLog.txt").read_text(), name
    # Nor does a command that changes the module, through the search that probes the port.
    boots = module.boots
    outcome = installer.run(None, "reboot", f"port={module.port('usb1')}", "timeout=3000")
    assert outcome.status != 0 and "cannot set offline digital mode!" in outcome.output, outcome
    assert module.boots == boots and module.control("mode") == ONLINE
    # None waits, even without a time limit: neither a command that probes the port nor one that
    # opens it as it is, on a port that echoes, a missing one, something that is no serial port
    # (a file, a folder, a pipe, a device that is no terminal, a link to one), an empty name, or a
    # mistyped option.
    diag, usb1 = module.port("diag"), module.port("usb1")
    files = installer.work / "ports.txt", installer.work, installer.work / "pipe"
    files[0].write_text("")
    os.mkfifo(files[2])
    null_link = installer.work / "null_link"
    null_link.symlink_to("/dev/null")
    not_ports = (*files, "/dev/null", "/dev/zero", null_link)
    echoed = "it is not the module's diagnostic port"
    cases = [(["status", f"port={usb1}"], echoed), (["reboot", f"port={usb1}"], echoed),
             (["version", f"port={module.port('tty0')}"], echoed),
             (["check_cefs_backup", f"port={usb1}"], echoed),
             (["wzk", f"port={usb1}"], echoed),
             *[([command, "port=/no/such/port"], "port=/no/such/port: there is no such port")
               for command in ("status", "reboot", "check_cefs_backup")],
             *[([command, f"port={path}"], f"port={path}: it is not a serial port")
               for command in ("status", "reboot", "check_cefs_backup", "wzk")
               for path in not_ports],
             *[([command, "port="], "port=: the value is the port's name\ninvalid arguments!")
               for command in ("status", "wzk")],
             (["status", f"prot={diag}"], f"unknown option prot={diag}"),
             (["status", f"port={diag}", "preserv_log"], "unknown option preserv_log")]
    for words, text in cases:
        process = installer.start(None, *words)
        output = process.communicate(timeout=PATIENCE)[0]
        assert process.returncode != 0 and text in output, (words, output)
    assert module.boots == boots and module.control("mode") == ONLINE
    # A silent port, such as tty1 that no AT instance serves here, is asked whether it is the one.
    outcome = installer.run(None, "esn", f"port={module.port('tty1')}", "timeout=10000")
    assert outcome.status != 0 and "is it the module's diagnostic port?" in outcome.output, outcome
    # So is a serial port of the PC's own whose other end never answers.
    master, slave = os.openpty()
    try:
        outcome = installer.run(None, "esn", f"port={os.ttyname(slave)}", "timeout=10000")
        assert outcome.status != 0 and "is it the module's diagnostic port?" in outcome.output, outcome
    finally:
        os.close(slave)
        os.close(master)
    # A port that another program holds may come free, but the wait says why it lasts.
    held = os.open(diag, os.O_RDWR | os.O_NOCTTY)
    try:
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        outcome = installer.run(module, "status", "timeout=10000")
        assert outcome.status != 0 and "is a terminal or another WZK using it?" in outcome.output, outcome
    finally:
        os.close(held)
    ok(rig, "status")


def test_a_result_file_never_replaces_an_earlier_one(build, tmp_path):
    """Two runs within a minute: the second gets a name of its own."""
    installer = Installer(build, tmp_path / "installer").pack()
    (installer.work / "none").write_text("")
    now = datetime.datetime.now()
    taken = {installer.work / f"dbgLog_{moment:%Y%m%d_%H%M}.log": "FAIL,0x000E1607\n"
             for moment in (now, now + datetime.timedelta(minutes=1))}
    for path, record in taken.items():
        path.write_text(record)
    outcome = installer.run(None, "wzk", "timeout=1000", RK_PORT_LIST="none")
    assert outcome.status != 0, outcome
    assert all(path.read_text() == record for path, record in taken.items())
    records = sorted(installer.work.glob("dbgLog_*_2.log"))
    assert len(records) == 1 and records[0].read_text().startswith("FAIL,0x"), \
        sorted(os.listdir(installer.work))


def test_runs_at_once_in_one_folder_keep_a_result_file_each(build, tmp_path):
    installer = Installer(build, tmp_path / "installer").pack()
    (installer.work / "none").write_text("")
    runs = [installer.start(None, "wzk", "timeout=1000", RK_PORT_LIST="none") for _ in range(8)]
    for run in runs:
        run.communicate(timeout=300)
        assert run.returncode != 0
    records = [path.read_text() for path in installer.work.glob("dbgLog_*.log")]
    assert len(records) == len(runs), sorted(os.listdir(installer.work))
    assert all(record.startswith("FAIL,0x") for record in records)


@pytest.mark.parametrize("scenario", [queries, reboot, cnv, damaged_cnv, imei, cefs, switch, files,
                                      modem_files, cleaning, package], ids=lambda s: s.__name__)
def test_maintenance_commands(rig, scenario):
    scenario(rig)


def cnv_file(items: dict) -> bytes:
    """As the module writes one: CRC-16/GENIBUS over all but the check, high byte first."""
    body = b"CNV*" + struct.pack("<HH", 1, 0xFFFF)
    for item, data in items.items():
        body += struct.pack("<HH", item, len(data)) + data + b"\xff" * (-len(data) % 4)
    body += struct.pack("<HH", 0xFFFF, 2)
    check = 0xFFFF
    for byte in body:
        check ^= byte << 8
        for _ in range(8):
            check = (check << 1 ^ 0x1021 if check & 0x8000 else check << 1) & 0xFFFF
    return body + struct.pack(">H", check ^ 0xFFFF)


def test_bundles_land_in_their_slots_and_the_switch_returns(build, tmp_path, new_module):
    first, third = cnv_file({ITEM: b"\x01" * 8}), cnv_file({ITEM: b"\x03" * 8})
    (tmp_path / "first.cnv").write_bytes(first)
    (tmp_path / "third.cnv").write_bytes(third)
    installer = Installer(build, tmp_path / "installer").pack(
        "--bundle", f"first.cnv={tmp_path / 'first.cnv'}", "--bundle", "EMPTY",
        "--bundle", f"third.cnv={tmp_path / 'third.cnv'}")
    blank = new_module("blank")
    (blank.folder / "flash").mkdir(parents=True)
    blank.partition("ICO").write_bytes(b"\xff" * 2048)
    blank.start(speed=SPEED).wait_until_booted()
    apps = blank.partition("APPS").read_bytes()
    assert installer.run(blank, "wzk").code == 0x60000
    assert blank.partition("APPS").read_bytes() == apps

    module = new_module().start(speed=SPEED).wait_until_booted()
    rig = (installer, module)
    ok(rig, "set_fw_switch", "1")
    ok(rig, "customize")
    assert (module.folder / "modem/cust0.cnv").read_bytes() == first
    assert not (module.folder / "modem/cust1.cnv").exists()
    assert (module.folder / "modem/cust2.cnv").read_bytes() == third
    assert "#FWSWITCH: 1,1" in ok(rig, "get_fw_switch")
