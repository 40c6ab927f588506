"""rk520 itself: booting from flash, power, and what it refuses."""

import os
import subprocess
import time

import pytest

from virtual_module import ControlError, wait_until
from waiting import PATIENCE

PORTS = ["tty0", "tty1", "usb0", "usb1", "diag"]


def test_boots_from_flash_into_the_supervision_loop(module):
    module.advance(3)
    trace = module.trace()
    assert "starting 0:APPS" in trace
    assert trace.index("M2M Main started...") < trace.index("Cnt M2M main [0]")
    assert "Cnt M2M main [2]" in trace
    assert "Folder mod not created" not in trace
    assert "request dispatcher not started" not in trace
    assert (module.efs / "mod").is_dir()


def test_files_flash_and_ports_outlive_power_cuts(new_module):
    module = new_module()
    (module.efs / "kept").write_text("from before")
    module.start("--off")
    devices = [os.readlink(module.port(name)) for name in PORTS]
    image = module.partition("APPS").read_bytes()

    module.control("at-boot fault power-cut 1")
    module.control("power on")
    wait_until(lambda: module.state == "cut")
    with pytest.raises(ControlError, match="off"):
        module.control("clock")
    module.power_cycle().power_cycle()

    assert module.boots == 3
    assert [os.readlink(module.port(name)) for name in PORTS] == devices
    assert module.partition("APPS").read_bytes() == image
    assert (module.efs / "kept").read_text() == "from before"


def test_a_damaged_image_does_not_run_but_a_named_firmware_does(module, build):
    module.stop()
    image = bytearray(module.partition("APPS").read_bytes())
    image[len(image) // 2] ^= 1
    module.partition("APPS").write_bytes(image)

    module.start().wait_for_trace("download mode")
    module.stop()
    module.start("--firmware", build / "lib/apps.so").wait_until_booted()


def test_the_clock_follows_the_speed_asked_for(new_module):
    started = time.monotonic()
    module = new_module().start(speed=1000)
    wait_until(lambda: int(module.control("clock")) > 200_000)
    assert time.monotonic() - started > 0.15


def test_refusals_say_why(module, build, tmp_path):
    (tmp_path / "file").touch()
    for options, reason in [
        (["--dir", module.folder], "in use by another module"),
        (["--dir", tmp_path / "file"], "cannot use the folder"),
        (["--dir", tmp_path / "new", "--sped", "2"], "--sped"),
        (["--dir", tmp_path / "new", "--speed", "0"], "--speed"),
    ]:
        result = subprocess.run([build / "bin/rk520", *options], capture_output=True, text=True)
        assert result.returncode != 0 and reason in result.stderr

    for line, reason in [("clock speed x", "usage"), ("power up", "usage"), ("dance", "unknown")]:
        with pytest.raises(ControlError, match=reason):
            module.control(line)
    assert "fault power-cut N" in module.control("help")


def test_the_imei_is_set_from_outside_and_kept(module, at):
    assert module.control("identity imei 354520001234567") == "354520001234567"
    assert at.ok("AT+CGSN") == ["354520001234567"]
    for refused in ["35452000123456", "3545200012345678", "35452000123456x"]:
        with pytest.raises(ControlError):
            module.control(f"identity imei {refused}")
    assert module.power_cycle().control("identity imei") == "354520001234567"
    assert at.ok("AT+CGSN") == ["354520001234567"]


@pytest.mark.slow
def test_the_trace_keeps_its_last_mebibytes_in_two_files(new_module):
    module = new_module().start("--trace-mib", "1").wait_until_booted()
    at = module.at()
    newest, older = module.folder / "trace.log", module.folder / "trace.log.1"
    # A writer looks at the size after a few lines of its own.
    half, slack = 1 << 19, 64 << 10
    older_files = set()

    # Not the command that synchronise() sends: its answer would be taken for the flood's.
    def rotated_twice():
        at.write(b"AT+IFC?\r" * 200)
        if older.exists():
            older_files.add(older.stat().st_ino)
        assert all(log.stat().st_size <= half + slack for log in (newest, older) if log.exists())
        return len(older_files) >= 2
    # A mebibyte of traces takes a busy machine long.
    wait_until(rotated_twice, "an older file replaced", patience=3 * PATIENCE)
    at.synchronise()
    assert at.command("AT#M2MLIST=/no-such-folder").result == "ERROR"
    wait_until(lambda: "opendir fail" in newest.read_text(encoding="latin-1"), "the newest line")
