"""The host ports: which exist, how they are set, and what they survive."""

import os
import pty
import random
import re
import subprocess
import sys
import time
from pathlib import Path

import pytest
import serial

from at_port import AtPort
from virtual_module import rk520_command
from waiting import PATIENCE, wait_until

TERMINAL = Path(__file__).resolve().parents[2] / "tools/terminal.py"
SETTINGS = "nv/item_files/varlo"
AT_PORTS = ("tty0", "usb0", "usb1")


def boot_with(module, name: str, content: bytes):
    (module.efs / SETTINGS).mkdir(parents=True, exist_ok=True)
    (module.efs / SETTINGS / name).write_bytes(content)
    return module.start().wait_until_booted()


@pytest.mark.parametrize("stored, repaired, served", [
    (b"\x03\x00", b"\x03\x03", {"tty0", "tty1", "usb0"}),
    (b"\x08\x08", b"\x08\x08", {"usb0", "usb1"}),
    (b"\x0d\x00", b"\x0d\x0d", {"tty0", "usb0"}),
    (b"\x05\x05", b"\x05\x05", {"tty0", "usb0", "usb1"}),
    (b"", b"\x00\x00", {"tty0", "usb0", "usb1"}),
])
def test_the_variant_decides_which_ports_answer(new_module, stored, repaired, served):
    module = boot_with(new_module(), "portcfg", stored)
    assert (module.efs / SETTINGS / "portcfg").read_bytes() == repaired
    silent = {"tty0", "tty1", "usb0", "usb1"} - served
    for name in silent:
        module.at(name).write("AT\r")
    for name in served:
        assert module.at(name).ok("AT+IFC?") == ["+IFC: 0,0"]
        assert module.at(name).ok("AT+CGSN")
    assert all(module.at(name).take_pending() == b"" for name in silent)


@pytest.mark.parametrize("stored, repaired, rate", [
    ("0200 1100 1100 0b00 1100", "0300 1100 1100 0b00 1100", 9600),
    ("0000 1200 0b00 0b00 0b00", "0000 1100 1100 1100 1100", 115200),
])
def test_the_uart_starts_at_its_stored_rate(new_module, stored, repaired, rate):
    module = boot_with(new_module(), "iprcfg", bytes.fromhex(stored))
    assert f"rate={rate} " in module.control("uart 0")
    assert (module.efs / SETTINGS / "iprcfg").read_bytes() == bytes.fromhex(repaired)


def test_commands_set_the_uart(module, at):
    at.ok("AT&K3")
    at.ok("AT+IPR=57600")
    wait_until(lambda: "rate=57600 flow=1" in module.control("uart 0"))
    assert "rate=57600 flow=0" in module.power_cycle().control("uart 0")


def test_line_changes_of_the_uart_alone_reach_the_modem(module):
    for device, level in [(0, 1), (0, 0), (0, 1)]:
        module.control(f"bridge line {device} {level}")
        assert module.control(f"at line {device}") == str(level)
    before = module.control("at line 1")
    for level in (0, 1):
        module.control(f"bridge line 1 {level}")
        assert module.control("at line 1") == before


def test_a_service_cookie_keeps_the_bridge_closed(new_module):
    module = new_module().start("--off")
    for cookie, bridged in [("0406241931", False), ("0406241932", True)]:
        module.control(f"at-boot cookie {cookie}")
        module.control("power cycle")
        module.advance(3)
        assert ("device=257" in module.control("bridge 0")) == bridged


def test_the_usb_identity(module):
    assert module.control("usb").endswith("class=0 packet=512 Varlo/Varlo RK520/Varlo Configuration")
    assert "/Gobi CDMA Tech/" in module.control("usb platform-name")


def test_pyserial_works_as_on_hardware(module):
    for name in AT_PORTS:
        with serial.Serial(str(module.port(name)), 115200, timeout=PATIENCE) as port:
            for character in b"at+ifc?\r":
                port.write(bytes([character]))
            assert port.read_until(b"OK\r\n") == b"at+ifc?\r\r\n+IFC: 0,0\r\n\r\nOK\r\n"


def heap_in_use(module) -> int:
    return int(module.control("heap"))


