"""The packer, and the installer as a process: its own file, exit status, ports and log."""

import os
import pty
import select
import subprocess
import sys
import tty
from pathlib import Path

import pytest

PACKER = Path(__file__).resolve().parents[2] / "tools/make_installer.py"
NAME = "RK520C1_WW_30.00.703_RK520-M2M_WZK_V1"


@pytest.fixture
def pack(build, tmp_path):
    (tmp_path / "data").write_bytes(b"\x7d\x7e!")

    def make(*options):
        command = [sys.executable, PACKER, build / "bin/WZK", NAME, "--strip", "strip", *options]
        return subprocess.run(command, cwd=tmp_path, capture_output=True, text=True)

    return make


def start(folder, *words, **variables):
    """Through PATH, so that the program's name does not lead to its file."""
    work = folder / "work"
    work.mkdir(exist_ok=True)
    environment = os.environ | {"PATH": str(folder), "RK_CLOCK_SPEED": "100"} | variables
    return subprocess.Popen([NAME, *words], cwd=work, env=environment, text=True,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)


def run(folder, *words, **variables):
    process = start(folder, *words, **variables)
    output = process.communicate(timeout=120)[0]
    return process.returncode, output


@pytest.mark.parametrize("version", ["1", "2"])
def test_the_program_reads_what_the_packer_appended(pack, tmp_path, version):
    (tmp_path / "items").write_text("550, 1  # calibration\n")
    pack("--toc-version", version, "--image", "0:APPS=data", "--bundle", "EMPTY", "--erase-apps",
         "/old", "--programmer", "data", "--defaults", "m2m=items").check_returncode()

    status, output = run(tmp_path, "dump_toc")
    rows = [line.split(" - ") for line in output.splitlines() if line.startswith("[")]
    assert status == 0
    assert [row[3] for row in rows] == ["DE_WZK", "DE_MARKER", "DE_ITEM", "DE_CNV_CSTM",
                                        "DE_FS_FILE", "DE_RAMLOADER", "DE_BCK_LST", "DE_LIST"]
    assert rows[4][2] == "size: 0xFFFFFFFF"
    offset = int(rows[5][1].removeprefix("offset: "), 16)
    assert (tmp_path / NAME).read_bytes()[offset:].startswith(b"\x7d\x7e!1\n550\n")


@pytest.mark.parametrize("options", [
    ["--image", "0:SIXTEEN_LETTER=data"],
    ["--bundle", "n" * 32 + "=data"],
    ["--defaults", "m2m=/dev/null"],
    ["--apps-file", "/a=/dev/null"],
])
def test_the_packer_refuses_what_could_not_be_installed(pack, tmp_path, options):
    assert pack(*options).returncode == 1
    assert not (tmp_path / NAME).exists()


def test_a_code_whose_low_byte_is_zero_still_fails(pack, tmp_path):
    pack().check_returncode()
    with open(tmp_path / NAME, "ab") as program:
        program.write(b"\0")
    status, output = run(tmp_path, "wzk", "emergency=1")
    assert status == 1 and ">>> ERROR (0x00050200)" in output


def test_ports_are_found_in_a_list_and_the_code_is_not_logged(pack, tmp_path):
    pack().check_returncode()
    module, port = pty.openpty()
    tty.setraw(port)
    (tmp_path / "diag").symlink_to(os.ttyname(port))
    (tmp_path / "list").write_text(
        "gone\tVarlo USB Diagnostics\ndata\tVarlo USB Modem\ndiag\tVarlo USB Diagnostics\n")
    ports = {"RK_PORT_LIST": str(tmp_path / "list")}
    assert run(tmp_path, "discover_ports", **ports)[1].endswith(
        f"[0] SPDRP_DEVICEDESC: [Varlo USB Modem] --> Port: {tmp_path}/data\n"
        "[1] SPDRP_DEVICEDESC: [Varlo USB Diagnostics]\n")

    # A module that is offline, and refuses the code by sending the request back.
    answers = {0x00: b"\0Dec 29 202609:00:00", 0x4B: b"\x4b\x0f" + bytes(6) + b"\4\0\0\0"}
    received = b""
    process = start(tmp_path, "get_imei", "imei", "debug=4", WZK_SPC="135790", **ports)
    while process.poll() is None:
        if select.select([module], [], [], 0.05)[0]:
            request = os.read(module, 1024)
            received += request
            os.write(module, answers.get(request[0], b"\x13" + request[:-1]) + b"ck\x7e")
    output = process.communicate()[0]
    os.close(module)
    os.close(port)

    log = (tmp_path / "work/dbgLog.txt").read_text()
    assert process.returncode == 256 - 3 and "error checking SPC!" in log
    assert "-> K<0F><00><00>" in log
    assert b"A135790" in received and "135790" not in log + output
