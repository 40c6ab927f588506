"""Customer programs: uploaded, listed, started in order, stopped, restarted and restored."""

import re
import struct
import subprocess
import sys
from pathlib import Path

import pytest

from waiting import PATIENCE, wait_until

UPLOADER = Path(__file__).resolve().parents[2] / "tools/upload_program.py"
sys.path.insert(0, str(UPLOADER.parent))
import pack_program  # noqa: E402


def ini_text(module) -> str:
    path = module.efs / "mod" / "appcfg.ini"
    return path.read_bytes().decode() if path.exists() else ""


def started(module) -> list:
    return re.findall(r"AppStartOSThread app_mng_start app: (\S+) STARTED", module.boot_trace())


def upload_program(module, at, name, file_name=None):
    file_name = file_name or f"{name}.bin"
    at.upload(file_name, module.program(name), app=True)
    wait_until(lambda: f"name={file_name}" in ini_text(module), f"the list entry of {file_name}")


def test_an_uploaded_program_runs_after_a_restart(module, at):
    at.wait_for_command("#M2MRUN")
    upload_program(module, at, "hello")
    module.power_cycle()
    module.wait_for_trace(r"QZ\[[0-9A-F]{8}\]:Hello from \d{15}")
    assert started(module) == ["hello.bin"]


def uploader(*arguments) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, UPLOADER, *map(str, arguments)], capture_output=True,
                          text=True, timeout=PATIENCE)


def changed(content: bytes, offset: int) -> bytes:
    return content[:offset] + bytes([content[offset] ^ 1]) + content[offset + 1:]


def pack(code: bytes, length: int | None = None) -> bytes:
    """As tools/pack_program.py packs it, with another code size in the header if one is given."""
    packed = bytearray(pack_program.pack(code))
    if length is not None:
        struct.pack_into("<I", packed, 4, length)
        header_check, header = pack_program.HEADER_CRC_OFFSET, packed[:pack_program.HEADER_SIZE]
        struct.pack_into("<I", header, header_check, 0)
        seed = pack_program.crc(pack_program.MAGIC, 0)
        struct.pack_into("<I", packed, header_check, pack_program.crc(bytes(header), seed))
    return bytes(packed)


def test_the_upload_tool_sends_only_what_the_module_would_start(module, at, tmp_path):
    at.wait_for_command("#M2MRUN")
    port = module.port("usb0")
    hello = module.program("hello")
    files = {"short.bin": hello[:100], "text.bin": b"not a program\n" * 20,
             "header.bin": changed(hello, 20), "code.bin": changed(hello, len(hello) - 1),
             "cut.bin": hello[:-1], "source.bin": pack(b"void kvax_main(void) {}\n"),
             "sizes.bin": pack(hello[164:], length=1)}
    expected = {"short.bin": "fewer than a program's 164-byte header",
                "text.bin": "it has no program header", "header.bin": "header's check value",
                "code.bin": "code's check value", "cut.bin": "code's check value",
                "source.bin": "no program the module loads", "sizes.bin": "size or checksum"}
    for name, content in files.items():
        (tmp_path / name).write_bytes(content)
        run = uploader(port, tmp_path / name)
        assert run.returncode == 1 and expected[name] in run.stderr, (name, run)
        assert not (module.efs / "mod" / name).exists(), name
    packed = module.build / "programs/hello.bin"
    for arguments, text in [((tmp_path / "no_port", packed), "cannot open the port"),
                            ((port, tmp_path / "none.bin"), "cannot read"),
                            ((tmp_path / "short.bin", packed), "is not a serial port")]:
        run = uploader(*arguments)
        assert run.returncode == 1 and text in run.stderr and "Traceback" not in run.stderr, run

    # As the programs page has it.
    run = uploader(port, packed)
    assert run.returncode == 0 and run.stdout == "/mod/hello.bin: OK\n", run
    wait_until(lambda: "name=hello.bin" in ini_text(module), "the list entry")
    at.ok('AT#M2MRUN=4,"hello.bin"')
    module.wait_for_trace(r"QZ\[[0-9A-F]{8}\]:Hello from \d{15}")


