"""WZK installs this build's package into a virtual module, and refuses what it must."""

import os
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import pytest

from installer_run import CODE, PACKAGE, SPEED, Installer, Outcome, flash_image, holds
from virtual_module import Module, rk520_command
from waiting import PATIENCE, wait_until

ROOT = Path(__file__).resolve().parents[2]
TERMINAL = ROOT / "tools/terminal.py"

CALIBRATION_ITEM = 6828
STALLING_BLOCK = 100  # Well inside the image of the program, which comes first.
RESET_REQUEST = b"\x29\x02\x00Yj\x7e"  # A mode change to reset, framed, as the installer sends it.
ESCAPES = bytes(range(0x70, 0x80)) * 300 + b"\x7d\x7e\x7d"  # Odd-sized, and rich in 7D and 7E.


@pytest.fixture
def installer(build, tmp_path):
    return Installer(build, tmp_path / "installer")


def started(new_module, *options):
    return new_module().start(*options, speed=SPEED)


def calibrated(module):
    module.control(f"nv {CALIBRATION_ITEM} {ESCAPES[:128].hex()}")
    return module


def identity(module) -> tuple:
    return module.control("nv 550"), module.control(f"nv {CALIBRATION_ITEM}")


def test_an_installation_writes_everything_and_keeps_the_modules_data(new_module, installer,
                                                                       tmp_path):
    (tmp_path / "escapes").write_bytes(ESCAPES)
    (tmp_path / "image").write_bytes(flash_image(ESCAPES))
    installer.pack("--image", "0:ACDB=../image", "--lwm2m", "/lwm2m/agent.ini=../escapes",
                   "--apps-file", "/data/a/b/escapes.bin=../escapes",
                   "--modem-file", "/nv/item_files/rk/escapes=../escapes")
    module = calibrated(started(new_module).wait_until_booted())
    before = identity(module)

    outcome = installer.run(module, "wzk")

    assert outcome.done, outcome
    assert installer.result() == "PASS,0"
    assert holds(module, "APPS", (installer.folder / "APPS.bin").read_bytes())
    assert holds(module, "ACDB", flash_image(ESCAPES))
    assert (module.folder / "modem/partition_table.bin").read_bytes() == \
        (PACKAGE / "partition_table.txt").read_bytes()
    assert (module.efs / "lwm2m/agent.ini").read_bytes() == ESCAPES
    assert (module.efs / "data/a/b/escapes.bin").read_bytes() == ESCAPES
    assert (module.folder / "modem/efs/nv/item_files/rk/escapes").read_bytes() == ESCAPES
    module.wait_until_booted()
    assert identity(module) == before
    assert "starting 0:APPS" in module.boot_trace()
    imei = module.control("identity imei")
    assert {f"{imei}_imei_backup.bin", f"{imei}_cnv_backup.bin"} <= installer.files().keys()
    assert all(CODE.encode() not in content for content in installer.files().values())


def stalled(module, process):
    """Waits until the programmer hangs in the middle of the program, where nothing can pass it."""
    try:
        module.wait_for_trace("programmer: stalled in 0:APPS")
    except AssertionError:
        process.kill()
        raise AssertionError(f"no stall: {process.communicate()[0][-3000:]}")


@pytest.mark.slow
def test_a_cut_installation_is_recovered_in_an_emergency_with_the_backups(new_module, installer):
    installer.pack()
    module = new_module()
    module.folder.joinpath("flash").mkdir(parents=True)
    module.partition("ICO").write_bytes(b"\xff" * 2048)  # Blank: nothing to rebuild from.
    calibrated(module.start(speed=SPEED).wait_until_booted())
    before = identity(module)
    imei = module.control("identity imei")

    module.control(f"fault stall {STALLING_BLOCK}")
    process = installer.start(module, "wzk")
    stalled(module, process)
    process.kill()
    process.wait()
    module.control("power cut")
    for item in (module.folder / "modem/nv").iterdir():
        item.unlink()
    backups = {name: data for name, data in installer.files().items() if "backup" in name}
    assert len(backups) == 2
    module.control("power on")
    wait_until(lambda: "download mode" in module.boot_trace(), "download mode")

    rerun = installer.run(module, "wzk", "timeout=3000")
    assert rerun.status != 0 and rerun.code, rerun
    assert {name: installer.files()[name] for name in backups} == backups

    outcome = installer.run(module, "wzk", "emergency=1", f"IMEI={imei}")
    assert outcome.done, outcome
    module.wait_until_booted()
    assert identity(module) == before


