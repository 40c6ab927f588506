"""The file commands, and what an upload does to its port."""

import random

import pytest

from waiting import wait_until


@pytest.mark.parametrize("name", ["tty0", "usb0"])
def test_a_megabyte_in_uneven_bursts_is_stored_as_it_was_sent(module, name):
    port = module.at(name)
    chance = random.Random(name)
    content = chance.randbytes(1_000_000)
    port.begin_upload("/data.raw", len(content))
    sent = 0
    while sent < len(content):
        burst = chance.choice([1, 7, 1023, 2049, 4096, 4097, 30_000])
        port.write(content[sent:sent + burst])
        sent += burst
    assert port.answer() == ([], "OK")
    assert (module.efs / "data.raw").read_bytes() == content
    port.ok("AT")


@pytest.mark.parametrize("name", ["tty0", "usb0"])
def test_a_stalled_upload_fails_after_30_s_and_leaves_the_port_as_it_was(module, name):
    port, other = module.at(name), module.at("usb1")
    port.ok("ATE0&K3")
    port.begin_upload("part", 100)
    module.advance(12)
    port.write(b"12345")
    wait_until(lambda: file_size(module, "part") == 5)
    last_byte = int(module.control("clock"))
    assert other.command("AT#M2MWRITE=second,1").result == "ERROR"
    module.advance(20)
    if int(module.control("clock")) < last_byte + 25_000:
        assert port.take_pending() == b""
    module.advance(11)
    assert port.answer() == ([], "ERROR")
    assert (module.efs / "part").read_bytes() == b"12345"

    port.write("AT+IFC?\r")
    assert port.read_until("OK\r\n") == b"\r\n+IFC: 2,2\r\n\r\nOK\r\n"
    other.upload("second", b"x")


def file_size(module, name):
    return (module.efs / name).stat().st_size if (module.efs / name).exists() else None


@pytest.mark.parametrize("setting, flow, answer", [("AT&K0", 0, "+IFC: 0,0"), ("AT&K3", 1, "+IFC: 2,2")])
def test_an_upload_has_flow_control_and_gives_the_port_back_as_it_was_set(module, at, setting, flow, answer):
    at.ok(setting)
    at.begin_upload("/flow.txt", 3)
    assert "flow=1" in module.control("uart 0")
    at.write(b"abc")
    assert at.answer() == ([], "OK")
    assert f"flow={flow}" in module.control("uart 0")
    assert at.ok("AT+IFC?") == [answer]


def test_a_full_disk_fails_the_upload(module, at):
    at.begin_upload("big", 3000)
    module.control("fault disk-full 1000")
    at.write(b"." * 3000)
    assert at.answer().result == "ERROR"
    at.synchronise()


def test_bytes_beyond_the_size_are_the_next_command(module, at):
    for content in (b"abc", b""):
        at.begin_upload("short", len(content))
        at.write(content + b"AT+IFC?\r")
        assert at.answer() == ([], "OK")
        assert at.answer().lines[-1] == "+IFC: 0,0"
        assert (module.efs / "short").read_bytes() == content


def test_a_refused_upload_deletes_nothing(module, at):
    long_name = "n" * 63
    (module.efs / "x").mkdir()
    (module.efs / "x/mod").mkdir()
    kept = ["app.bin", "mod/app.bin", "x/app.bin", "x/mod/app.bin", "app.txt", "1234", long_name]
    for name in kept:
        (module.efs / name).write_text("old")
    for parameters in ["app.bin", "app.bin,5,2", "app.bin,5,x", "app.bin,-5", "app.bin,4294967296",
                       "app.txt,5,1", "x/app.bin,5,1", "/x/mod/app.bin,5,1", "/mod/../app.bin,5,1",
                       "1234,5", '"",5', "none/app.bin,5", "x,5", f"{long_name}x,5",
                       f"{'p' * 55}.bin,5,1"]:
        assert at.command(f"AT#M2MWRITE={parameters}").result == "ERROR", parameters

    assert all((module.efs / name).read_text() == "old" for name in kept)
    at.upload("app.bin", b"new", app=True)
    assert (module.efs / "mod/app.bin").read_text() == "new"
    assert (module.efs / "app.bin").read_text() == "old"


def test_files_and_folders_are_made_listed_read_and_removed(module, at):
    at.ok('AT#M2MMKDIR="/logs"')
    at.ok("AT#M2MMKDIR=/logs/old")
    (module.efs / "logs/a.txt").write_text("one\n" + "x" * 130)
    *entries, free = at.ok("AT#M2MLIST=/logs")
    assert entries == ["#M2MLIST: <.>", "#M2MLIST: <..>", '#M2MLIST: "a.txt",134', "#M2MLIST: <old>"]
    assert int(free.removeprefix("#M2MLIST: free bytes: ")) > 0
    assert "#M2MLIST: <.>" not in at.ok("AT#M2MLIST=/")
    (module.efs / "mod/in-mod").touch()
    assert '#M2MLIST: "in-mod",0' in at.ok("AT#M2MLIST")
    assert at.ok('AT#M2MREAD="/logs/a.txt"') == ["one", "x" * 127, "xxx"]

    for line in ["#M2MDEL=/logs", "#M2MRMDIR=/logs", "#M2MMKDIR=/logs", "#M2MREAD=none", "#M2MREAD=/logs",
                 "#M2MLIST=none", "#M2MLIST?", "#M2MLIST=", "#M2MDEL", "#M2MDEL=/logs/a.txt,1", '#M2MDEL=""']:
        assert at.command("AT" + line).result == "ERROR", line
    at.ok("AT#M2MDEL=/logs/a.txt;#M2MRMDIR=/logs/old;#M2MRMDIR=/logs")
    assert not (module.efs / "logs").exists()


def test_a_binary_file_is_read_as_it_is(module, at):
    content = bytes(range(256))
    (module.efs / "all.bin").write_bytes(content)
    at.send("AT#M2MREAD=/all.bin")
    # Each piece ends at a newline, or after 127 bytes, and comes as a line of its own.
    pieces = [content[:11], content[11:138], content[138:]]
    response = b"\r\n" + b"".join(piece + b"\r\n" for piece in pieces) + b"\r\nOK\r\n"
    assert at.read_until(b"\r\nOK\r\n") == b"AT#M2MREAD=/all.bin\r" + response


@pytest.mark.parametrize("name", ["tty0", "usb0"])
def test_a_long_listing_is_not_cut(module, name):
    names = [f"{index:04}-{'n' * 80}" for index in range(600)]
    for each in names:
        (module.efs / "mod" / each).touch()
    listed = module.at(name).ok("AT#M2MLIST")
    assert [line for line in listed if "-nnn" in line] == [f'#M2MLIST: "{each}",0' for each in names]
