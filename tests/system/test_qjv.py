"""The maintenance protocol on the diagnostic port and on the service UART, checked from the host
with the installer and the module's folder."""

import os
import re
import select
import struct
import tty

import pytest

from installer_run import SPEED, Installer
from waiting import PATIENCE, wait_until

OK = 0xA0
TA_NO_SKU_FW, TA_SKU_FW, TA_CST_TEST, TA_CST_DEL = 0x4130, 0x4131, 0x4132, 0x4133
TA_AFS_ON, TA_DELETE_TREE, TA_MAKE_FOLDER, TA_CREATE_FILE, TA_AFS_END = (
    0x4330, 0x4331, 0x4332, 0x4333, 0x4334)
COOKIE = "04062419"
FILE = bytes((index * 7 + 3) & 0xFF for index in range(1001))  # Odd, and three frames long.
FRAME_WORDS = 200
CNV_FRAME_WORDS = 40  # The module's few NV items make a short CNV file.


class RawPort:
    """One end of a pty, byte for byte."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)

    def write(self, data: bytes):
        os.write(self.fd, data)

    def read(self, count: int) -> bytes:
        data = b""
        while len(data) < count:
            ready, _, _ = select.select([self.fd], [], [], PATIENCE)
            assert ready, f"waited for {count} bytes, got {data!r}"
            data += os.read(self.fd, count - len(data))
        return data

    def read_frame(self) -> bytes:
        """Up to and including the flag that ends a DIAG frame."""
        data = b""
        while not data.endswith(b"\x7e"):
            data += self.read(1)
        return data

    def pending(self) -> bytes:
        data = b""
        while select.select([self.fd], [], [], 0)[0]:
            data += os.read(self.fd, 4096)
        return data

    def close(self):
        os.close(self.fd)


def ta(sub: int, length=2) -> bytes:
    return struct.pack("<HHH", 0x4154, length, sub)


def first_frame(target: int, data: bytes, frame_words=FRAME_WORDS) -> bytes:
    return struct.pack("<HIIH", 1, target, (len(data) + 1) // 2, frame_words)


def word_sum(data: bytes) -> int:
    padded = data + b"\0" * (len(data) % 2)
    return sum(struct.unpack(f"<{len(padded) // 2}H", padded)) & 0xFFFFFFFF


def transfer_frames(target: int, data: bytes, frame_words=FRAME_WORDS) -> list:
    """A first frame and continuations of frame_words words each, then the checksum."""
    padded = data + b"\0" * (len(data) % 2)
    first = frame_words * 2 - 12
    head = first_frame(target, data, frame_words)
    if len(padded) <= first:
        frames = [head + padded]
    else:
        rest = padded[first:]
        frames = [head + padded[:first]]
        frames += [rest[at:at + frame_words * 2] for at in range(0, len(rest), frame_words * 2)]
    return frames + [struct.pack("<I", word_sum(data))]


def x25(data: bytes) -> int:
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = crc >> 1 ^ (0x8408 if crc & 1 else 0)
    return crc ^ 0xFFFF


def diag_frame(payload: bytes) -> bytes:
    raw = payload + struct.pack("<H", x25(payload))
    escaped = raw.replace(b"\x7d", b"\x7d\x5d").replace(b"\x7e", b"\x7d\x5e")
    return b"\x7e" + escaped + b"\x7e"


class Host:
    """The maintenance tool: one frame, then one reply byte."""

    def __init__(self, module, port: RawPort):
        self.module = module
        self.port = port

    def ask(self, frame: bytes) -> int:
        self.port.write(frame)
        return self.port.read(1)[0]

    def tell(self, text: bytes, collected: int):
        """Path text has no reply: waits until the module has it all. The same path told twice
        traces the same line, so only lines after this one count."""
        line = f"path now {collected} bytes\n"
        before = self.module.boot_trace().count(line)
        self.port.write(text)
        wait_until(lambda: self.module.boot_trace().count(line) > before, f"the trace {line!r}")

    def ask_in_pieces(self, frame: bytes, cut: int) -> int:
        """As a port may hand a frame over: in two reads. Nothing is answered before the second."""
        before = bytes_in(self.module)
        self.port.write(frame[:cut])
        wait_until(lambda: bytes_in(self.module) == before + cut, "the first piece")
        assert self.port.pending() == b""
        return self.ask(frame[cut:])

    def transfer(self, target: int, data: bytes, frame_words=FRAME_WORDS) -> list:
        return [self.ask(frame) for frame in transfer_frames(target, data, frame_words)]

    def write_file(self, path: bytes, data: bytes):
        self.tell(path, len(path))
        assert self.ask(ta(TA_CREATE_FILE)) == OK
        assert self.transfer(0x20 | len(data) % 2, data) == [OK] * len(transfer_frames(0x20, data))


@pytest.fixture
def rig(build, tmp_path, new_module):
    installer = Installer(build, tmp_path / "installer").pack()
    module = new_module().start(speed=SPEED).wait_until_booted()
    return installer, module


def wzk(rig, *words) -> str:
    installer, module = rig
    outcome = installer.run(module, *words, "timeout=20000")
    assert outcome.status == 0 and outcome.code == 0, outcome
    return outcome.output


def prepare_modem(rig, switch: int) -> bytes:
    """A CEFS backup, a variant switch and a valid CNV file, as a factory module has them."""
    installer, module = rig
    wzk(rig, "cefs_backup")
    wzk(rig, "set_fw_switch", str(switch))
    wzk(rig, "cnv_backup", "saved.bin")
    return (installer.work / "saved.bin").read_bytes()


def enter_on_diag(module) -> Host:
    port = RawPort(module.port("diag"))
    for count in range(1, 12):
        port.write(b"\x55")
        module.wait_for_trace(f"entry byte {count}\n")
    assert port.read(1)[0] == OK
    return Host(module, port)


def restart_from(host: Host):
    module = host.module
    boots = module.boots
    assert host.ask(struct.pack("<H", 4)) == OK
    host.port.close()
    module.wait_for_restart(boots)


def write_everything(host: Host, cnv: bytes, keep_switch: bool):
    assert host.ask(ta(TA_SKU_FW if keep_switch else TA_NO_SKU_FW)) == OK
    frames = transfer_frames(16, cnv, CNV_FRAME_WORDS)
    assert len(frames) > 2
    assert host.transfer(16, cnv, CNV_FRAME_WORDS) == [OK] * len(frames)
    assert host.ask(ta(TA_AFS_ON)) == OK
    host.tell(b"/qjv", len(b"/qjv"))
    assert host.ask(ta(TA_MAKE_FOLDER)) == OK
    host.write_file(b"/qjv/odd.bin", FILE)
    assert host.ask(ta(TA_AFS_END)) == OK


def test_diag_port_writes_a_file_and_a_slot_and_keeps_the_switch(rig):
    installer, module = rig
    cnv = prepare_modem(rig, 2)
    module.power_cycle()
    host = enter_on_diag(module)
    write_everything(host, cnv, keep_switch=True)
    assert (module.folder / "modem/cust0.cnv").read_bytes() == cnv
    restart_from(host)
    assert "#FWSWITCH: 2,1" in wzk(rig, "get_fw_switch")
    wzk(rig, "read_file", "/qjv/odd.bin", "back.bin")
    assert (installer.work / "back.bin").read_bytes() == FILE
    # The protocol's modes are the module's own business, not the host's.
    assert os.access(module.efs / "qjv/odd.bin", os.W_OK)
    assert os.access(module.efs / "qjv", os.W_OK | os.X_OK)


def test_no_sku_fw_rebuilds_with_variant_0_and_cst_del_removes_the_staging_file(rig):
    installer, module = rig
    prepare_modem(rig, 3)
    module.power_cycle()
    staging = module.folder / "modem/efs/GIAX"
    staging.write_bytes(b"left over")
    host = enter_on_diag(module)
    assert host.ask(ta(TA_NO_SKU_FW)) == OK
    assert host.ask(ta(TA_CST_DEL)) == OK
    assert not staging.exists()
    assert host.ask(ta(TA_CST_DEL)) == OK  # Already gone.
    module.wait_for_trace("CNV_NOT_EXIST")
    restart_from(host)
    assert "#FWSWITCH: 0,1" in wzk(rig, "get_fw_switch")
    assert "Ver: 30.00.703" in wzk(rig, "version")


def test_a_valid_request_before_the_burst_keeps_the_port_for_diag(module):
    port = RawPort(module.port("diag"))
    version = diag_frame(b"\x00")
    for count in range(1, 11):
        port.write(b"\x55")
        module.wait_for_trace(f"entry byte {count}\n")
    port.write(version)
    reply = port.read_frame()
    assert reply.startswith(b"\x00")
    for count in range(1, 12):
        port.write(b"\x55")
    port.write(version)
    assert port.read_frame() == reply
    assert port.pending() == b""
    port.close()


def test_refusals_change_no_file(rig):
    installer, module = rig
    cnv = prepare_modem(rig, 1)
    module.power_cycle()
    slots = sorted((module.folder / "modem").glob("cust*.cnv"))
    before = {slot: slot.read_bytes() for slot in slots}
    host = enter_on_diag(module)
    assert host.ask(struct.pack("<H", 9)) == 186
    assert host.ask(ta(0x4199)) == 187
    assert host.ask(ta(TA_SKU_FW, length=3)) == 188
    assert host.ask_in_pieces(ta(TA_SKU_FW, length=3), 4) == 188
    assert host.ask(struct.pack("<H", 4)) == 198
    assert host.ask(transfer_frames(21, cnv)[0]) == 190
    assert host.ask_in_pieces(transfer_frames(21, cnv)[0], 12) == 190
    assert host.ask(transfer_frames(16, cnv)[0]) == 193
    assert not (module.folder / "modem/efs/GIAX").exists()
    assert {slot: slot.read_bytes() for slot in slots} == before
    assert not (module.folder / "modem/cust0.cnv").exists()


def test_a_wrong_cnv_checksum_leaves_the_slot(rig):
    installer, module = rig
    cnv = prepare_modem(rig, 1)
    slot = module.folder / "modem/cust0.cnv"
    slot.write_bytes(b"as it was")
    module.power_cycle()
    host = enter_on_diag(module)
    assert host.ask(ta(TA_SKU_FW)) == OK
    *frames, checksum = transfer_frames(16, cnv)
    assert [host.ask(frame) for frame in frames] == [OK] * len(frames)
    assert host.ask(struct.pack("<I", word_sum(cnv) + 1)) == 189
    assert slot.read_bytes() == b"as it was"


def bytes_in(module) -> int:
    """What the protocol has taken from the diagnostic port since the power-on."""
    return sum(int(count) for count in re.findall(r" (\d+) bytes in\n", module.boot_trace()))


def test_a_wrong_file_checksum_stops_the_parser_and_keeps_what_was_written(module):
    host = enter_on_diag(module)
    assert host.ask(ta(TA_AFS_ON)) == OK
    host.tell(b"/cut.bin", len(b"/cut.bin"))
    assert host.ask(ta(TA_CREATE_FILE)) == OK
    *frames, checksum = transfer_frames(0x21, FILE)
    assert [host.ask(frame) for frame in frames] == [OK] * len(frames)
    assert host.ask(struct.pack("<I", word_sum(FILE) ^ 1)) == 183
    assert (module.efs / "cut.bin").read_bytes() == FILE
    # The failed parser ignores every frame: the one after it shows that none was answered. A
    # frame may come in several reads, so the bytes are counted, not the reads.
    replies = module.boot_trace().count(" reply ")
    for frame in (ta(TA_AFS_END), b"\x04\x00"):
        before = bytes_in(module)
        host.port.write(frame)
        wait_until(lambda: bytes_in(module) == before + len(frame), f"the frame {frame!r}")
    assert module.boot_trace().count(" reply ") == replies
    assert host.port.pending() == b""


def test_host_paths_stay_in_the_file_system(module):
    outside = module.folder / "outside"
    outside.mkdir()
    (outside / "keep").write_bytes(b"keep")
    host = enter_on_diag(module)
    assert host.ask(ta(TA_AFS_ON)) == OK
    for path in (b"/../outside", b"/x/../../outside/keep"):
        host.tell(path, len(path))
        assert host.ask(ta(TA_DELETE_TREE)) == 183
        host.tell(path, len(path))
        assert host.ask(ta(TA_CREATE_FILE)) == 183
    assert (outside / "keep").read_bytes() == b"keep"
    host.tell(b"/gone", 5)
    assert host.ask(ta(TA_DELETE_TREE)) == OK  # Absent: nothing to do.
    (module.efs / "tree/inner").mkdir(parents=True)
    host.tell(b"/tree", 5)
    assert host.ask(ta(TA_DELETE_TREE)) == OK
    assert not (module.efs / "tree").exists()
    oversized = first_frame(0x20, bytes(1000), frame_words=300) + bytes(588)
    host.tell(b"/big.bin", 8)
    assert host.ask(ta(TA_CREATE_FILE)) == OK
    assert host.ask(oversized) == 183


def enter_on_uart(module, mode: str):
    # A UART drops what it sends while nothing listens.
    log = Log(module.port("tty1"))
    uart = RawPort(module.port("tty0"))
    module.control(f"at-boot cookie {COOKIE}{mode}")
    module.control("power cycle")
    assert log.read(8) == b"QJVlog\n\r"
    module.wait_for_trace("service UART ready")
    for count, byte in enumerate(b"\x55\x41\x55\x55", 1):
        uart.write(bytes([byte]))
        module.wait_for_trace(f"service byte {count}\n")
    assert uart.read(1)[0] == OK
    return Host(module, uart), log


class Log(RawPort):
    """The status log: records of 14 characters, then LF CR."""

    def __init__(self, path):
        super().__init__(path)
        self.records = b""

    def texts(self) -> list:
        self.records += self.pending()
        return [self.records[at:at + 14].rstrip(b"\0").decode()
                for at in range(0, len(self.records) - 15, 16)]

    def wait_for(self, *beginnings):
        def logged():
            texts = self.texts()
            return all(any(text.startswith(start) for text in texts) for start in beginnings)
        wait_until(logged, f"the log texts {beginnings}")


def test_service_uart_writes_a_file_and_a_slot_and_logs_on_tty1(rig):
    installer, module = rig
    cnv = prepare_modem(rig, 2)
    host, log = enter_on_uart(module, "20")
    diag = RawPort(module.port("diag"))
    diag.write(diag_frame(b"\x00"))
    assert host.ask(first_frame(16, bytes(1000), frame_words=300) + bytes(588)) == 186
    # A header alone, whose words per frame leave no room for data, is a frame all the same.
    assert host.ask(first_frame(16, bytes(200), frame_words=6)) == 186
    write_everything(host, cnv, keep_switch=True)
    assert (module.folder / "modem/cust0.cnv").read_bytes() == cnv
    log.wait_for("SKU_FW", "CEFS_OK", "G_FWSWTCH: 2_1", "MDM_OFFLINE", "CNV_SAVED", "AFS_CRC_OK")
    module.advance(20)
    assert "M2M Main started" not in module.boot_trace()
    assert diag.pending() == b""
    diag.close()
    restart_from(host)
    assert "#FWSWITCH: 2,1" in wzk(rig, "get_fw_switch")
    wzk(rig, "read_file", "/qjv/odd.bin", "back.bin")
    assert (installer.work / "back.bin").read_bytes() == FILE


SMALL_CNV = b"CNV!"  # The modem refuses it before it could tell.
PROGRAM = transfer_frames(16, SMALL_CNV)


@pytest.mark.parametrize("refused, commands, codes, text", [
    ("803706", [ta(TA_SKU_FW)], [185], "GET_CEFS_ERR"),
    ("803704", [ta(TA_SKU_FW)], [204], "G_FWSWTCH_ERR"),
    ("4b1302", [ta(TA_SKU_FW), PROGRAM[0]], [OK, 194], "BAD_CMD "),
    ("4b1305", [ta(TA_SKU_FW), PROGRAM[0]], [OK, 195], "BAD_CMD "),
    ("4b1303", [ta(TA_SKU_FW), PROGRAM[0], struct.pack("<I", 1)], [OK, OK, 196], "BAD_CMD "),
    ("4b1303", [ta(TA_SKU_FW), *PROGRAM], [OK, OK, 196], "CNV_CL&SV_ERR"),
    ("80370b", [ta(TA_SKU_FW), *PROGRAM], [OK, OK, 197], "MDM_BAD_CMD"),
    ("4b1308", [ta(TA_CST_TEST), ta(TA_CST_DEL)], [OK, 199], "CNV_UNLNK_ERR"),
    ("80370c", [ta(TA_NO_SKU_FW), struct.pack("<H", 4)], [OK, 200], "EFS_RBLD_ERR"),
])
def test_service_uart_answers_modem_errors(new_module, refused, commands, codes, text):
    module = new_module()
    (module.folder / "modem").mkdir()
    (module.folder / "modem/cefs.cnv").write_bytes(b"backed up")
    module.start().wait_until_booted()
    host, log = enter_on_uart(module, "20")
    module.control(f"fault diag-modem {refused}")
    assert [host.ask(command) for command in commands] == codes
    log.wait_for(text)
    assert module.state == "on"


def test_fast_service_uart_starts_after_a_quiet_time(module):
    log = Log(module.port("tty1"))
    uart = RawPort(module.port("tty0"))
    module.control(f"at-boot cookie {COOKIE}31")
    module.control("power cycle")
    assert log.read(8) == b"QJVlog\n\r"
    module.wait_for_trace("service UART ready")
    assert "rate=230400" in module.control("uart 0")
    module.advance(11)
    assert uart.read(1)[0] == OK
    assert Host(module, uart).ask(ta(TA_CST_TEST)) == OK
    log.wait_for("CMD_CST_TEST")


def test_a_cookie_of_another_mode_boots_normally(module):
    module.control(f"at-boot cookie {COOKIE}11")
    module.power_cycle()
    assert "service mode" not in module.boot_trace()


def test_diag_port_service_mode_logs_on_tty1(module):
    log = Log(module.port("tty1"))
    module.control(f"at-boot cookie {COOKIE}10")
    module.control("power cycle")
    assert log.read(8) == b"QJVlog\n\r"
    module.wait_for_trace("service mode 10")
    host = enter_on_diag(module)
    assert host.ask(ta(TA_AFS_ON)) == OK
    log.wait_for("AFS_MODE_ON")
    module.advance(20)
    assert "M2M Main started" not in module.boot_trace()