def test_bad_input_leaves_every_port_answering_and_the_heap_at_its_level(module):
    for name in AT_PORTS:
        module.at(name).ok("AT+IFC?;+CGSN")
    level = heap_in_use(module)

    # Without "T" noise cannot happen to be a command that changes a setting.
    noise = random.Random(1).randbytes(200_000).translate(None, b"Tt/")
    for name in AT_PORTS:
        port = module.at(name)
        port.write(noise)
        port.synchronise()
        for line in ["AT#M2MDEL=" + "x" * 9000, "AT+" + "Y" * 9000, 'AT#M2MREAD="open', 'AT+NONE="a,b',
                     "AT#M2MLIST=" + "," * 40, "AT\xff\x00\xfe"]:
            assert port.command(line).result == "ERROR", line[:20]
    for name in AT_PORTS:
        assert module.at(name).ok("AT+IFC?") == ["+IFC: 0,0"]
    wait_until(lambda: heap_in_use(module) == level, "the heap's level")


# Real seconds within which another port answers while one host does not read. Waiting out a deaf
# host, as the firmware once did, took 5 s.
PROMPT_ANSWER = 2.5


def timed_ok(port: AtPort, line: str) -> float:
    started = time.monotonic()
    port.ok(line)
    return time.monotonic() - started


def fill_mod(module, count=1500):
    for index in range(count):
        (module.efs / "mod" / f"{index:04}{'n' * 100}").touch()


@pytest.mark.parametrize("name, leaves", [("tty0", True), ("usb0", True), ("usb1", False)])
def test_a_host_that_stops_reading_holds_up_no_other_port(module, name, leaves):
    fill_mod(module)
    others = [module.at(other) for other in AT_PORTS if other != name]
    for other in others:
        other.ok("AT+IFC?;+CGSN")
    level = heap_in_use(module)

    deaf = AtPort(module.port(name))
    deaf.write("AT#M2MLIST\r")
    deaf.read_until("0001n")
    if leaves:
        deaf.close()
    for other in others:
        # The same commands run on the same task as the listing that waits for the deaf host.
        assert timed_ok(other, "AT#M2MLIST=?") < PROMPT_ANSWER
        assert timed_ok(other, "AT+IFC?") < PROMPT_ANSWER
    deaf.close()
    module.at(name).synchronise().ok("AT+CGSN")
    wait_until(lambda: heap_in_use(module) == level, "the heap's level")