def test_a_program_writes_a_file_answers_its_command_and_is_stopped_and_started(module, at):
    at.wait_for_command("#M2MRUN")
    upload_program(module, at, "notes")
    module.power_cycle()
    at = module.at()
    at.wait_for_command("#NOTE")
    assert (module.efs / "notes.txt").read_text() == "started\n"
    at.ok('AT#NOTE="first"')
    at.ok("AT#NOTE=bare")
    assert at.ok("AT#NOTE?") == ["#NOTE: 3"]
    assert at.ok('AT#M2MREAD="/notes.txt"') == ["started", "first", "bare"]
    assert at.ok("AT#M2MRUN?") == ["#M2MRUN: <notes.bin,0> "]

    at.ok('AT#M2MRUN=3,"notes.bin"')
    wait_until(lambda: at.command("AT#NOTE?").result == "ERROR", "the command to go")
    assert at.ok("AT#M2MRUN?") == ["#M2MRUN: "]
    assert at.command('AT#M2MRUN=3,"notes.bin"').result == "ERROR", "it does not run"

    at.ok('AT#M2MRUN=4,"notes.bin"')
    at.wait_for_command("#NOTE")
    assert at.ok("AT#NOTE?") == ["#NOTE: 4"]
    assert "Pondrix:pDamsInstance != NULL app notes.bin STARTED" in module.boot_trace()
    assert at.command('AT#M2MRUN=4,"notes.bin"').result == "ERROR", "it runs already"


def test_deleting_a_running_program_stops_it_at_once_even_just_after_boot(new_module):
    module = new_module().install_program("notes").start().wait_until_booted()
    at = module.at()
    at.wait_for_command("#NOTE")
    at.wait_for_command("#M2MDEL")
    at.ok('AT#M2MDEL="/mod/notes.bin"')
    assert at.command("AT#NOTE?").result == "ERROR"
    assert at.ok("AT#M2MRUN?") == ["#M2MRUN: "]
    assert not (module.efs / "mod/notes.bin").exists()
    assert "name=notes.bin" not in ini_text(module)
    assert "STOPPED" in module.boot_trace()


def test_m2m_0_within_the_delay_keeps_a_program_that_crashes_from_starting(new_module):
    module = new_module().install_program("crash_at_start")
    ini = module.efs / "mod/appcfg.ini"
    ini.write_text("[m2m]\nrun=4\ndelay=30\n" + ini.read_text())
    at = module.start().wait_until_booted().at()
    at.wait_for_command("+M2M")
    boots = module.boots
    at.ok("AT+M2M=0")
    module.wait_for_restart(boots)
    module.advance(40)
    assert module.at().ok("AT+M2M?") == ["+M2M: 0"]
    assert module.state == "on"
    assert "crashing" not in module.trace()