def test_the_recovery_page_tells_a_module_that_is_off_from_one_without_firmware(new_module, installer):
    """A cut after the download leaves a whole module that is off: switched on, it answers, and an
    emergency installation says that it does not wait in download mode."""
    installer.pack()
    module = calibrated(started(new_module).wait_until_booted())
    before = identity(module)
    module.control("power cut")
    assert installer.run(module, "status", "timeout=3000").status != 0

    module.control("power on")
    module.wait_until_booted()
    step_one = installer.run(module, "status", "timeout=30000")
    assert step_one.status == 0, step_one
    emergency = installer.run(module, "wzk", "emergency=1", "timeout=30000")
    assert emergency.status != 0 and "the module is not in download mode" in emergency.output, \
        emergency
    module.wait_until_booted()
    assert identity(module) == before and installer.run(module, "status").status == 0


def test_a_programmer_that_the_boot_rom_refuses_fails_the_installation(new_module, installer):
    programmer = bytearray(flash_image(b"a programmer"))
    programmer[-1] ^= 1
    installer.pack(programmer=bytes(programmer))
    module = calibrated(started(new_module).wait_until_booted())
    before = identity(module)

    outcome = installer.run(module, "wzk")

    assert outcome.status != 0 and outcome.code >> 16 == 0xD, outcome
    assert installer.result().startswith("FAIL,")
    assert all(CODE.encode() not in content for content in installer.files().values())
    module.control("power cycle")
    module.wait_until_booted()
    assert identity(module) == before


def test_a_restore_that_the_module_refuses_fails_the_installation(new_module, installer):
    installer.pack()
    module = new_module()
    module.folder.joinpath("flash").mkdir(parents=True)
    module.partition("ICO").write_bytes(b"\xff" * 2048)  # Blank: the backup must be restored.
    calibrated(module.start(speed=SPEED).wait_until_booted())
    module.control("fault restore")

    outcome = installer.run(module, "wzk")

    assert outcome.status != 0 and outcome.code != 0, outcome
    assert "diag: restore refused" in module.trace()
    assert installer.result().startswith("FAIL,")
    assert all(CODE.encode() not in content for content in installer.files().values())


def test_the_terminal_installs_a_changed_build_once_before_it_opens(build, installer, tmp_path):
    installer.pack()
    command = [sys.executable, TERMINAL, *rk520_command(build), "--dir", tmp_path / "module",
               "--speed", str(SPEED), "--install", installer.program]

    def session():
        return subprocess.run(command, input=b"AT\n", capture_output=True, timeout=2 * PATIENCE,
                              check=True)

    first = session()
    assert b"Installing" in first.stderr and b">>> Done" in first.stderr, first.stderr
    assert first.stdout.decode().splitlines() == ["OK"]
    again = session()
    assert b"Installing" not in again.stderr and again.stdout.decode().splitlines() == ["OK"]
    assert any((tmp_path / "module/wzk").glob("*_imei_backup.bin"))


def test_the_terminal_mends_an_installation_that_ctrl_c_cut_in_the_download(build, installer, tmp_path):
    """A newcomer's first ./run, stopped while it installs: the next one gets a working module."""
    installer.pack()
    folder = tmp_path / "module"
    command = [sys.executable, TERMINAL, *rk520_command(build), "--dir", folder, "--speed", str(SPEED),
               "--install", installer.program]
    first = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, start_new_session=True)
    try:
        wait_until(lambda: (folder / "control").exists(), "the module's control socket")
        module = Module(build, folder).attach()
        module.control(f"fault stall {STALLING_BLOCK}")
        module.wait_for_trace("programmer: stalled in 0:APPS")
        os.killpg(first.pid, signal.SIGINT)  # As Ctrl-C does, to the terminal and its installer.
        first.communicate(timeout=PATIENCE)
    finally:
        if first.poll() is None:
            first.kill()
    again = subprocess.run(command, input=b"AT\n", capture_output=True, timeout=2 * PATIENCE)
    assert again.returncode == 0 and b">>> Done" in again.stderr, again.stderr[-3000:]
    assert again.stdout.decode().splitlines() == ["OK"]


def test_a_module_without_firmware_waits_for_an_emergency_installation(new_module, installer):
    installer.pack()
    module = new_module()
    module.start("--off", speed=SPEED)
    module.partition("APPS").write_bytes(b"\xff" * 4096)
    module.control("power on")
    wait_until(lambda: "download mode" in module.boot_trace(), "download mode")
    assert "starting" not in module.boot_trace()

    outcome = installer.run(module, "wzk", "emergency=1")

    assert outcome.done, outcome
    assert holds(module, "APPS", (installer.folder / "APPS.bin").read_bytes())
    module.wait_until_booted()
    module.at().write("AT\r")
    module.at().expect(b"OK\r\n")