def test_a_flood_of_answers_that_nobody_reads_holds_up_no_other_port(module):
    deaf = os.open(module.port("usb1"), os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        # Once the channel drops even the echo, the line after it finds no room for its answer.
        def flooded():
            os.write(deaf, b"AT+IFC=?\r")
            return "HW_ASC_Tx: dropping" in module.boot_trace()
        wait_until(flooded, "a full port")
        os.write(deaf, b"AT+IFC=?\r")
        assert timed_ok(module.at("tty0"), "AT+IFC?") < PROMPT_ANSWER
    finally:
        os.close(deaf)
    module.at("usb1").synchronise().ok("AT+IFC?")


def read_slowly(port: int, end: bytes, piece: int, pause: float) -> bytes:
    """Takes at most `piece` bytes each `pause` seconds until `end`, or until the module sends
    nothing for long enough to show that it has given up."""
    received = b""
    last_byte = time.monotonic()
    while not received.endswith(end):
        lines = received.count(b"\n")
        assert time.monotonic() - last_byte < 10, f"{lines} lines and no result"
        time.sleep(pause)
        try:
            taken = os.read(port, piece)
        except BlockingIOError:
            continue
        received += taken
        last_byte = time.monotonic()
    return received


def text_file(module, lines: int) -> list[str]:
    texts = [f"{index:05} " + "line of a file that a slow host reads" for index in range(lines)]
    (module.efs / "slow.txt").write_text("".join(text + "\n" for text in texts))
    return texts


def many_files(module, count: int) -> list[str]:
    (module.efs / "many").mkdir()
    names = [f"{index:04}{'n' * 100}" for index in range(count)]
    for name in names:
        (module.efs / "many" / name).touch()
    return [f'#M2MLIST: "{name}",0' for name in names]


# A reader at 9600 bit/s, and one that takes what there is twice a second, each far slower than the
# module writes: both answers are longer than the port, its ring and the pty hold.
@pytest.mark.parametrize("name, line, expected, piece, pause", [
    ("tty0", "AT#M2MREAD=/slow.txt", lambda module: text_file(module, 600), 96, 0.1),
    ("usb0", "AT#M2MREAD=/slow.txt", lambda module: text_file(module, 600), 96, 0.1),
    ("usb0", "AT#M2MLIST=/many", lambda module: many_files(module, 300), 65536, 0.5),
    ("tty0", "AT#M2MLIST=/many", lambda module: many_files(module, 300), 65536, 0.5),
])
def test_a_host_that_reads_slowly_gets_every_byte_and_the_result(module, name, line, expected, piece, pause):
    lines = expected(module)
    port = os.open(module.port(name), os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        os.write(port, f"{line}\r".encode())
        answer = read_slowly(port, b"\r\nOK\r\n", piece, pause).decode()
    finally:
        os.close(port)
    received = [text for text in re.split(r"[\r\n]+", answer) if text]
    wanted = set(lines)
    assert sorted(text for text in received if text in wanted) == sorted(lines)
    assert received[-1] == "OK"
    module.at(name).synchronise().ok("AT+CGSN")


def terminal_command(build, tmp_path):
    return [sys.executable, TERMINAL, *rk520_command(build), "--dir", tmp_path / "module", "--speed", "10"]


def test_the_terminal_runs_a_script(build, tmp_path):
    run = subprocess.run(terminal_command(build, tmp_path), input=b"AT#TID\n\nAT+NONE\nAT#M2MLIST=?\n",
                         capture_output=True, timeout=2 * PATIENCE, check=True)
    tid, *results = run.stdout.decode().splitlines()
    assert tid.startswith("#TID: ") and results == ["OK", "ERROR", "OK"]
    assert str(tmp_path / "module/ports/usb0") in run.stderr.decode()
    assert not (tmp_path / "module/ports/tty0").is_symlink()


def test_the_terminal_passes_keys_until_ctrl_c(build, tmp_path):
    user, device = pty.openpty()
    with subprocess.Popen(terminal_command(build, tmp_path), stdin=device, stdout=device, stderr=device) as run:
        try:
            screen = AtPort(user)
            screen.read_until("Ctrl-C")
            assert screen.ok("AT+IFX\x7fC?")[-1] == "+IFC: 0,0"
            screen.write(b"\x03")
            assert run.wait(PATIENCE) == 0
        finally:
            run.terminate()
    os.close(device)
    screen.close()


def read_in_paces(port: int, paces) -> list[str]:
    """Reads at each (seconds, bytes, pause) in turn, until a final result ends the answer."""
    received = b""
    for seconds, piece, pause in paces:
        until = time.monotonic() + seconds
        while time.monotonic() < until and not re.search(rb"\r\n(OK|ERROR)\r\n$", received):
            time.sleep(pause)
            try:
                received += os.read(port, piece)
            except BlockingIOError:
                pass
    return [text for text in re.split(r"[\r\n]+", received.decode()) if text]


# A reader slower than a piece of the port per second, and one that pauses for longer than the port
# is waited for, are both given up once all that the port holds is waiting for them. Each still gets
# the final result, once it reads again: ERROR, since the answer is not whole.
@pytest.mark.parametrize("name, paces", [
    ("tty0", [(6, 1, 0.05)]),
    ("usb0", [(6, 1, 0.05)]),
    ("usb1", [(0.5, 4096, 0.05), (3, 1, 3)]),
])
def test_a_host_that_was_given_up_learns_how_its_command_ended(module, name, paces):
    names = many_files(module, 600)
    port = os.open(module.port(name), os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        os.write(port, b"AT#M2MLIST=/many\r")
        received = read_in_paces(port, [*paces, (PATIENCE, 65536, 0.05)])
    finally:
        os.close(port)
    whole = set(names) <= set(received)
    assert received[-1] == ("OK" if whole else "ERROR")
    module.at(name).synchronise().ok("AT+CGSN")


# A host that reads a byte each 10 ms takes longer than a second for a piece of the port; every
# byte that it takes shows that it reads.
@pytest.mark.parametrize("name", ["tty0", "usb0"])
def test_a_host_that_reads_a_byte_each_10_ms_gets_every_byte(module, name):
    names = many_files(module, 600)
    port = os.open(module.port(name), os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        os.write(port, b"AT#M2MLIST=/many\r")
        received = read_in_paces(port, [(6, 1, 0.01), (PATIENCE, 65536, 0.05)])
    finally:
        os.close(port)
    assert set(names) <= set(received) and received[-1] == "OK"