def test_programs_start_in_the_order_of_their_delays_and_a_damaged_one_is_skipped(new_module):
    module = new_module()
    hello = module.build / "programs" / "hello.bin"
    damaged = bytearray(hello.read_bytes())
    damaged[-100] ^= 0x40
    (module.efs / "mod").mkdir(parents=True)
    for name, delay in [("late.bin", 5), ("first.bin", 0), ("middle.bin", 3)]:
        (module.efs / "mod" / name).write_bytes(hello.read_bytes())
    (module.efs / "mod" / "bad.bin").write_bytes(damaged)
    (module.efs / "mod" / "short.bin").write_bytes(hello.read_bytes()[:100])
    (module.efs / "mod" / "appcfg.ini").write_text(
        "[exe]\nname=late.bin\ndelay=5\nrun=1\n"
        "[exe]\nname=first.bin\ndelay=0\nrun=1\n"
        "[exe]\nname=bad.bin\ndelay=1\nrun=1\n"
        "[exe]\nname=short.bin\ndelay=2\nrun=1\n"
        "[exe]\nname=middle.bin\ndelay=3\nrun=1\n")
    module.start().wait_until_booted()
    wait_until(lambda: len(started(module)) == 3, "three starts")
    assert started(module) == ["first.bin", "middle.bin", "late.bin"]
    assert "calculated crc: 0x" in module.boot_trace()
    assert "app error reading header" in module.boot_trace()

    begin = float(re.search(r"^\s*(\d+\.\d+) .*AppStartDynamicThread: 5 programs",
                            module.boot_trace(), re.M)[1])
    for name, delay in [("first.bin", 0), ("middle.bin", 3), ("late.bin", 5)]:
        # Never early; late only by what a busy machine costs.
        assert begin + delay - 0.011 <= start_time(module, name) < begin + delay + 1, name
    assert "name=bad.bin" in ini_text(module), "a damaged program stays on the list"


def start_time(module, name) -> float:
    line = re.search(rf"^\s*(\d+\.\d+) .*Pondrix: app /mod/{re.escape(name)} STARTED",
                     module.boot_trace(), re.M)
    return float(line[1])


def test_a_damaged_first_program_is_restored_from_the_backup(new_module):
    module = new_module()
    (module.efs / "m2m").mkdir(parents=True)
    (module.efs / "m2m" / "backupen").write_text("1")
    module.install_program("hello")
    module.start().wait_until_booted()
    module.wait_for_trace(r"verifyAndStoreBackupApp -- BACKUP must be done")
    module.wait_for_trace(r"Hello from")
    original = (module.efs / "mod" / "hello.bin").read_bytes()

    damaged = bytearray(original)
    damaged[500] ^= 1
    (module.efs / "mod" / "hello.bin").write_bytes(damaged)
    boots = module.boots
    module.power_cycle()
    module.wait_for_restart(boots + 1)
    assert (module.efs / "mod" / "hello.bin").read_bytes() == original
    module.wait_for_trace(r"Hello from")
    assert "verifyAndStoreBackupApp -- Valid backup" in module.boot_trace()


def test_two_uploads_enter_the_list_start_after_m2m_1_and_stop_on_m2mrun_3(module, at):
    at.wait_for_command("#M2MRUN")
    upload_program(module, at, "hello", "one.bin")
    upload_program(module, at, "notes", "two.bin")
    assert at.ok("AT+M2M?") == ["+M2M: 1,0"]
    boots = module.boots
    at.ok("AT+M2M=1")
    module.wait_for_restart(boots)
    at = module.at()
    at.wait_for_command("#NOTE")
    wait_until(lambda: sorted(started(module)) == ["one.bin", "two.bin"], "both starts")
    at.ok("AT#M2MRUN=3")
    wait_until(lambda: at.command("AT#NOTE?").result == "ERROR", "the command to go")
    wait_until(lambda: at.ok("AT#M2MRUN?") == ["#M2MRUN: "], "both to stop")


@pytest.mark.parametrize("line, result", [
    ("AT+M2M=?", (["+M2M: (0,1,4),(0,1-60)"], "OK")),
    ("AT+M2M=04,5", ([], "ERROR")),
    ("AT+M2M=4,61", ([], "ERROR")),
    ("AT+M2M=2", ([], "ERROR")),
    ("AT+M2M", ([], "ERROR")),
    ("AT#M2MRUN=?", (["#M2MRUN: (0-5)(...)(1-60)"], "OK")),
    ("AT#M2MRUN?", (["#M2MRUN: "], "OK")),
    ("AT#M2MRUN=0", ([], "OK")),
    ("AT#M2MRUN=1", ([], "ERROR")),
    ("AT#M2MRUN=4", ([], "ERROR")),
    ('AT#M2MRUN=1,"none.bin"', ([], "ERROR")),
    ("AT#M2MRUN=1,x,y", ([], "ERROR")),
])
def test_forms_without_programs(module, at, line, result):
    at.wait_for_command("#M2MRUN")
    assert tuple(at.command(line)) == result
    assert not (module.efs / "mod" / "appcfg.ini").exists()