WINDOWS_PROGRAM = ROOT / "build/windows/bin/WZK.exe"
# What the windows preset ships: the program with the release build's package appended.
PACKED_WINDOWS_INSTALLER = ROOT / "build/windows/bin/RK520C1_WW_30.00.703_RK520-M2M_WZK.exe"
WINE = ROOT / "tools/scripts/wine.sh"


def install_under_wine(module, program: Path, prefix: Path) -> subprocess.CompletedProcess:
    """Runs the program's installation in a prefix of its own, where COM9 is the module's port."""
    subprocess.run([WINE, prefix, "start"], check=True, timeout=2 * PATIENCE)
    try:
        (prefix / "dosdevices/com9").symlink_to(module.port("diag"))
        return subprocess.run([WINE, prefix, "run", program, "wzk", "port=COM9", "timeout=30000"],
                              cwd=program.parent, env=os.environ | {"RK_CLOCK_SPEED": str(SPEED)},
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              errors="replace", timeout=2 * PATIENCE)
    finally:
        subprocess.run([WINE, prefix, "stop"], check=True)


@pytest.mark.windows  # Run by the windows stage of ./check, once the Windows program is built.
def test_the_windows_program_installs_under_wine(build, new_module, tmp_path):
    """A link in the prefix makes the module's port COM9; it follows the port through resets."""
    work = tmp_path / "work"
    work.mkdir()
    (tmp_path / "escapes").write_bytes(ESCAPES)
    (tmp_path / "image").write_bytes(flash_image(ESCAPES))
    program = work / "RK520C1_WW_30.00.703_RK520-M2M_WZK.exe"
    subprocess.run([sys.executable, ROOT / "tools/make_installer.py", WINDOWS_PROGRAM, program,
                    "--programmer", build / "installer/package/programmer.bin",
                    "--partition-table", PACKAGE / "partition_table.txt",
                    "--image", f"0:APPS={build / 'images/APPS.bin'}",
                    "--image", f"0:ACDB={tmp_path / 'image'}",
                    "--lwm2m", f"/lwm2m/agent.ini={tmp_path / 'escapes'}",
                    "--apps-file", f"/data/a/b/escapes.bin={tmp_path / 'escapes'}",
                    "--modem-file", f"/nv/item_files/rk/escapes={tmp_path / 'escapes'}",
                    "--defaults", f"m2m={PACKAGE / 'default_nv_items_m2m.txt'}"], check=True)
    module = calibrated(started(new_module).wait_until_booted())
    before = identity(module)
    run = install_under_wine(module, program, tmp_path / "wine")
    assert run.returncode == 0 and ">>> Done" in run.stdout, run.stdout[-3000:]
    assert holds(module, "APPS", (build / "images/APPS.bin").read_bytes())
    assert holds(module, "ACDB", flash_image(ESCAPES))
    assert (module.efs / "lwm2m/agent.ini").read_bytes() == ESCAPES
    assert (module.efs / "data/a/b/escapes.bin").read_bytes() == ESCAPES
    assert (module.folder / "modem/efs/nv/item_files/rk/escapes").read_bytes() == ESCAPES
    results = [path.read_text(errors="replace") for path in work.glob("*_????????_????.log")]
    assert any(result.startswith("PASS,0") for result in results), sorted(os.listdir(work))
    module.wait_until_booted()
    assert identity(module) == before


@pytest.mark.windows
def test_the_windows_presets_packed_installer_installs_under_wine(build, new_module, tmp_path):
    """The file that the windows preset builds for shipping, as it stands, not one packed here."""
    assert PACKED_WINDOWS_INSTALLER.exists(), "the windows preset packs it from the release build"
    work = tmp_path / "work"
    work.mkdir()
    program = work / PACKED_WINDOWS_INSTALLER.name
    shutil.copyfile(PACKED_WINDOWS_INSTALLER, program)
    module = calibrated(started(new_module).wait_until_booted())
    before = identity(module)
    run = install_under_wine(module, program, tmp_path / "wine")
    assert run.returncode == 0 and ">>> Done" in run.stdout, run.stdout[-3000:]
    assert holds(module, "APPS", (build / "images/APPS.bin").read_bytes())
    for part in ("SBL", "TZ", "RPM"):
        assert holds(module, part, (build / f"installer/package/{part}.bin").read_bytes()), part
    results = [path.read_text(errors="replace") for path in work.glob("*_????????_????.log")]
    assert any(result.startswith("PASS,0") for result in results), sorted(os.listdir(work))
    module.wait_until_booted()
    assert identity(module) == before


@pytest.mark.windows
def test_the_windows_program_names_what_is_no_serial_port(new_module, tmp_path):
    """COM ports that link to a device that is no terminal, a file or a folder, and NUL, end the
    command at once; the one that links to the module's port is still the module's."""
    module = new_module().start().wait_until_booted()
    prefix, plain = tmp_path / "wine", tmp_path / "plain.txt"
    plain.write_text("")
    subprocess.run([WINE, prefix, "start"], check=True, timeout=2 * PATIENCE)
    try:
        links = {"com9": module.port("diag"), "com8": "/dev/null", "com7": plain, "com6": tmp_path}
        for name, target in links.items():
            (prefix / "dosdevices" / name).symlink_to(target)

        def status(port):
            return subprocess.run([WINE, prefix, "run", WINDOWS_PROGRAM, "status", f"port={port}"],
                                  cwd=tmp_path, stdin=subprocess.DEVNULL, capture_output=True,
                                  text=True, errors="replace", timeout=2 * PATIENCE)
        for port in ("COM8", "COM7", "COM6", "NUL"):
            run = status(port)
            assert run.returncode != 0 and f"port={port}: it is not a serial port" in run.stdout, \
                (port, run.stdout[-2000:])
        run = status("COM9")
        assert run.returncode == 0 and "modem found on port COM9" in run.stdout, run.stdout[-2000:]
    finally:
        subprocess.run([WINE, prefix, "stop"], check=True)


def test_a_reset_leaves_its_answer_to_the_host_before_the_port_goes(module):
    boots = module.boots
    port = os.open(module.port("diag"), os.O_RDWR | os.O_NOCTTY)
    try:
        os.write(port, RESET_REQUEST)
        wait_until(lambda: "diag: reset" in module.trace(), "the reset")
        assert os.read(port, len(RESET_REQUEST)) == RESET_REQUEST
    finally:
        os.close(port)
    module.wait_for_restart(boots)


@pytest.mark.parametrize("fault", ["silent", "vanished"])
def test_a_lost_module_ends_the_installation_with_its_code(new_module, installer, fault):
    installer.pack()
    module = calibrated(started(new_module).wait_until_booted())
    imei = bytes.fromhex(identity(module)[0])
    if fault == "silent":
        module.control("power cut")
        outcome = installer.run(module, "wzk", "timeout=3000")
    else:
        module.control(f"fault stall {STALLING_BLOCK}")
        process = installer.start(module, "wzk", "timeout=3000")
        stalled(module, process)
        module.stop()
        outcome = Outcome(process.wait(timeout=2 * PATIENCE), process.stdout.read())
    assert outcome.status != 0 and outcome.code != 0, outcome
    assert installer.result().startswith("FAIL,")
    if fault == "vanished":
        assert next(installer.work.glob("*_imei_backup.bin")).read_bytes() == imei


def test_a_regeneration_keeps_only_the_default_items_and_makes_a_cefs_backup(new_module,
                                                                              installer):
    installer.pack()
    module = calibrated(started(new_module).wait_until_booted())
    module.control("nv 400 0304")  # In the defaults table, unlike the calibration item.
    imei = module.control("nv 550")

    outcome = installer.run(module, "wzk", "force_cefs_regen")

    assert outcome.done, outcome
    assert outcome.output.count(">>> upload programmer completed") == 2
    module.wait_until_booted()
    assert sorted(path.name for path in (module.folder / "modem/nv").iterdir()) == \
        ["400.bin", "550.bin"]
    assert (module.control("nv 400"), module.control("nv 550")) == ("0304", imei)
    assert bytes.fromhex(imei) in (module.folder / "modem/cefs.cnv").read_bytes()


def test_refused_blocks_and_split_answers_still_give_exact_flash(new_module, installer, tmp_path):
    (tmp_path / "image").write_bytes(flash_image(ESCAPES))
    installer.pack("--image", "0:ACDB=../image")
    module = started(new_module).wait_until_booted()
    module.control("fault download 5 3")

    outcome = installer.run(module, "wzk")

    assert outcome.done, outcome
    assert all(f"programmer: block {n} refused" in module.trace() for n in (5, 6, 7))
    assert holds(module, "APPS", (installer.folder / "APPS.bin").read_bytes())
    assert holds(module, "ACDB", flash_image(ESCAPES))