def test_refused_settings_change_nothing(module, at):
    at.wait_for_command("#M2MRUN")
    upload_program(module, at, "hello", "one.bin")
    upload_program(module, at, "hello", "two.bin")
    before = ini_text(module)
    assert at.command('AT#M2MRUN=1,"one.bin",300').result == "ERROR"
    assert at.command('AT#M2MRUN=2,"one.bin",61').result == "ERROR"
    assert at.command('AT#M2MRUN=2,"three.bin"').result == "ERROR"
    assert at.command('AT#M2MRUN=5,"one.bin",61').result == "ERROR"
    assert at.command("AT#M2MRUN=0,,61").result == "ERROR"
    assert ini_text(module) == before
    at.ok('AT#M2MRUN=2,"two.bin",7')
    assert "name=one.bin\r\naddress=0x0\r\nargs=\r\ndelay=0\r\nrun=0" in ini_text(module)
    assert "name=two.bin\r\naddress=0x0\r\nargs=\r\ndelay=7\r\nrun=1" in ini_text(module)


def test_m2m_4_with_delay_0_starts_at_once(module, at):
    at.wait_for_command("#M2MRUN")
    upload_program(module, at, "hello")
    boots = module.boots
    at.ok("AT+M2M=4,0")
    module.wait_for_restart(boots)
    assert module.at().ok("AT+M2M?") == ["+M2M: 4,0"]
    module.wait_for_trace("Hello from")


def test_a_program_takes_raw_input_and_reads_a_long_answer_from_an_internal_instance(new_module):
    module = new_module()
    lines = "".join(f"{n:099d}\n" for n in range(103))
    (module.efs / "big.txt").write_text(lines)
    module.install_program("at_checks")
    module.start().wait_until_booted()
    usb = module.at("usb0")
    usb.wait_for_command("#RAW")

    raw = bytes(range(256)) * 20
    usb.ok("ATE0")
    usb.send("AT#RAW=5120")
    usb.expect(re.escape(b">>> "))
    usb.write(raw)
    assert usb.answer() == ([f"#RAW: 5120,{sum(raw)}"], "OK")

    usb.ok("AT#ATI")
    found = module.wait_for_trace(r"ATI answer (\d+) bytes, (\d+) digits, closed 1")
    assert int(found[1]) > 10_000 and int(found[2]) >= 99 * 103
    module.at().ok("AT")


def packed(code: bytes) -> bytes:
    import importlib.util
    from pathlib import Path
    tools = Path(__file__).resolve().parents[2] / "tools" / "pack_program.py"
    found = importlib.util.spec_from_file_location("pack_program", tools)
    packer = importlib.util.module_from_spec(found)
    found.loader.exec_module(packer)
    return packer.pack(code)


def test_a_program_that_does_not_load_leaves_nothing_to_restart(module, at):
    at.wait_for_command("#M2MRUN")
    at.upload("x.bin", packed(b"not a program at all" * 100), app=True)
    wait_until(lambda: "name=x.bin" in ini_text(module), "the list entry")
    # "OK" says that the start was queued; that it failed is an error of the trace, and the program
    # is not among those that run. So it goes with a delayed start, whose "OK" comes long before.
    for start, wait in (('AT#M2MRUN=4,"x.bin"', 0), ('AT#M2MRUN=4,"x.bin",2', 3)):
        failures = module.boot_trace().count("KVAX_RESULT_FAIL")
        at.ok(start)
        module.advance(wait)
        wait_until(lambda: module.boot_trace().count("KVAX_RESULT_FAIL") > failures, "the failure")
        assert len(re.findall(r"/08 kvax_appcfg:\d+ Pondrix: file /mod/x.bin NOT LOADED! error 2",
                              module.boot_trace())) == failures + 1, start
        assert at.ok("AT#M2MRUN?") == ["#M2MRUN: "]
    (module.efs / "mod" / "x.bin").write_bytes(module.program("hello"))
    at.ok('AT#M2MRUN=4,"x.bin"')
    module.wait_for_trace("Hello from")
    assert "pDamsInstance != NULL" not in module.boot_trace()


def test_a_second_delayed_start_replaces_the_first(module, at):
    at.wait_for_command("#M2MRUN")
    upload_program(module, at, "hello")
    at.ok('AT#M2MRUN=4,"hello.bin",30')
    at.ok('AT#M2MRUN=4,"hello.bin",2')
    module.advance(3)
    module.wait_for_trace("Hello from")
    module.advance(40)
    at.ok("AT")
    assert started(module) == ["hello.bin"]
    assert "timer_single_app_cb APP_LOAD" in module.boot_trace()
    assert "is_running TRUE" not in module.boot_trace(), "the first timer still ran"
    assert at.ok("AT#M2MRUN?") == ["#M2MRUN: <hello.bin,2> "]


def test_a_first_program_that_is_not_to_run_is_not_restored(new_module):
    module = new_module()
    (module.efs / "m2m").mkdir(parents=True)
    (module.efs / "m2m" / "backupen").write_text("1")
    module.install_program("hello")
    module.install_program("notes", delay=1)
    ini = module.efs / "mod" / "appcfg.ini"
    ini.write_text(ini.read_text().replace("run=1", "run=0", 1))
    module.start().wait_until_booted()
    module.wait_for_trace("#NOTE is ready")
    assert started(module) == ["notes.bin"]
    assert "verifyAndRestoreBackupApp" not in module.boot_trace()


@pytest.mark.parametrize("name", ["tty1", "usb1"])
def test_a_program_serves_a_port_of_its_own_from_its_callbacks(new_module, name):
    import os
    import termios
    import tty
    module = new_module()
    module.install_program("serial_echo")
    module.start().wait_until_booted()
    module.wait_for_trace("echo ready")
    port = os.open(module.port(name), os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(port)
    termios.tcflush(port, termios.TCIOFLUSH)
    try:
        sent = bytes(range(1, 200)) * 10
        os.write(port, sent)
        echoed = bytearray()

        def all_back():
            try:
                echoed.extend(os.read(port, 4096))
            except BlockingIOError:
                pass
            return len(echoed) >= len(sent)
        wait_until(all_back, "the echo")
        assert bytes(echoed) == sent
    finally:
        os.close(port)


def test_after_m2m_0_nothing_starts_and_nothing_can_be_started(module, at):
    at.wait_for_command("#M2MRUN")
    upload_program(module, at, "hello")
    boots = module.boots
    at.ok("AT+M2M=0")
    module.wait_for_restart(boots)
    at = module.at()
    at.wait_for_command("#M2MRUN")
    assert at.ok("AT+M2M?") == ["+M2M: 0"]
    assert "kvax_apps_start_manager m2m_total_run = 0" in module.boot_trace()
    assert at.command('AT#M2MRUN=4,"hello.bin"').result == "ERROR"
    assert at.command("AT#M2MRUN=4").result == "ERROR"
    assert started(module) == []


def test_the_upload_tool_of_the_writers_page(module, build):
    import subprocess
    import sys
    from pathlib import Path
    module.at().wait_for_command("#M2MRUN")
    tool = Path(__file__).resolve().parents[2] / "tools" / "upload_program.py"
    done = subprocess.run([sys.executable, tool, module.port("usb0"), build / "programs" / "hello.bin"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "/mod/hello.bin: OK\n"
    wait_until(lambda: "name=hello.bin" in ini_text(module), "the list entry")
    module.at().ok('AT#M2MRUN=4,"hello.bin"')
    module.wait_for_trace("Hello from")
